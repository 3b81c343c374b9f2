/*
 * Builds the per-user folder paths from the XDG base variables, falling back under the home folder
 * when a variable is unset, empty or relative; nothing is created here.
 */
#include "tools/ConfigFolder.h"

#include <QDir>

namespace harvel {

QString UserConfigFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/harvel");
}

QString UserStateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/harvel");
}

}  // namespace harvel
