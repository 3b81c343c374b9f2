/*
 * Keeps the journal lines the database confirmed, appending them per run to files in a private
 * folder, together with an index of the sequence numbers they hold. Add appends a batch and, once
 * the index exists, indexes the batch's lines. Ranges builds the index on first use and rebuilds
 * it hourly, deleting files older than kKeepFor along the way. Among walks the files with a cursor
 * and returns, a batch per call, the kept impulses whose run and sequence fall in the requested
 * ranges. The index maps each run to disjoint, non-adjacent ranges, held as a map from first
 * number to last.
 */
#include "race/KeptRuns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "race/SharedJournalLine.h"
#include "tools/PrivateFolder.h"

namespace harvel {
namespace {

constexpr auto kPruneEvery = std::chrono::hours(1);
constexpr qint64 kReadBytes = 512 * 1024;

// Each whole line of `bytes` from `from`; the offset after the last whole line.
template <typename Each>
qsizetype ForEachLine(const QByteArray& bytes, Each each) {
    const qsizetype lastEnd = bytes.lastIndexOf('\n');
    if (lastEnd < 0) {
        return 0;
    }
    const std::string_view all(bytes.constData(), static_cast<std::size_t>(lastEnd + 1));
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\n', start);
        if (!each(all.substr(start, end - start), static_cast<qsizetype>(end + 1))) {
            return static_cast<qsizetype>(end + 1);
        }
        start = end + 1;
    }
    return lastEnd + 1;
}

// Up to `count` bytes of the user's own regular file from `offset`; never through a link.
QByteArray ReadPart(const QString& path, qint64 offset, qint64 count) {
    // Returns empty when the open fails or the file is not a regular file of the current user; a
    // shorter result means end of file or a read error.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    QByteArray bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
        bytes.resize(count);
        qint64 done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd, bytes.data() + done,
                                        static_cast<std::size_t>(count - done), offset + done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += got;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

KeptRuns::KeptRuns(QString folder, QString station)
    : m_folder(std::move(folder)), m_station(std::move(station)) {}

QString KeptRuns::PathOf(const QString& run) const {
    return m_folder + u'/' + run + QStringLiteral(".jnl");
}

// upper_bound finds the first range that starts after seq, so only the range before it can hold
// seq or end just below it. For example, inserting 4 into {1→3, 5→7} first extends 1→3 to 1→4 and
// then merges 5→7, giving 1→7.
void KeptRuns::Insert(Ranges_& ranges, qint64 seq) {
    auto after = ranges.upper_bound(seq);
    if (after != ranges.begin()) {
        auto before = std::prev(after);
        if (seq <= before->second) {
            return;  // held already
        }
        if (before->second + 1 == seq) {
            before->second = seq;
            if (after != ranges.end() && after->first == seq + 1) {
                before->second = after->second;
                ranges.erase(after);
            }
            return;
        }
    }
    // Here seq touches only the range above; that range's key has to change, so it is erased and
    // put back starting at seq.
    if (after != ranges.end() && after->first == seq + 1) {
        const qint64 to = after->second;
        ranges.erase(after);
        ranges.emplace(seq, to);
        return;
    }
    ranges.emplace(seq, seq);
}

// seq is held when the last range starting at or before it reaches it.
bool KeptRuns::Holds(const Ranges_& ranges, qint64 seq) {
    const auto after = ranges.upper_bound(seq);
    return after != ranges.begin() && seq <= std::prev(after)->second;
}

// Appends the whole batch to the run's file, created 0600 and never opened through a link; an
// empty batch, a folder that cannot be made or a file that cannot be opened keeps nothing.
void KeptRuns::Add(const QString& run, const QByteArray& lines) {
    if (lines.isEmpty()) {
        return;
    }
    // Kept whatever happens to the disk afterwards: a line lost here is only one the
    // database must not lose as well.
    QString why;
    if (!EnsurePrivateFolder(m_folder, &why)) {
        return;
    }
    const int fd = ::open(QFile::encodeName(PathOf(run)).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    qsizetype done = 0;
    while (done < lines.size()) {
        const ssize_t wrote =
            ::write(fd, lines.constData() + done, static_cast<std::size_t>(lines.size() - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break;
        }
        done += wrote;
    }
    ::close(fd);
    // Before the first Read there is no index to update, and Read will take these lines from the
    // file. Only the bytes written are indexed, only their whole lines, each under the run the
    // parsed impulse names.
    if (m_read) {
        ForEachLine(lines.left(done), [&](std::string_view line, qsizetype) {
            if (const auto impulse = SharedFromJournalLine(m_station, run, line, {})) {
                Insert(m_ranges[impulse->run], impulse->seq);
            }
            return true;
        });
    }
}

// Rebuilds the index from every kept file; a file last modified more than kKeepFor ago is deleted
// instead of read.
void KeptRuns::Read() {
    m_ranges.clear();
    const auto now = QDateTime::currentDateTimeUtc();
    const QFileInfoList files = QDir(m_folder).entryInfoList(
        {QStringLiteral("run-*.jnl")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& info : files) {
        if (info.lastModified().secsTo(now) >
            std::chrono::duration_cast<std::chrono::seconds>(kKeepFor).count()) {
            ::unlink(QFile::encodeName(info.filePath()).constData());
            continue;
        }
        const QString run = info.completeBaseName();
        // Reads in kReadBytes parts, each starting just past the last whole line. The loop ends at
        // a part with no whole line, so a trailing partial line is never indexed.
        for (qint64 offset = 0;;) {
            const QByteArray bytes = ReadPart(info.filePath(), offset, kReadBytes);
            const qsizetype used = ForEachLine(bytes, [&](std::string_view line, qsizetype) {
                if (const auto impulse = SharedFromJournalLine(m_station, run, line, {})) {
                    Insert(m_ranges[impulse->run], impulse->seq);
                }
                return true;
            });
            if (used == 0) {
                break;
            }
            offset += used;
        }
    }
    m_read = true;
    m_pruned = std::chrono::steady_clock::now();
}

std::vector<SeqRange> KeptRuns::Ranges() {
    // The index is built on the first call and rebuilt after kPruneEvery, which is also when old
    // files are deleted.
    if (!m_read || std::chrono::steady_clock::now() - m_pruned >= kPruneEvery) {
        Read();
    }
    // Flattened run by run in name order, and within a run by first number.
    std::vector<SeqRange> ranges;
    for (const auto& [run, pieces] : m_ranges) {
        for (const auto& [from, to] : pieces) {
            ranges.push_back({run, from, to});
        }
    }
    return ranges;
}

// Resumable search. restart takes a snapshot of the file list and the wanted ranges and puts the
// cursor at the start, and later calls without restart go on from the line after the last one
// returned. Each call returns at most `most` impulses, fewer or none once the files run out.
std::vector<SharedImpulse> KeptRuns::Among(const std::vector<SeqRange>& missing, std::size_t most,
                                           bool restart) {
    if (restart) {
        m_cursor = Cursor{};
        m_cursor.files = QDir(m_folder).entryList({QStringLiteral("run-*.jnl")},
                                                  QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const SeqRange& range : missing) {
            // When two ranges share a start, emplace keeps the first and drops the second.
            m_cursor.wanted[range.run].emplace(range.from, range.to);  // apart from each other
        }
    }
    std::vector<SharedImpulse> found;
    while (found.size() < most && m_cursor.index < m_cursor.files.size()) {
        const QString name = m_cursor.files.at(m_cursor.index);
        const QString run = QFileInfo(name).completeBaseName();
        const QByteArray bytes = ReadPart(m_folder + u'/' + name, m_cursor.offset, kReadBytes);
        const qsizetype used = ForEachLine(bytes, [&](std::string_view line, qsizetype) {
            if (auto impulse = SharedFromJournalLine(m_station, run, line, {})) {
                const auto wanted = m_cursor.wanted.find(impulse->run);
                if (wanted != m_cursor.wanted.end() && Holds(wanted->second, impulse->seq)) {
                    found.push_back(std::move(*impulse));
                }
            }
            // Stopping on the line that filled the batch makes ForEachLine return the offset just
            // after it, where the next call resumes.
            return found.size() < most;
        });
        // This file has no whole line left, so the search moves on to the next file from its
        // start.
        if (used == 0) {
            ++m_cursor.index;
            m_cursor.offset = 0;
        } else {
            m_cursor.offset += used;
        }
    }
    return found;
}

}  // namespace harvel
