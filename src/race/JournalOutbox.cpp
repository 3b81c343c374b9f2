/*
 * Serves the shared race's outbox straight from the run journals. Look relists the runs' files
 * every few seconds and scans each one for its highest impulse line number. Next reads the
 * unconfirmed lines from where the last confirmation left off and turns them into a batch. Confirm
 * records the database's answer, hands the batch's lines to KeptRuns and moves the run's marks on.
 * Each run's confirmed number lives in a sidecar file, read when the run is first listed and
 * rewritten through a temporary file. Next depends on Look having run first: it reads a file only
 * while its open descriptor still matches the identity Scan recorded.
 */
#include "race/JournalOutbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string_view>

#include "race/JournalLines.h"
#include "race/RaceJournal.h"
#include "race/SharedJournalLine.h"
#include "tools/PrivateFolder.h"

namespace harvel {
namespace {

// New files come seldom (a run the journal is done with): the folders are listed now and
// then, the known files looked at every time.
constexpr auto kListEvery = std::chrono::seconds(5);
// Limits each run's sidecar to one write a second while batches are confirmed; a run whose last
// line is confirmed is written at once.
constexpr auto kSidecarEvery = std::chrono::seconds(1);

}  // namespace

// A run's file, open for as long as it is the same file: this user's own, never through a
// link.
class OutboxFile {
public:
    // Opens without following a link and without blocking on a special file, then keeps the
    // descriptor only when fstat shows a regular file owned by the current user; otherwise it is
    // closed and Ok reports false.
    explicit OutboxFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
        if (m_fd >= 0 && (::fstat(m_fd, &m_info) != 0 || !S_ISREG(m_info.st_mode) ||
                          m_info.st_uid != ::getuid())) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~OutboxFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OutboxFile(const OutboxFile&) = delete;
    OutboxFile& operator=(const OutboxFile&) = delete;

