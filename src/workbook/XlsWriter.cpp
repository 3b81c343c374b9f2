#include <dirent.h>
#include <fcntl.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "workbook/Biff8Stream.h"
#include "workbook/BiffSink.h"
#include "workbook/KeptWorkbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

void InitGsf() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// A new file's mode: what the umask leaves of 0666, read once at start-up, since umask()
// changes the whole process and saves run on a worker thread.
const mode_t kNewFileMode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

constexpr time_t kStaleSeconds = 600;

// Temporaries of ours beside `name` (".name.XXXXXX") that an interrupted save left behind:
// only regular files of this user, untouched for some minutes (so no running save's).
void RemoveStaleTemporaries(const QByteArray& folder, const QByteArray& name) {
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return;
    }
    const QByteArray prefix = "." + name + ".";
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray found(entry->d_name);
        if (found.size() != prefix.size() + 6 || !found.startsWith(prefix)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            now - info.st_mtime > kStaleSeconds) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// A name of ours for a save's temporary: ".NAME.xls.XXXXXX", six letters or digits.
bool IsSaveTemporary(const QByteArray& name) {
    if (name.size() < 1 + 4 + 1 + 6 || !name.startsWith('.') || name[name.size() - 7] != '.') {
        return false;
    }
    for (qsizetype i = name.size() - 6; i < name.size(); ++i) {
        const char ch = name[i];
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) {
            return false;
        }
    }
    return name.left(name.size() - 7).toLower().endsWith(".xls");
}

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

QStringList RemoveLeftoverTemporaries(const QString& folder) {
    QStringList removed;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) {
        return removed;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray found(entry->d_name);
        struct stat info {};
        if (IsSaveTemporary(found) &&
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            removed << QFile::decodeName(found);
        }
    }
    ::closedir(dir);
    return removed;
}

QByteArray Biff8Workbook(const WorkbookData& data) {
    const Biff8Stream stream(data);
    QByteArray bytes;
    bytes.reserve(stream.Bytes());
    BiffSink sink([&bytes](const char* piece, std::size_t size) {
        bytes.append(piece, static_cast<qsizetype>(size));
    });
    stream.Write(sink);
    sink.Flush();
    return bytes;
}

// How much is written before the disk is asked to start on it.
constexpr std::size_t kWriteBackBytes = std::size_t{4} << 20;

void WriteXls(const WorkbookData& data, const QString& path, KeptWorkbook* kept) {
    InitGsf();
    // Laid out before the file is touched: a workbook that cannot be written changes nothing.
    std::optional<Biff8Stream> fresh;
    if (kept != nullptr) {
        kept->Update(data);
    } else {
        fresh.emplace(data);
    }
    const QFileInfo target(path);
    if (target.exists() && !(target.permissions() & QFileDevice::WriteOwner)) {
        throw XlsError(QStringLiteral("%1 is read-only").arg(path).toStdString());
    }
    if (target.isDir()) {
        throw XlsError(QStringLiteral("%1 is a folder").arg(path).toStdString());
    }
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    const QByteArray name = QFile::encodeName(target.fileName());
    RemoveStaleTemporaries(folder, name);

    QByteArray temp = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        throw XlsError(QStringLiteral("Cannot write in %1: %2")
                           .arg(target.absolutePath(), ErrnoText())
                           .toStdString());
    }
    FILE* file = ::fdopen(fd, "wb");
    const auto fail = [&](const QString& why) {
        if (file != nullptr) {
            std::fclose(file);
        } else {
            ::close(fd);
        }
        ::unlink(temp.constData());
        throw XlsError(why.toStdString());
    };
    if (file == nullptr) {
        fail(QStringLiteral("Could not write %1: %2").arg(path, ErrnoText()));
    }

    // libgsf writes into our temporary; we flush, sync, close and rename it ourselves.
    GsfOutput* sink = gsf_output_stdio_new_FILE(temp.constData(), file, TRUE);
    GsfOutfile* ole = sink != nullptr ? gsf_outfile_msole_new(sink) : nullptr;
    if (sink != nullptr) {
        g_object_unref(sink);
    }
    if (ole == nullptr) {
        fail(QStringLiteral("Could not write %1").arg(path));
    }
    GsfOutput* workbook = gsf_outfile_new_child(ole, "Workbook", FALSE);
    bool written = workbook != nullptr;
    if (written) {
        // The stream goes to the file a piece at a time, never whole in memory.
        try {
            // The disk starts on what is written while the rest is laid out, so the sync at
            // the end waits only for the last stretch.
            std::size_t unstarted = 0;
            BiffSink pieces([workbook, file, fd, &unstarted](const char* piece, std::size_t size) {
                if (!gsf_output_write(workbook, size, reinterpret_cast<const guint8*>(piece))) {
                    throw XlsError("write failed");
                }
                unstarted += size;
                if (unstarted >= kWriteBackBytes && std::fflush(file) == 0) {
                    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                    unstarted = 0;
                }
            });
            if (kept != nullptr) {
                kept->Write(pieces);
            } else {
                fresh->Write(pieces);
            }
            pieces.Flush();
        } catch (const XlsError&) {
            written = false;
        }
        written = written && gsf_output_close(workbook);
    }
    if (workbook != nullptr) {
        g_object_unref(workbook);
    }
    const bool closed = gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    if (!written || !closed || std::fflush(file) != 0) {
        fail(QStringLiteral("Could not write %1").arg(path));
    }
    // On the disk before it replaces the previous file, with the previous file's mode.
    struct stat previous {};
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &previous) == 0
                            ? previous.st_mode & 07777
                            : kNewFileMode;
    if (::fsync(fd) != 0 || ::fchmod(fd, mode) != 0) {
        fail(QStringLiteral("Could not write %1: %2").arg(path, ErrnoText()));
    }
    const int closedFile = std::fclose(file);
    file = nullptr;
    if (closedFile != 0) {
        ::unlink(temp.constData());
        throw XlsError(QStringLiteral("Could not write %1").arg(path).toStdString());
    }
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        throw XlsError(
            QStringLiteral("Could not replace %1: %2").arg(path, ErrnoText()).toStdString());
    }
}

}  // namespace harvel
