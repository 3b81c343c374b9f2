#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "race/CrashedRunRecords.h"
#include "race/DeviceClock.h"
#include "race/RaceJournal.h"
#include "race/TableState.h"
#include "tools/Separators.h"
#include "workbook/KeptWorkbook.h"
#include "workbook/WorkbookData.h"

class QTimer;

namespace harvel {

struct Impulse;
class TRegTools;
class Workbook;
class ZelLog;

// The race: the workbook of both sheets, where the next impulse goes, the file it is
// saved to and the files it goes on in, the journal in the log. No widgets: a window shows
// the workbook, asks the questions and turns the signals into boxes and panel texts.
//
// Every impulse is logged before anything else and then placed in arrival order; placing
// is held while a file is read, a full table is saved, or a command says so (Hold), and
// the held impulses follow in order when the last hold ends. Files are written from a
// snapshot on a worker thread while events go on; a failed write loses nothing.
class RaceTable : public QObject {
    Q_OBJECT

public:
    // `documentsFolder` says where tables without a name go (empty: the home folder).
    RaceTable(ZelLog& log, std::function<QString()> documentsFolder, QObject* parent = nullptr);
    ~RaceTable() override;

    [[nodiscard]] Workbook& Book() { return *m_book; }
    [[nodiscard]] const Workbook& Book() const { return *m_book; }
    [[nodiscard]] TableState& Table() { return m_table; }
    [[nodiscard]] const TableState& Table() const { return m_table; }
    [[nodiscard]] const Separators& TimeSeparators() const { return m_separators; }
    void SetSeparators(const Separators& separators) { m_separators = separators; }

    // Every impulse and checkpoint goes into the journal too (none: the debug log alone).
    void UseJournal(std::unique_ptr<RaceJournal> journal);
    [[nodiscard]] RaceJournal* Journal() const { return m_journal.get(); }
    // Start-up: the runs that did not close, oldest first; placing waits for the sheets
    // (and for the recovery questions).
    void BeginStartUp(std::vector<RaceJournal::CrashedRun> crashed);
    // The same from a debug log written before the journal existed.
    void BeginStartUp(const QByteArray& previousLog);
    // The two sheets named, the first 26 columns at the table's width.
    void SetUpSheets(const QString& pairingName, const QString& logName);
    // Placing starts: what came meanwhile goes in now.
    void EndStartUp();
    // Channel columns, corresponding times and windows from the store (headings follow),
    // and back into it.
    void ReadTableState(TRegTools& store);
    void WriteTableState(TRegTools& store) const;
    void WriteColumnHeaders();
    // Sheet names that are still the old defaults follow a language change.
    void RenameDefaultSheets(const QString& oldPairing, const QString& oldLog,
                             const QString& pairingName, const QString& logName);

    // An impulse of either link: logged at once, then placed.
    void Take(const Impulse& impulse);
    [[nodiscard]] long long ReceivedCount() const { return m_receivedCount; }
    [[nodiscard]] const QDateTime& LastImpulseAt() const { return m_lastImpulseAt; }
    // The device's clock against this computer's, at the latest impulse.
    [[nodiscard]] const DeviceClock& Clock() const { return m_clock; }
    [[nodiscard]] std::size_t HeldImpulses() const { return m_pending.size(); }

    // One reading of the device: its impulses go to the journal and the log with one
    // write each, all of them before the first is placed (at the end). Nested: counted.
    void BeginReading();
    void EndReading();
    [[nodiscard]] bool Reading() const { return m_reading > 0; }

    // While one lives, impulses are logged and queued, not placed.
    class Hold {
    public:
        explicit Hold(RaceTable& race) : m_race(race) { ++m_race.m_holdPlacement; }
        ~Hold() {
            --m_race.m_holdPlacement;
            m_race.PlaceHeldImpulses();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RaceTable& m_race;
    };

    // Runs that did not close and left impulses unsaved, oldest first, each until it is
    // restored or dismissed (a crash before the answer asks again at the next start).
    [[nodiscard]] bool RecoveryPending() const { return !m_crashed.empty(); }
    [[nodiscard]] const RaceJournal::CrashedRun* Recovery() const;
    // The oldest: the first restore puts its file back in place and places the impulses
    // the file does not hold (matched by number, channel and time) below its rows; a later
    // one adds below. "" or why the file could not be read: it is then never written over,
    // the race goes to an automatic name (FileName()). Placing goes on after the last one.
    QString RestoreRecovery();
    void DismissRecovery();
    // A run that did not close but had saved everything: its file becomes the table again
    // (unless the race began meanwhile); the file's name, or "" when there is none.
    QString ContinueAfterCrash();

