#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "race/RaceTable.h"
#include "workbook/KeptWorkbook.h"
#include "workbook/WorkbookData.h"

class QTimer;

namespace harvel {

class ZelLog;

// The race's file: its name, the automatic name of a table without one, the workbooks a
// full table goes on in (`race-2.xls`), saving on a worker thread from a snapshot while
// events go on (the last save's encoding kept for the next), full tables whose save
// failed written again at the next save, autosave, Open and Clear Table. A save holds
// the race's placing and says what it wrote in the race's journal; a failed write loses
// nothing.
class TableFile : public QObject, private FullTable {
    Q_OBJECT

public:
    // `documentsFolder` says where tables without a name go (empty: the home folder).
    TableFile(RaceTable& race, ZelLog& log, std::function<QString()> documentsFolder,
              QObject* parent = nullptr);
    ~TableFile() override;

    // The current file ("" before the first save) and the name of a workbook that a full
    // table went on in.
    [[nodiscard]] const QString& FileName() const { return m_fileName; }
    // A new file for the race: its continuations count afresh.
    void SetFileName(const QString& path);
    // The race's file as a restore or a crashed run finds it (its continuations stay).
    void UseName(const QString& path);
    [[nodiscard]] const QString& ContinuedIn() const { return m_continuedIn; }
    [[nodiscard]] const QDateTime& LastSave() const { return m_lastSave; }
    [[nodiscard]] bool Saving() const { return m_saving; }
    // Memory the last save keeps for the next one, in bytes (waits for a save that runs).
    [[nodiscard]] std::size_t KeptForNextSave();
    // A name in the documents folder for a table that has none.
    [[nodiscard]] QString AutomaticName() const;

    // Writes the table to `path`; false and `reason` when it was not written (the table
    // stays marked as changed, autosave goes off). A save that runs already writes the
    // table: true at once.
    bool SaveTo(const QString& path, QString* reason = nullptr);
    // A name chosen by the user: the table's file from now on, counted afresh.
    bool SaveAs(const QString& path, QString* reason = nullptr);

    // Autosave: every five seconds while the table changed. Its first save asks for a name
    // (fileNameWanted); with none given the table goes to an automatic name.
    void SetAutosave(bool on);
    [[nodiscard]] bool Autosave() const { return m_autosave; }
    void AutosaveTick();
    [[nodiscard]] QTimer* AutosaveTimer() const { return m_autosaveTimer; }

    // Reads a workbook apart from the program while events go on; nothing and `reason`
    // when it is not a readable workbook.
    [[nodiscard]] std::optional<WorkbookData> ReadApart(const QString& path, QString& reason);
    // An opened file in place of the table: its rows stay, the race goes on below them,
    // with what came since the race's KeepForOpen. Raises when the data cannot be put in
    // place (the file name is taken all the same).
    void Open(const QString& path, const WorkbookData& data);
    // Clear Table: the race saved and copied beside its file first, then both sheets
    // emptied; false, with the file and why, when the race could not be kept.
    bool ClearKeepingCopy(QString& failedPath, QString& reason);

signals:
    void saved(const QString& path);
    // A save that no command of the user waits for failed (autosave, a full table).
    void saveFailed(const QString& path, const QString& reason);
    // The race went on in a new workbook; `next` is its file.
    void continued(const QString& next);
    void fileChanged(const QString& path);
    void autosaveChanged(bool on);
    // Autosave's first save: a slot may give a name with SaveAs.
    void fileNameWanted();
    // A file is being read (an Open, a restore) and when it is done.
    void readingStarted(const QString& path);
    void readingEnded();
    // The sheets were emptied (Clear Table).
    void cleared();

private:
    void ContinueInNewWorkbook() override;
    // `kept`: the race's own saves, which encode only what changed since the last one.
    void WriteSnapshot(const WorkbookData& snapshot, const QString& path, bool kept = false);
    void WriteWorkbook(const QString& path);
    void RetryPendingWrites();
    [[nodiscard]] std::optional<QString> WriteFullTable(const WorkbookData& snapshot,
                                                        TableCheckpoint checkpoint, bool tellUser);
    void NoteSaveFailure(const QString& path, const QString& reason);

    RaceTable& m_race;
    ZelLog& m_log;
    std::function<QString()> m_documentsFolder;
    QTimer* m_autosaveTimer;

    QString m_fileName;
    QDateTime m_lastSave;
    QString m_continuedIn;
    QString m_continuationBase;  // the race's first file: its continuations count from it
    bool m_saving = false;
    bool m_autosave = false;
    // Full tables whose save failed: written again at the next save.
    struct PendingWrite {
        QString path;
        WorkbookData data;
        TableCheckpoint checkpoint;
    };
    std::vector<PendingWrite> m_pendingWrites;
    // The last save's encoded workbook, for the next; one save at a time uses it.
    std::unique_ptr<KeptWorkbook> m_kept;
    std::mutex m_keptInUse;
};

}  // namespace harvel
