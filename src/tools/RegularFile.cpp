/*
 * Opens a path read-only through a raw descriptor, checks that same descriptor with fstat, and
 * hands it to QFile, which then closes it.
 */
#include "tools/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace harvel {

bool OpenRegularFile(QFile& file, const QString& path, QString& error) {
    // O_NONBLOCK: opening a FIFO without a writer returns at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    // If fstat itself fails, info stays zeroed and the message falls through to "not a regular
    // file".
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode)    ? QStringLiteral("it is a folder")
                : S_ISFIFO(info.st_mode) ? QStringLiteral("it is a pipe, not a file")
                                         : QStringLiteral("it is not a regular file");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace harvel
