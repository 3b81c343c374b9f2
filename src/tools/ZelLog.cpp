#include "tools/ZelLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "tools/PrivateFolder.h"
#include "tools/Separators.h"
#include "tools/SystemInfo.h"
#include "tools/TimeText.h"

namespace harvel {
namespace {

QString Reason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Control characters of device and driver texts as \xNN: a line stays one line.
std::string Escaped(const char* bytes, std::size_t length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 32 || byte == 127) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace

ZelLog::ZelLog() : m_describe([] { return OperatingSystemName(); }) {}

ZelLog::~ZelLog() {
    Open(QString());
}

QString ZelLog::DefaultPath() {
    QString name = QFileInfo(ProgramFilePath()).fileName();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        name.chop(4);
    }
    QString folder;
    const QString temp = qEnvironmentVariable("TMPDIR");
    if (!temp.isEmpty() && QFileInfo(temp).isDir()) {
        folder = GetTempDir();
    } else {
        // No fixed name in the shared /tmp: a folder only this user can enter.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && IsPrivateFolder(runtime)) {
            folder = runtime;
        } else {
            const QString cache = QDir::homePath() + QStringLiteral("/.cache");
            QDir().mkpath(cache);
            folder = cache + QStringLiteral("/harvel");
            (void)EnsurePrivateFolder(folder);
        }
    }
    return folder + QStringLiteral("/DebugFile") + name + QStringLiteral(".log");
}

std::FILE* ZelLog::OpenOwnFile(const QString& path) {
    // Never through a link, never blocking on a pipe, never into another user's file.
    const int fd =
        ::open(QFile::encodeName(path).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const QString reason = Reason();
        struct stat there {};
        m_openError =
            ::lstat(QFile::encodeName(path).constData(), &there) == 0 && !S_ISREG(there.st_mode)
                ? QStringLiteral("%1 is not a plain file").arg(path)
                : QStringLiteral("%1: %2").arg(path, reason);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        m_openError = !S_ISREG(info.st_mode)
                          ? QStringLiteral("%1 is not a plain file").arg(path)
                          : QStringLiteral("%1 belongs to another user").arg(path);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        m_openError = QStringLiteral("%1: %2").arg(path, Reason());
        ::close(fd);
        return nullptr;
    }
    // Room for the lines of a held reading at the line rate: one write for them.
    std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
    return file;
}

bool ZelLog::Open(const QString& path) {
    if (m_file != nullptr) {
        const QByteArray closing = QByteArray(kRunEnd) + '\n';
        WriteRaw(closing.constData(), static_cast<std::size_t>(closing.size()));
        Sync();
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (path.isEmpty()) {
        m_fileName.clear();
        return false;
    }
    // Only our own regular file is rotated, and only onto a backup name that is free or
    // a plain file: when the rename fails the log stays as it is, never deleted.
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::getuid() && info.st_size > kSizeLimit) {
        const QByteArray backup = native + ".bak";
        struct stat old {};
        const bool backupFree = ::lstat(backup.constData(), &old) != 0 || !S_ISDIR(old.st_mode);
        if (backupFree) {
            ::unlink(backup.constData());
            ::rename(native.constData(), backup.constData());
        }
    }
    m_file = OpenOwnFile(path);
    if (m_file == nullptr) {
        m_fileName.clear();
        return false;
    }
    m_openError.clear();
    m_fileName = path;
    m_separators = SystemSeparators();
    WriteLine(QLatin1String(kRunStart) + u' ' +
              QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    WriteLine(QStringLiteral("Program:") + WithProgramVersion(ProgramFilePath()));
    QString system;
    try {
        system = m_describe();
    } catch (const std::exception& error) {
        // The log must stay usable: say what failed instead of the description.
        system = QStringLiteral("unknown (") + QString::fromLocal8Bit(error.what()) + u')';
    }
    WriteLine(QStringLiteral("Operating System: ") + system);
    return true;
}

void ZelLog::WriteBytes(const char* bytes, std::size_t length) {
    // Nearly every line is plain: written as it is, without a copy.
    if (std::none_of(bytes, bytes + length, [](char ch) {
            const auto byte = static_cast<unsigned char>(ch);
            return byte < 32 || byte == 127;
        })) {
        WriteRaw(bytes, length);
        return;
    }
    const std::string text = Escaped(bytes, length);
    WriteRaw(text.data(), text.size());
}

void ZelLog::WriteRaw(const char* bytes, std::size_t length) {
    if (m_file == nullptr) {
        Open(DefaultPath());
    }
    if (m_file == nullptr) {
        return;
    }
    if (m_timeStamps) {
        const std::string stamp = TimeValueToText(CurrentTimeValue(), 3, 12, m_separators.time,
                                                  m_separators.decimal, true);
        std::fwrite(stamp.data(), 1, stamp.size(), m_file);
        std::fputc('\t', m_file);
    }
    std::fwrite(bytes, 1, length, m_file);
    std::fputc('\n', m_file);
    m_unsynced = true;
    if (m_held == 0) {
        HandOver();
    }
}

void ZelLog::Hold() {
    ++m_held;
}

void ZelLog::Release() {
    if (m_held > 0 && --m_held == 0) {
        HandOver();
    }
}

void ZelLog::HandOver() {
    if (m_file == nullptr || !m_unsynced) {
        return;
    }
    // To the operating system at once: a crash or a kill must not take the last lines.
    std::fflush(m_file);
    // To the disk within a second: a power cut must not take them either.
    if (std::chrono::steady_clock::now() - m_lastSync >= std::chrono::seconds(1)) {
        Sync();
    }
}

void ZelLog::Sync() {
    if (m_file == nullptr || !m_unsynced) {
        return;
    }
    std::fflush(m_file);
    ::fdatasync(::fileno(m_file));
    m_unsynced = false;
    m_lastSync = std::chrono::steady_clock::now();
}

const QString& ZelLog::WriteLine(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    WriteBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return text;
}

const char* ZelLog::WriteLine(const char* text) {
    WriteBytes(text, text != nullptr ? std::strlen(text) : 0);
    return text;
}

}  // namespace harvel
