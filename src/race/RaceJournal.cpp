#include "race/RaceJournal.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "device/Impulse.h"
#include "race/CrashedRunRecords.h"
#include "tools/ConfigFolder.h"
#include "tools/PrivateFolder.h"

namespace harvel {
namespace {

constexpr int kRetryMs = 1000;
// A line waits at most this for its sync: inside the second with room for the event loop's
// delay on a loaded machine, and one sync a second (not two) while a race streams in.
constexpr int kSyncMs = 800;
// Lines handed over by one write at most.
constexpr std::size_t kLinesPerWrite = 64;
const QString kRunPattern = QStringLiteral("run-*.jnl");

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

}  // namespace

std::optional<QByteArray> RaceJournal::ReadOwnFile(const QString& path) {
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    ::close(fd);
    return bytes;
}

namespace {

// Opens (making it) the user's own regular file for appending; -1 and `why` otherwise.
int OpenOwnForAppend(const QString& path, QString& why) {
    const int fd =
        ::open(Native(path).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = QStringLiteral("%1: %2").arg(path, ErrnoText());
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        why = QStringLiteral("%1 is not a plain file of this user").arg(path);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Whether a live run holds the lock of `lockPath`. Never waits: a lock that is no plain
// file of this user's (a pipe, a device) is no live run's.
bool HeldByLiveRun(const QString& lockPath) {
    const int fd =
        ::open(Native(lockPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QString LockPathOf(const QString& journalPath) {
    return journalPath.left(journalPath.size() - 4) + QStringLiteral(".lock");
}

}  // namespace

RaceJournal::RaceJournal(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_retry(new QTimer(this)) {
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &RaceJournal::Sync);
}

RaceJournal::~RaceJournal() {
    Sync();
    // A run that closes with every line written leaves nothing to offer; while sharing,
    // what the database has not confirmed waits in the outbox.
    if (m_fd >= 0) {
        ::close(m_fd);
        if (m_unwritten.empty()) {
            Retire(m_path, m_sharing && m_confirmed < m_added);
        }
    }
    if (m_lockFd >= 0) {
        if (m_unwritten.empty()) {
            ::unlink(Native(m_lockPath).constData());
        }
        ::close(m_lockFd);
    }
}

QString RaceJournal::DefaultFolder() {
    return ChooseStateFolder().path + QStringLiteral("/journal");
}

bool RaceJournal::Open() {
    const QString first =
        QStringLiteral("%1/run-%2-%3")
            .arg(m_folder,
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
            .arg(QCoreApplication::applicationPid());
    // A second run of this process in the same millisecond gets a name of its own, which
    // sorts after the first ('_' comes after '.').
    QString stem = first;
    for (int n = 2; QFileInfo::exists(stem + QStringLiteral(".jnl")) ||
                    QFileInfo::exists(stem + QStringLiteral(".lock"));
         ++n) {
        stem = first + QStringLiteral("_%1").arg(n);
    }
    m_path = stem + QStringLiteral(".jnl");
    m_lockPath = stem + QStringLiteral(".lock");
    m_runName = QFileInfo(m_path).completeBaseName();
    m_unwritten.push_front(Header());
    return OpenFiles();
}

QString RaceJournal::RunName() const {
    return m_runName;
}

bool RaceJournal::OpenFiles() {
    QString why;
    const QString harvel = QFileInfo(m_folder).path();
    QDir().mkpath(QFileInfo(harvel).path());
    if (!EnsurePrivateFolder(harvel, &why) || !EnsurePrivateFolder(m_folder, &why)) {
        Fail(why);
        return false;
    }
    if (m_lockFd < 0) {
        m_lockFd = OpenOwnForAppend(m_lockPath, why);
        if (m_lockFd >= 0 && ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            why = QStringLiteral("%1: %2").arg(m_lockPath, ErrnoText());
            ::close(m_lockFd);
            m_lockFd = -1;
        }
        if (m_lockFd < 0) {
            Fail(why);
            return false;
        }
    }
    m_fd = OpenOwnForAppend(m_path, why);
    if (m_fd < 0) {
        Fail(why);
        return false;
    }
    struct stat info {};
    m_size = ::fstat(m_fd, &info) == 0 ? info.st_size : 0;
    Reserve(m_fd, m_size);
    Flush();
    return m_problem.isEmpty();
}

void RaceJournal::Reserve(int fd, qint64 size) {
    // The disk's blocks for the next lines, held before they come; the file's size stays
    // what its lines fill. A disk without room keeps what was held before.
    if (m_reserved - size >= kReserveBytes / 2) {
        return;
    }
    if (!m_canReserve) {
        return;
    }
    const qint64 wanted = size + kReserveBytes;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, wanted) == 0) {
        m_reserved = wanted;
    } else if (errno == EOPNOTSUPP) {
        m_canReserve = false;  // a file system without it: not asked at every write
    }
}

QByteArray RaceJournal::Header() const {
    return StampedLine(
        RunOpeningRecord(QDateTime::currentDateTime(), QCoreApplication::applicationPid()));
}

std::vector<RaceJournal::CrashedRun> RaceJournal::CrashedRuns(const QByteArray& debugLog) {
    struct Found {
        QString path;
        JournalRun run;
    };
    std::vector<Found> found;
    // Every run some record says was answered: by a journal, or by the log of a run whose
    // journal is gone already.
    QStringList takenOver = DebugLogAnsweredRuns(debugLog);
    std::map<QString, QByteArray> logParts;
    for (DebugLogRun& run : DebugLogRuns(debugLog)) {
        logParts.emplace(run.name, std::move(run.part));
    }
    QStringList seen;
    const auto recover = [&](const QString& path, const QByteArray* bytes) {
        // A file the disk did not take whole (or at all) is completed from the debug log.
        const QString name = QFileInfo(path).completeBaseName();
        seen << name;
        const auto there = logParts.find(name);
        const QByteArray logPart = there != logParts.end() ? there->second : QByteArray();
        if (bytes == nullptr && (logPart.isEmpty() || EndsClosed(logPart))) {
            return;
        }
        const RunRecords log = ReadRunRecords(logPart, RecordSource::DebugLog);
        if (bytes == nullptr && log.closed) {
            return;
        }
        const RunRecords journal =
            bytes != nullptr ? ReadRunRecords(*bytes, RecordSource::Journal) : RunRecords{};
        JournalRun run = Recovered(journal, logPart.isEmpty() ? nullptr : &log, name);
        if (run.closed || (bytes == nullptr && run.unsaved.empty())) {
            // Only the log tells of it: offered for its impulses, never gone on in.
            return;
        }
        takenOver << run.answeredRuns;
        found.push_back({path, std::move(run)});
    };
    // Names carry the start time: in name order, the oldest first.
    const QStringList names =
        QDir(m_folder).entryList({kRunPattern}, QDir::Files | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString path = m_folder + u'/' + name;
        if (path == m_path || HeldByLiveRun(LockPathOf(path))) {
            seen << QFileInfo(path).completeBaseName();
            continue;
        }
        const std::optional<QByteArray> bytes = ReadOwnFile(path);
        recover(path, bytes ? &*bytes : nullptr);
    }
    // Runs whose journal is gone (deleted, lost with the disk) while the log holds them.
    for (const auto& [name, part] : logParts) {
        const QString path = m_folder + u'/' + name + QStringLiteral(".jnl");
        if (!seen.contains(name) && path != m_path && !HeldByLiveRun(LockPathOf(path))) {
            recover(path, nullptr);
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return QFileInfo(a.path).fileName() < QFileInfo(b.path).fileName();
    });
    std::vector<CrashedRun> runs;
    for (Found& each : found) {
        const QString name = QFileInfo(each.path).completeBaseName();
        if (takenOver.contains(name)) {
            // A later run answered it already (restored: its impulses are that run's now).
            Forget(each.path);
            continue;
        }
        for (ImpulseOrigin& origin : each.run.origins) {
            if (origin.run.isEmpty()) {
                origin.run = name;
            }
        }
        runs.push_back({each.path, std::move(each.run.base), std::move(each.run.unsaved),
                        std::move(each.run.origins), each.run.unreadable, each.run.logUnreadable,
                        each.run.lostInBoth, each.run.differing});
    }
    return runs;
}

void RaceJournal::Forget(const QString& path) {
    // What this run took over from it must be on disk before the old file goes; until
    // then the file stays, and this run's journal names it as taken over.
    if (!m_forgetLater.contains(path)) {
        m_forgetLater << path;
    }
    Sync();
}

void RaceJournal::ForgetWhatIsTakenOver() {
    if (m_fd < 0 || !m_unwritten.empty() || m_unsynced) {
        return;
    }
    for (const QString& path : std::as_const(m_forgetLater)) {
        Retire(path, m_sharing);
        ::unlink(Native(LockPathOf(path)).constData());
    }
    m_forgetLater.clear();
}

QString RaceJournal::OutboxFolder(const QString& journalFolder) {
    return journalFolder + QStringLiteral("/outbox");
}

void RaceJournal::Retire(const QString& path, bool keep) {
    if (keep) {
        // Renamed: the outbox reader follows the same file, and it is never offered as
        // a crashed run again.
        const QString outbox = OutboxFolder(m_folder);
        QString why;
        if (EnsurePrivateFolder(outbox, &why) &&
            ::rename(Native(path).constData(),
                     Native(outbox + u'/' + QFileInfo(path).fileName()).constData()) == 0) {
            return;
        }
        if (errno != ENOENT) {
            return;  // the file stays where it is: offered again rather than lost
        }
    }
    ::unlink(Native(path).constData());
}

void RaceJournal::KeepForSharing(bool on) {
    m_sharing = on;
}

void RaceJournal::Confirmed(long long sequence) {
    m_confirmed = std::max(m_confirmed, sequence);
}

void RaceJournal::AddRecord(const QString& text) {
    Append(StampedLine(text.toUtf8()));
}

ImpulseOrigin RaceJournal::AddImpulse(const Impulse& impulse, const ImpulseOrigin* origin) {
    return AddImpulseLine(ImpulseLogLine(impulse), origin);
}

ImpulseOrigin RaceJournal::AddImpulseLine(const std::string& logLine, const ImpulseOrigin* origin) {
    // Numbered: a line the disk loses or damages never shifts which impulses the others
    // are, and the debug log's copy of the run fills the gap by the same number.
    ++m_added;
    const bool again = origin != nullptr && !origin->run.isEmpty() && origin->seq > 0;
    ImpulseOrigin identity =
        again ? *origin : ImpulseOrigin{RunName(), m_added, QDateTime::currentMSecsSinceEpoch()};
    if (again && identity.receivedMs <= 0) {
        identity.receivedMs = QDateTime::currentMSecsSinceEpoch();
    }
    QByteArray line = StampedLine(
        NumberedImpulseLine(m_added, logLine, identity.receivedMs, again ? &identity : nullptr));
    m_open.push_back(line);
    Append(std::move(line));
    return identity;
}

void RaceJournal::AddCheckpoint(const TableCheckpoint& checkpoint) {
    // Impulses the checkpoint covers need not stay for a restore.
    while (!m_open.empty() &&
           m_added - static_cast<long long>(m_open.size()) < checkpoint.impulses) {
        m_open.pop_front();
    }
    // While sharing, the lines a compaction drops must all be in the database.
    const long long dropped = m_added - static_cast<long long>(m_open.size());
    if (m_fd >= 0 && m_unwritten.empty() && m_size > kCompactBytes &&
        (!m_sharing || m_confirmed >= dropped)) {
        Compact(checkpoint);
        return;
    }
    Append(StampedLine(CheckpointLine(checkpoint).toUtf8()));
}

void RaceJournal::Compact(const TableCheckpoint& checkpoint) {
    // The file anew: the run's opening line, the checkpoint, and the impulses it does not
    // cover (by their numbers in the run). Written beside it and renamed over it, so a
    // crash leaves the old file or the new one, never half of either.
    QByteArray bytes = Header();
    bytes += StampedLine(CheckpointLine(checkpoint).toUtf8());
    for (const QString& path : std::as_const(m_forgetLater)) {
        bytes += StampedLine(AnsweredRunRecord(QFileInfo(path).completeBaseName()).toUtf8());
    }
    for (const QByteArray& line : m_open) {
        bytes += line;
    }
    const QString temporary = m_path + QStringLiteral(".new");
    ::unlink(Native(temporary).constData());
    QString why;
    const int fd = OpenOwnForAppend(temporary, why);
    bool good = fd >= 0;
    qsizetype done = 0;
    while (good && done < bytes.size()) {
        const ssize_t wrote =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        good = wrote > 0;
        done += wrote > 0 ? wrote : 0;
    }
    // The new file keeps room of its own, or the old one (which has it) stays.
    const qint64 reservedBefore = m_reserved;
    m_reserved = 0;
    if (good) {
        Reserve(fd, bytes.size());
    }
    good = good && (m_reserved > 0 || !m_canReserve) && ::fdatasync(fd) == 0 &&
           ::rename(Native(temporary).constData(), Native(m_path).constData()) == 0;
    if (!good) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(Native(temporary).constData());
        m_reserved = reservedBefore;
        // The old file stays as it was: the checkpoint goes after it as usual.
        Append(StampedLine(CheckpointLine(checkpoint).toUtf8()));
        return;
    }
    ::close(m_fd);
    m_fd = fd;
    m_size = bytes.size();
    m_lastSync = std::chrono::steady_clock::now();
    m_unsynced = false;
}

void RaceJournal::Append(QByteArray line) {
    m_unwritten.push_back(std::move(line));
    if (m_held == 0) {
        Flush();
    }
}

void RaceJournal::Hold() {
    ++m_held;
}

void RaceJournal::Release() {
    if (m_held > 0 && --m_held == 0) {
        Flush();
    }
}

void RaceJournal::Flush() {
    if (m_fd < 0) {
        return;
    }
    while (!m_unwritten.empty()) {
        // The waiting lines in one write, whole lines in order.
        std::array<iovec, kLinesPerWrite> parts{};
        std::size_t count = 0;
        for (auto line = m_unwritten.begin(); line != m_unwritten.end() && count < parts.size();
             ++line, ++count) {
            parts[count] = {const_cast<char*>(line->constData()),
                            static_cast<std::size_t>(line->size())};
        }
        ssize_t wrote = ::writev(m_fd, parts.data(), static_cast<int>(count));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            Fail(QStringLiteral("%1: %2").arg(m_folder, ErrnoText()));
            return;
        }
        m_size += wrote;
        m_unsynced = true;
        Reserve(m_fd, m_size);
        while (wrote > 0) {
            QByteArray& line = m_unwritten.front();
            if (wrote < line.size()) {
                // The rest of the same line comes first next time: the line stays whole.
                line.remove(0, wrote);
                break;
            }
            wrote -= line.size();
            m_unwritten.pop_front();
        }
    }
    if (!m_problem.isEmpty()) {
        m_problem.clear();
        m_retry->stop();
        emit writesResumed();
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_unsynced && now - m_lastSync >= std::chrono::milliseconds(kSyncMs)) {
        // A race that streams in is synced here, at its lines' own wake; the timer is for
        // the last lines before a pause.
        ::fdatasync(m_fd);
        m_unsynced = false;
        m_lastSync = now;
        m_retry->stop();
        ForgetWhatIsTakenOver();
    } else if (m_unsynced && !m_retry->isActive()) {
        m_retry->start(kSyncMs);  // on the disk within a second
    }
}

void RaceJournal::Sync() {
    if (m_fd < 0 && !m_path.isEmpty()) {
        (void)OpenFiles();  // a folder or file refused before is tried again
    }
    Flush();
    if (m_fd >= 0 && m_unsynced) {
        ::fdatasync(m_fd);
        m_unsynced = false;
        m_lastSync = std::chrono::steady_clock::now();
    }
    ForgetWhatIsTakenOver();
    if (m_problem.isEmpty() && !m_unsynced) {
        m_retry->stop();
    }
}

void RaceJournal::Fail(const QString& reason) {
    const bool first = m_problem.isEmpty();
    m_problem = reason;
    m_retry->start(kRetryMs);
    if (first) {
        emit writeFailed(m_folder, reason);
    }
}

}  // namespace harvel