    // The current file ("" before the first save) and the name of a workbook that a full
    // table went on in.
    [[nodiscard]] const QString& FileName() const { return m_fileName; }
    void SetFileName(const QString& path);
    [[nodiscard]] const QString& ContinuedIn() const { return m_continuedIn; }
    [[nodiscard]] const QDateTime& LastSave() const { return m_lastSave; }
    [[nodiscard]] bool Saving() const { return m_saving; }
    // Memory the last save keeps for the next one, in bytes (waits for a save that runs).
    [[nodiscard]] std::size_t KeptForNextSave();
    [[nodiscard]] bool IsEmpty() const;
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
    // Open's question and dialog hold nothing: impulses taken from KeepForOpen on are
    // placed (and saved) as always, and kept, so that Open places them again below the
    // opened file's rows; DropKeptForOpen when no file is opened.
    void KeepForOpen();
    void DropKeptForOpen();
    // An opened file in place of the table: its rows stay, the race goes on below them,
    // with what came since KeepForOpen. Raises when the data cannot be put in place (the
    // file name is taken all the same).
    void Open(const QString& path, const WorkbookData& data);
    // Clear Table: the race saved and copied beside its file first, then both sheets
    // emptied; false, with the file and why, when the race could not be kept.
    bool ClearKeepingCopy(QString& failedPath, QString& reason);

signals:
    // An impulse is in both sheets: its log row and its pairing cell.
    void placed(int logRow, int pairingRow, int pairingCol);
    // Not placed (the log has it); said once until acknowledged by the window.
    void placementFailed(const QString& why);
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
    // The sheets were emptied (Clear Table) or replaced by a file (Open).
    void cleared();
    void opened();

private:
    friend class Hold;

    void PlaceHeldImpulses();
    void LogDeviceClock(int arrival);
    void PlaceOne(const Impulse& impulse);
    void ContinueInNewWorkbook();
    void ClearSheets();
    void WriteCheckpoint(TableCheckpoint::Kind kind, bool fromFile, long long impulses);
    // `kept`: the race's own saves, which encode only what changed since the last one.
    void WriteSnapshot(const WorkbookData& snapshot, const QString& path, bool kept = false);
    void WriteWorkbook(const QString& path);
    void RetryPendingWrites();
    [[nodiscard]] std::optional<QString> WriteFullTable(const WorkbookData& snapshot,
                                                        TableCheckpoint checkpoint, bool tellUser);
    void NoteSaveFailure(const QString& path, const QString& reason);
    void PutInPlace(const WorkbookData& data);
    void PutInPlaceAt(const WorkbookData& data, const TableState& state);
    // The impulse's identity: its own, or `origin` when it is written again.
    ImpulseOrigin LogImpulse(const Impulse& impulse, const ImpulseOrigin* origin = nullptr);
    // A crashed run whose question is answered: said in the journal, its file removed.
    void ForgetAnswered(const QString& path);
    void LogCheckpoint(const TableCheckpoint& checkpoint);

    ZelLog& m_log;
    std::function<QString()> m_documentsFolder;
    Workbook* m_book;
    QTimer* m_autosaveTimer;
    TableState m_table;
    Separators m_separators;
    QString m_pairingName;
    QString m_logName;

    // An impulse with its identity in the journal: written again (a restore, an Open),
    // it keeps it.
    struct Taken {
        Impulse impulse;
        ImpulseOrigin origin;
    };
    std::deque<Taken> m_pending;
    bool m_placing = false;
    int m_holdPlacement = 0;
    int m_reading = 0;
    RaceJournal* m_heldJournal = nullptr;  // the journal BeginReading held
    long long m_receivedCount = 0;
    long long m_placedCount = 0;
    long long m_loggedCount = 0;
    bool m_keepForOpen = false;
    std::vector<Taken> m_keptForOpen;  // impulse lines written, restored ones again included
    QDateTime m_lastImpulseAt;
    DeviceClock m_clock;
    std::optional<int> m_loggedClock;                   // the offset last written to the log
    static constexpr long long kClockSettledAfter = 5;  // impulses
    int m_loggedClockAt = 0;
    std::unique_ptr<RaceJournal> m_journal;
    std::deque<RaceJournal::CrashedRun> m_crashed;
    std::optional<RaceJournal::CrashedRun> m_continuable;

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
