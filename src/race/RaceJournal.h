#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "race/JournalLines.h"

class QTimer;

namespace harvel {

struct Impulse;

// The race's own journal, apart from the debug log: one file per run in the user's
// private state folder ($XDG_STATE_HOME/harvel/journal, 0700), locked by its run for as
// long as it lives, so a live run is never taken for a crashed one. Every impulse and
// every checkpoint is a whole line, handed to the system at once and on the disk within
// a second. A run that closes removes its file; what a save has put in a file is dropped
// from the journal, so its size stays bounded. A write that fails keeps the lines in
// memory and writes them as soon as the disk takes them again.
class RaceJournal : public QObject {
    Q_OBJECT

public:
    // A run that did not close, as its file tells.
    struct CrashedRun {
        QString path;
        std::optional<TableCheckpoint> base;  // its last checkpoint
        std::vector<Impulse> unsaved;         // after it, in arrival order
        std::vector<ImpulseOrigin> origins;   // of each unsaved impulse, its run named
        long long unreadable = 0;             // journal lines that could not be read
        long long logUnreadable = 0;          // the same in the debug log's part of it
        long long lostInBoth = 0;             // unsaved impulses neither record could give
        long long differing = 0;              // impulses the two records hold differently
    };

    // `folder`: where the runs' files are (made private when missing).
    explicit RaceJournal(QString folder = DefaultFolder(), QObject* parent = nullptr);
    ~RaceJournal() override;
    RaceJournal(const RaceJournal&) = delete;
    RaceJournal& operator=(const RaceJournal&) = delete;

    // $XDG_STATE_HOME/harvel/journal, default ~/.local/state/harvel/journal.
    [[nodiscard]] static QString DefaultFolder();
    [[nodiscard]] const QString& Folder() const { return m_folder; }

    // Starts this run's file; false, and Problem() says why, when the folder cannot be
    // used (the run goes on, its lines wait in memory and the file is tried again).
    bool Open();
    // The name that ties this run to its lines in the debug log (the file's, without
    // ".jnl"); known from Open on, also when the file could not be made.
    [[nodiscard]] QString RunName() const;
    // The runs that did not close, oldest first: not locked by a live run, the user's own
    // regular files, and the runs the debug log shows as started and not closed whose file
    // is gone or cannot be read (those only with impulses to offer). None that a later run
    // took over by a restore or answered. Each is read together with its lines in
    // `debugLog` (the debug log's backup and the log), so an impulse that either of them
    // kept is offered, once.
    [[nodiscard]] std::vector<CrashedRun> CrashedRuns(const QByteArray& debugLog = {});
    // The user's own regular file, never through a link; nothing when it is not.
    [[nodiscard]] static std::optional<QByteArray> ReadOwnFile(const QString& path);
    // A crashed run has been answered: its file goes once this run's lines (what it took
    // over) are on disk, whenever that is.
    void Forget(const QString& path);
    // A record of the run's own (a restore's), in the order of the impulses.
    void AddRecord(const QString& text);

    // An impulse's line; its identity (this run, its number here, now) comes back, or,
    // for an impulse written again, `origin` (which the line names).
    ImpulseOrigin AddImpulse(const Impulse& impulse, const ImpulseOrigin* origin = nullptr);
    // The same, with the impulse's log line (ImpulseLogLine) made already for the log.
    ImpulseOrigin AddImpulseLine(const std::string& logLine, const ImpulseOrigin* origin = nullptr);
    // `checkpoint.impulses` counts this run's impulses in the order they were added.
    void AddCheckpoint(const TableCheckpoint& checkpoint);
    // Lines still waiting for the disk reach it now (a timer calls this once a second).
    void Sync();
    // While held (counted), added lines wait and go to the system together at the last
    // release: one write for the impulses of one reading of the device.
    void Hold();
    void Release();

    [[nodiscard]] const QString& FileName() const { return m_path; }
    // Why lines are waiting in memory ("" while every line is written).
    [[nodiscard]] const QString& Problem() const { return m_problem; }
    [[nodiscard]] std::size_t Waiting() const { return m_unwritten.size(); }
    [[nodiscard]] long long Added() const { return m_added; }

    // The shared race reads its impulses from the journal's files: while sharing, a file
    // the journal is done with (this run's at its close, a crashed run answered) goes to
    // OutboxFolder() instead of away, and a compaction never drops a line the database
    // has not confirmed (Confirmed: this run's lines up to `sequence`).
    void KeepForSharing(bool on);
    [[nodiscard]] bool Sharing() const { return m_sharing; }
    void Confirmed(long long sequence);
    [[nodiscard]] static QString OutboxFolder(const QString& journalFolder);
    // Above this size a checkpoint rewrites the file with what is still unsaved.
    static constexpr qint64 kCompactBytes = 256 * 1024;
    // Room kept on the disk ahead of the file's end, so a disk that fills up still takes
    // this much of the run's lines (about 4,000 impulses).
    static constexpr qint64 kReserveBytes = 384 * 1024;

signals:
    // Lines could not be written; once per failure, until they are.
    void writeFailed(const QString& folder, const QString& reason);
    void writesResumed();

private:
    void Append(QByteArray line);
    void Flush();
    void Compact(const TableCheckpoint& checkpoint);
    void Fail(const QString& reason);
    bool OpenFiles();
    void Reserve(int fd, qint64 size);
    void ForgetWhatIsTakenOver();
    // A file the journal is done with: into the outbox while sharing, else removed.
    void Retire(const QString& path, bool keep);
    [[nodiscard]] QByteArray Header() const;

    QString m_folder;
    QString m_path;
    QString m_runName;
    QString m_lockPath;
    int m_fd = -1;
    int m_lockFd = -1;
    QString m_problem;
    std::deque<QByteArray> m_unwritten;
    // This run's impulse lines that no checkpoint has covered yet, and how many impulses
    // the file no longer lists (dropped by compaction): written counts are relative.
    std::deque<QByteArray> m_open;
    long long m_added = 0;
    qint64 m_size = 0;
    qint64 m_reserved = 0;  // bytes of the file's blocks held on the disk
    bool m_canReserve = true;
    QStringList m_forgetLater;  // crashed runs taken over, to go once this run is on disk
    bool m_unsynced = false;
    bool m_sharing = false;
    long long m_confirmed = 0;
    int m_held = 0;
    std::chrono::steady_clock::time_point m_lastSync{};
    QTimer* m_retry;
};

}  // namespace harvel
