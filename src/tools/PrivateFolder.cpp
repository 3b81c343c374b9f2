#include "tools/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "tools/SystemInfo.h"

namespace harvel {
namespace {

void Say(QString* why, const QString& text) {
    if (why != nullptr) {
        *why = text;
    }
}

}  // namespace

bool IsPrivateFolder(const QString& path, QString* why) {
    struct stat info {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        Say(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        Say(why, QStringLiteral("%1 is not a folder").arg(path));
        return false;
    }
    if (info.st_uid != ::getuid()) {
        Say(why, QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(info.st_uid));
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        Say(why, QStringLiteral("%1 is open to other users").arg(path));
        return false;
    }
    return true;
}

bool EnsurePrivateFolder(const QString& path, QString* why) {
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        Say(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return IsPrivateFolder(path, why);
}

QString PrivateRuntimeFolder(QString* why) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) {
        return runtime;
    }
    const QString temp = GetTempDir();
    const QString own = temp + QStringLiteral("/harvel-%1").arg(::getuid());
    if (!temp.isEmpty() && EnsurePrivateFolder(own, why)) {
        return own;
    }
    return {};
}

}  // namespace harvel