    [[nodiscard]] bool Ok() const { return m_fd >= 0; }
    [[nodiscard]] qint64 Size() const { return m_size; }
    void SetSize(qint64 size) { m_size = size; }
    [[nodiscard]] quint64 Id() const { return IdOf(m_info); }
    // Puts the device number 40 bits up and XORs it with the inode, so a new file put under the
    // same path (a compaction) gives another value; for example, device 3 and inode 12 give (3 <<
    // 40) ^ 12.
    static quint64 IdOf(const struct stat& info) {
        return (static_cast<quint64>(info.st_dev) << 40) ^ static_cast<quint64>(info.st_ino);
    }
    // Up to `count` bytes from `offset`.
    [[nodiscard]] QByteArray Read(qint64 offset, qint64 count) const {
        // Allocates the full size, then cuts it back to what was read; an interrupted pread is
        // retried, and end of file or an error ends the loop, so a shorter result means the file
        // ended or failed there.
        QByteArray bytes(count, Qt::Uninitialized);
        qint64 done = 0;
        while (done < count) {
            const ssize_t got = ::pread(m_fd, bytes.data() + done,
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
        return bytes;
    }

private:
    int m_fd;
    struct stat m_info {};
    // Taken from m_info while it is still zero, because fstat only runs in the constructor's body;
    // Size stays 0 until Opened calls SetSize.
    qint64 m_size = m_info.st_size;
};

JournalOutbox::~JournalOutbox() = default;

// Stats the path on each call so that a file renamed or replaced under the same name is noticed. A
// failed stat drops the descriptor and reports the file gone, and a different device and inode
// opens the new file. The size always comes from this call's stat.
OutboxFile* JournalOutbox::Opened(RunFile& file) {
    // One call for a file that is still the one open.
    struct stat now {};
    if (::stat(QFile::encodeName(file.path).constData(), &now) != 0) {
        file.open.reset();
        return nullptr;
    }
    if (!file.open || OutboxFile::IdOf(now) != file.open->Id()) {
        auto opened = std::make_shared<OutboxFile>(file.path);
        file.open = opened->Ok() ? opened : nullptr;
        if (!file.open) {
            return nullptr;
        }
    }
    file.open->SetSize(now.st_size);
    return file.open.get();
}

// The sent folder holds one sidecar per run with its confirmed number; the shared folder holds
// what KeptRuns keeps.
JournalOutbox::JournalOutbox(QString journalFolder, QString station)
    : m_folder(std::move(journalFolder)),
      m_outbox(RaceJournal::OutboxFolder(m_folder)),
      m_sentFolder(m_folder + QStringLiteral("/sent")),
      m_station(std::move(station)),
      m_kept(m_folder + QStringLiteral("/shared"), m_station) {}

QString JournalOutbox::SidecarPath(const QString& run) const {
    return m_sentFolder + u'/' + run;
}

// Entries survive from one listing to the next with their scan and confirm marks, and new ones
// start from their sidecar. A run that is in neither folder any more is dropped together with its
// sidecar.
void JournalOutbox::List() {
    for (auto& [run, file] : m_runs) {
        file.present = false;
    }
    // The outbox folder is listed second, so a run found in both takes the outbox path and counts
    // as retired.
    for (const QString& folder : {m_folder, m_outbox}) {
        const bool retired = folder == m_outbox;
        const QStringList names =
            QDir(folder).entryList({QStringLiteral("run-*.jnl")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            // "run-12.jnl" gives the key "run-12", which also names the sidecar.
            const QString run = QFileInfo(name).completeBaseName();
            auto [at, fresh] = m_runs.try_emplace(run);
            RunFile& file = at->second;
            file.path = folder + u'/' + name;
            file.retired = retired;
            file.present = true;
            if (fresh) {
                // How far an earlier run of the program got.
                if (const auto bytes = RaceJournal::ReadOwnFile(SidecarPath(run))) {
                    // A missing or unreadable sidecar leaves confirmed at 0; sidecarValue matches
                    // it, so WriteSidecar does not rewrite a value that has not changed.
                    file.confirmed = bytes->trimmed().toLongLong();
                    file.sidecarValue = file.confirmed;
                }
            }
        }
    }
    for (auto at = m_runs.begin(); at != m_runs.end();) {
        if (!at->second.present) {
            // Gone without us (sharing was off when it closed): nothing more to send.
            ::unlink(QFile::encodeName(SidecarPath(at->first)).constData());
            at = m_runs.erase(at);
        } else {
            ++at;
        }
    }
    // Look lists again once kListEvery has passed since this time.
    m_listed = std::chrono::steady_clock::now();
}

// Reads whole lines from where the last scan stopped, up to the size Opened took, keeping the
// highest line number and the run's opening time; a partial last line waits for the next scan.
void JournalOutbox::Scan(RunFile& file) {
    const OutboxFile* opened = Opened(file);
    if (opened == nullptr) {
        return;
    }
    const OutboxFile& open = *opened;
    // A different identity, or a file shorter than what was already scanned, means the file was
    // replaced. Offsets restart at 0, but confirmed and lastLine stay, because the line numbers
    // carry over to the new file.
    if (open.Id() != file.fileId || open.Size() < file.scanned) {
        // Compacted: a new file with the same run's lines from the first unconfirmed one.
        file.fileId = open.Id();
        file.scanned = 0;
        file.sendFrom = 0;
        file.oldestMs = -1;
    }
    while (file.scanned < open.Size()) {
        const QByteArray bytes =
            open.Read(file.scanned, std::min(open.Size() - file.scanned, kChunkBytes));
        const qsizetype lastEnd = bytes.lastIndexOf('\n');
        if (lastEnd < 0) {
            break;  // a line still being written
        }
        // The view ends at a '\n', so find never returns npos inside the loop.
        std::string_view all(bytes.constData(), static_cast<std::size_t>(lastEnd + 1));
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\n', start);
            const auto line = SplitStampedLine(all.substr(start, end - start));
            start = end + 1;
            const std::string_view record = line ? line->record : std::string_view();
            // A line without a TAB gives an empty record and the number 0. A numbered line at or
            // below lastLine changes nothing. An unnumbered line is tried as the run's opening
            // until one of them reads.
            if (const long long number = JournalLineNumberOf(record); number > file.lastLine) {
                file.lastLine = number;
            } else if (number == 0 && !file.started.isValid()) {
                file.started = RunOpeningTime(record);
            }
        }
        // Only the bytes up to the last whole line count as scanned.
        file.scanned += lastEnd + 1;
    }
}

// Looks for the first unconfirmed line from sendFrom, within what Scan has read, and takes the
// time it came. oldestMs stays -1 when the file changed since the scan or no such line turns up in
// whole 4096-byte reads.
void JournalOutbox::Peek(RunFile& file) {
    file.oldestMs = -1;
    if (!file.open || file.open->Id() != file.fileId) {
        return;
    }
    const OutboxFile& open = *file.open;
    for (qint64 from = file.sendFrom; from < file.scanned;) {
        // The first unconfirmed line is near: a few lines' worth at a time.
        const QByteArray bytes = open.Read(from, std::min<qint64>(file.scanned - from, 4096));
        const qsizetype lastEnd = bytes.lastIndexOf('\n');
        if (lastEnd < 0) {
            return;
        }
        std::string_view all(bytes.constData(), static_cast<std::size_t>(lastEnd + 1));
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\n', start);
            const auto line = SplitStampedLine(all.substr(start, end - start));
            start = end + 1;
            if (line && JournalLineNumberOf(line->record) > file.confirmed) {
                const auto numbered = ParseNumberedImpulseLine(line->record);
                // The line's own receive time wins; a line from an earlier version without one
                // falls back on the run's opening day and the line's stamp.
                file.oldestMs = numbered && numbered->origin.receivedMs > 0
                                    ? numbered->origin.receivedMs
                                    : StampedTime(file.started, line->stamp).toMSecsSinceEpoch();
                return;
            }
        }
        from += lastEnd + 1;
    }
}

// Scans every run, lets go of retired runs with nothing waiting, and adds up the unconfirmed line
// numbers; with `oldest` it also finds the earliest receive time among them.
ShareOutbox::Survey JournalOutbox::Look(bool oldest) {
    // An empty map always lists, so the first call sees the files at once.
    if (m_runs.empty() || std::chrono::steady_clock::now() - m_listed >= kListEvery) {
        List();
    }
    Survey survey;
    for (auto at = m_runs.begin(); at != m_runs.end();) {
        RunFile& file = at->second;
        Scan(file);
        // Counts line numbers rather than lines read: lastLine 120 with confirmed 100 gives 20
        // waiting.
        const long long waiting = std::max(0LL, file.lastLine - file.confirmed);
        // fileId stays 0 until a scan has opened the file, so a retired run whose file never
        // opened is not deleted just because 0 equals 0.
        if (waiting == 0 && file.retired && file.fileId != 0) {
            // All of it is in the database: the outbox lets it go.
            file.open.reset();
            ::unlink(QFile::encodeName(file.path).constData());
            ::unlink(QFile::encodeName(SidecarPath(at->first)).constData());
            at = m_runs.erase(at);
            continue;
        }
        if (waiting > 0) {
            // An earlier peek stays valid until Confirm or a compaction resets oldestMs.
            if (file.oldestMs < 0 && oldest) {
                Peek(file);
            }
            survey.waiting += waiting;
            if (file.oldestMs >= 0 && oldest) {
                const QDateTime came = QDateTime::fromMSecsSinceEpoch(file.oldestMs, Qt::UTC);
                if (!survey.oldest.isValid() || came < survey.oldest) {
                    survey.oldest = came;
                }
            }
        }
        ++at;
    }
    return survey;
}

// Builds the batch from the first run in name order with unconfirmed lines, reading at most
// kChunkBytes of its scanned bytes from sendFrom and taking up to `most` impulses. A batch may
// hold no impulses yet still move endOffset past lines that were confirmed already or damaged, and
// Confirm then records that move.
ShareOutbox::Batch JournalOutbox::Next(std::size_t most) {
    Batch batch;
    for (auto& [run, file] : m_runs) {
        if (file.lastLine <= file.confirmed) {
            continue;
        }
        if (!file.open || file.open->Id() != file.fileId) {
            continue;  // replaced since the look: the next look starts it again
        }
        const OutboxFile& open = *file.open;
        // Only scanned bytes are read, so each line here is already counted in lastLine; a line
        // cut by the chunk's end is stopped at by the npos check.
        const qint64 until = std::min(file.scanned, file.sendFrom + kChunkBytes);
        const QByteArray bytes = open.Read(file.sendFrom, until - file.sendFrom);
        std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        batch.source = run;
        batch.fileId = file.fileId;
        // Starts at confirmed, so a batch holding only old lines confirms nothing new.
        batch.lastLine = file.confirmed;
        qint64 offset = file.sendFrom;
        // Lines skipped as confirmed or damaged do not count toward `most`.
        for (std::size_t start = 0; start < all.size() && batch.impulses.size() < most;) {
            const std::size_t end = all.find('\n', start);
            if (end == std::string_view::npos) {
                break;
            }
            const std::string_view line = all.substr(start, end - start);
            const auto stamped = SplitStampedLine(line);
            // offset follows every line consumed, whether it was taken or skipped, so endOffset is
            // where the next batch starts.
            offset += static_cast<qint64>(end + 1 - start);
            start = end + 1;
            const long long number = stamped ? JournalLineNumberOf(stamped->record) : 0;
            if (number <= file.confirmed) {
                continue;
            }
            // Counted before the line is parsed, so a damaged line is confirmed along with the
            // rest of the batch and never sent again.
            batch.lastLine = std::max(batch.lastLine, number);
            auto impulse = SharedFromJournalLine(m_station, run, line, file.started);
            if (!impulse) {
                continue;  // damaged: the crashed run's question tells of it
            }
            batch.impulses.push_back(std::move(*impulse));
            batch.lines.append(line.data(), static_cast<qsizetype>(line.size()));
            batch.lines.append('\n');
        }
        batch.endOffset = offset;
        if (offset > file.sendFrom) {
            return batch;
        }
        // Nothing was consumed because the chunk held no whole line, so the next run is tried.
        batch = Batch{};
    }
    return batch;
}

// A batch whose run is no longer listed is ignored.
void JournalOutbox::Confirm(const Batch& batch) {
    const auto at = m_runs.find(batch.source);
    if (at == m_runs.end()) {
        return;
    }
    RunFile& file = at->second;
    // Kept before the mark moves on: a crash between the two sends the batch again.
    m_kept.Add(batch.source, batch.lines);
    file.confirmed = std::max(file.confirmed, batch.lastLine);
    // A batch read from a file that has since been replaced says nothing about offsets in the new
    // one, so reading starts again at 0 and the lines at or below confirmed are skipped there.
    file.sendFrom = batch.fileId == file.fileId ? std::max(file.sendFrom, batch.endOffset) : 0;
    // The first unconfirmed line has moved, so Look peeks again.
    file.oldestMs = -1;
    const auto now = std::chrono::steady_clock::now();
    // Writes the sidecar at most once every kSidecarEvery, but at once when nothing is left
    // waiting.
    if (file.confirmed >= file.lastLine || now - file.sidecarWritten >= kSidecarEvery) {
        WriteSidecar(at->first, file);
    }
}

std::vector<SeqRange> JournalOutbox::Kept() {
    return m_kept.Ranges();
}

std::vector<SharedImpulse> JournalOutbox::KeptAmong(const std::vector<SeqRange>& missing,
                                                    std::size_t most, bool restart) {
    return m_kept.Among(missing, most, restart);
}

// Runs whose sidecar already holds their confirmed number are skipped inside WriteSidecar.
void JournalOutbox::SaveProgress() {
    for (auto& [run, file] : m_runs) {
        WriteSidecar(run, file);
    }
}

// Writes "N\n" to RUN.new and renames it over the sidecar, so a reader finds either the old value
// or the new one in full. sidecarValue moves only on success, so a failed write is tried again on
// the next call.
void JournalOutbox::WriteSidecar(const QString& run, RunFile& file) {
    if (file.sidecarValue == file.confirmed) {
        return;
    }
    // Only a saving: a lost one sends a batch again, which the database keeps once.
    QString why;
    // The private folder is made only once; a failure leaves the flag clear, so the next write
    // tries again.
    if (!m_sentFolderMade && !EnsurePrivateFolder(m_sentFolder, &why)) {
        return;
    }
    m_sentFolderMade = true;
    const QString path = SidecarPath(run);
    const QString temporary = path + QStringLiteral(".new");
    QFile out(temporary);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        out.write(QByteArray::number(file.confirmed) + '\n') > 0) {
        out.close();
        if (::rename(QFile::encodeName(temporary).constData(),
                     QFile::encodeName(path).constData()) == 0) {
            file.sidecarValue = file.confirmed;
            file.sidecarWritten = std::chrono::steady_clock::now();
            return;
        }
    }
    // Any failure removes the temporary file and leaves the previous sidecar as it was.
    out.remove();
}

}  // namespace harvel
