/*
 * Runs a dialog's language loader on the stored language file. A negative count from the loader,
 * or a thrown std::exception, is turned into a fixed English message shown through Ui().
 */
#include "ui/LanguageLoading.h"

#include <QFileInfo>

#include "platform/Interaction.h"

namespace harvel {

void LoadWindowLanguage(const QString& file, const std::function<int(const QString&)>& loader) {
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        return;
    }
    try {
        if (loader(file) < 0) {
            Ui().ShowMessage(QStringLiteral("Wrong Language File, not completely loaded"));
        }
    } catch (const std::exception&) {
        Ui().ShowMessage(QStringLiteral("Error Loading Language File"));
    }
}

}  // namespace harvel
