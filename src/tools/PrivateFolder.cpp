/*
 * Checks for and makes folders that only the current user can enter, and picks the state folder
 * with them. EnsurePrivateFolder creates a folder with mode 0700 and narrows an own folder that
 * others may only read, then leaves the verdict to IsPrivateFolder. ChooseStateFolder falls back
 * from the XDG state folder to one inside PrivateRuntimeFolder, which itself falls back to a
 * per-uid folder in the temporary folder.
 */
#include "tools/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "tools/ConfigFolder.h"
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
    // lstat rather than stat, so a symbolic link is judged as itself and fails the folder check.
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
    // Any group or other bit refuses the folder, read-only ones included: 0750 fails and 0700
    // passes.
    if ((info.st_mode & 077) != 0) {
        Say(why, QStringLiteral("%1 is open to other users").arg(path));
        return false;
    }
    return true;
}

bool EnsurePrivateFolder(const QString& path, QString* why) {
    const QByteArray native = QFile::encodeName(path);
    // An existing path is not an error here; what it is gets checked below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        Say(why, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Our own folder that others may only look into (what mkdir -p or a restore from a
    // backup leaves) is made private; one that others could write to may hold their
    // files already and stays refused.
    struct stat info {};
    // Only a folder that others cannot write to is narrowed. Opening with O_NOFOLLOW and using
    // fchmod changes the opened folder itself, never a link target. If the open or the chmod
    // fails, the final check refuses the folder.
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 077) != 0 && (info.st_mode & 022) == 0) {
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fchmod(fd, 0700);
            ::close(fd);
        }
    }
    return IsPrivateFolder(path, why);
}

StateFolderChoice ChooseStateFolder() {
    const QString own = UserStateFolder();
    // mkdir makes only the last part of the path, so the parents are made first.
    QDir().mkpath(QFileInfo(own).path());
    QString why;
    if (EnsurePrivateFolder(own, &why)) {
        return {own, {}};
    }
    // Elsewhere, but private: a lock and a journal others could reach are worse.
    const QString runtime = PrivateRuntimeFolder();
    const QString elsewhere = runtime + QStringLiteral("/harvel-state");
    if (!runtime.isEmpty() && EnsurePrivateFolder(elsewhere)) {
        return {elsewhere, why};
    }
    // When both places fail, the own path is still returned, along with its reason.
    return {own, why};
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
