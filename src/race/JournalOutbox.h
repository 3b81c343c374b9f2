#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <map>
#include <memory>

#include "race/KeptRuns.h"
#include "share/ShareOutbox.h"

namespace harvel {

class OutboxFile;

// The shared race's outbox is the journal itself: the runs' files in the journal's folder
// (the live run, crashed runs not answered yet) and in its outbox folder (runs the journal
// is done with). Each file is read from where the database's confirmation left it, a
// batch at a time; how far each run is confirmed is kept on disk beside them (sent/RUN),
// so a restart resends nothing but the last unconfirmed batch (which the database keeps
// once anyway). A file in the outbox goes once all of it is confirmed; what the database
// confirmed is kept apart for days (KeptRuns, in shared/). Never on the window's thread.
class JournalOutbox : public ShareOutbox {
public:
    JournalOutbox(QString journalFolder, QString station);
    ~JournalOutbox() override;
    JournalOutbox(const JournalOutbox&) = delete;
    JournalOutbox& operator=(const JournalOutbox&) = delete;

    Survey Look(bool oldest = true) override;
    Batch Next(std::size_t most) override;
    void Confirm(const Batch& batch) override;
    void SaveProgress() override;
    std::vector<SeqRange> Kept() override;
    std::vector<SharedImpulse> KeptAmong(const std::vector<SeqRange>& missing, std::size_t most,
                                         bool restart) override;

    // Bytes read from the disk at most for one batch.
    static constexpr qint64 kChunkBytes = 512 * 1024;

private:
    struct RunFile {
        QString path;
        quint64 fileId = 0;      // device and inode: a compaction makes a new file
        qint64 scanned = 0;      // bytes looked at for their line numbers
        long long lastLine = 0;  // the highest impulse line number seen
        long long confirmed = 0;
        qint64 sendFrom = 0;  // where the first unconfirmed line may be
        bool retired = false;
        bool present = false;
        QDateTime started;     // the run's opening line (for lines without a receive time)
        qint64 oldestMs = -1;  // receive time of the first unconfirmed line; -1 not known
        std::chrono::steady_clock::time_point sidecarWritten{};
        long long sidecarValue = 0;
        std::shared_ptr<OutboxFile> open;  // while it is the same file
    };

    // The run's file, open; reopened when it was replaced; null when it is gone.
    OutboxFile* Opened(RunFile& file);

    void List();
    void Scan(RunFile& file);
    void Peek(RunFile& file);
    void WriteSidecar(const QString& run, RunFile& file);
    [[nodiscard]] QString SidecarPath(const QString& run) const;

    QString m_folder;
    QString m_outbox;
    QString m_sentFolder;
    QString m_station;
    std::map<QString, RunFile> m_runs;  // by run name: oldest first
    KeptRuns m_kept;
    std::chrono::steady_clock::time_point m_listed{};
    bool m_sentFolderMade = false;
};

}  // namespace harvel
