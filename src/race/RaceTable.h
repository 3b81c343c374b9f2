#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "race/DeviceClock.h"
#include "race/JournalLines.h"
#include "race/RaceJournal.h"
#include "race/TableState.h"
#include "tools/Separators.h"
#include "workbook/WorkbookData.h"

namespace harvel {

struct Impulse;
class Workbook;
class ZelLog;

// An impulse with its identity in the journal: written again (a restore, an Open), it
// keeps it.
struct TakenImpulse {
    Impulse impulse;
    ImpulseOrigin origin;
};

// What the race does with a sheet that is full: the table's file saves it and goes on in a
// new workbook (TableFile).
class FullTable {
public:
    virtual ~FullTable() = default;
    virtual void ContinueInNewWorkbook() = 0;
};

// The race: the workbook of both sheets and where the next impulse goes, the device's
// clock, and the journal of what it took. No widgets, no files: the table's file
// (TableFile) saves it, the recovery (RaceRecovery) answers for crashed runs.
//
// Every impulse is logged before anything else and then placed in arrival order; placing
// is held while a file is read, a full table is saved, or a command says so (Hold), and
// the held impulses follow in order when the last hold ends.
class RaceTable : public QObject {
    Q_OBJECT

public:
    explicit RaceTable(ZelLog& log, QObject* parent = nullptr);
    ~RaceTable() override;

    [[nodiscard]] Workbook& Book() { return *m_book; }
    [[nodiscard]] const Workbook& Book() const { return *m_book; }
    [[nodiscard]] TableState& Table() { return m_table; }
    [[nodiscard]] const TableState& Table() const { return m_table; }
    [[nodiscard]] const Separators& TimeSeparators() const { return m_separators; }
    void SetSeparators(const Separators& separators) { m_separators = separators; }
    void SetFullTable(FullTable* full) { m_full = full; }

    // Every impulse and checkpoint goes into the journal too (none: the debug log alone).
    void UseJournal(std::unique_ptr<RaceJournal> journal);
    [[nodiscard]] RaceJournal* Journal() const { return m_journal.get(); }
    // Links open before the sheets exist: placing waits for EndStartUp.
    void BeginStartUp();
    // The two sheets named, the first 26 columns at the table's width.
    void SetUpSheets(const QString& pairingName, const QString& logName);
    // Placing starts: what came meanwhile goes in now.
    void EndStartUp();
    // The headings of the channel columns, after the table's setup changed.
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
    [[nodiscard]] bool IsEmpty() const;

    // One reading of the device: its impulses go to the journal and the log with one
    // write each, all of them before the first is placed (at the end). Nested: counted.
    void BeginReading();
    void EndReading();
    [[nodiscard]] bool Reading() const { return m_reading > 0; }

    // While placing is held, impulses are logged and queued, not placed; the held ones
    // follow in order when the last hold ends. Hold does it for a scope.
    void HoldPlacing() { ++m_holdPlacement; }
    void ReleasePlacing();
    class Hold {
    public:
        explicit Hold(RaceTable& race) : m_race(race) { m_race.HoldPlacing(); }
        ~Hold() { m_race.ReleasePlacing(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RaceTable& m_race;
    };

    // What a checkpoint says of the table now, with `file` as its file; and into the log
    // and the journal.
    [[nodiscard]] TableCheckpoint Checkpoint(TableCheckpoint::Kind kind, bool fromFile,
                                             const QString& file) const;
    void LogCheckpoint(const TableCheckpoint& checkpoint);
    // A restore's checkpoint: the table holds every impulse logged so far.
    void LogRestoreCheckpoint(bool fromFile, const QString& file);
    // A record of the debug log that the journal holds too.
    void LogRecord(const QString& record);

    // A file's data in place of the table: its rows stay, the race goes on below them (at
    // `state`'s rows and columns when given, never over a row the file holds). Raises
    // when the data cannot be put in place.
    void PutInPlace(const WorkbookData& data);
    void PutInPlace(const WorkbookData& data, const TableState& state);
    // Both sheets emptied, the rows counted afresh.
    void ClearSheets();
    // Impulses written again: logged again with their identities (then, with
    // `queuedToo`, those still waiting), `logged` runs, and they are placed, ahead of
    // anything that waits.
    void PlaceAgain(const std::vector<TakenImpulse>& impulses, bool queuedToo,
                    const std::function<void()>& logged = {});

    // Open's question and dialog hold nothing: impulses taken from KeepForOpen on are
    // placed (and saved) as always, and kept, so that Open places them again below the
    // opened file's rows; DropKeptForOpen when no file is opened.
    void KeepForOpen();
    void DropKeptForOpen();
    // The kept impulses that were placed (the newest may still wait: they follow anyway).
    [[nodiscard]] std::vector<TakenImpulse> TakeKeptForOpen();

signals:
    // An impulse is in both sheets: its log row and its pairing cell.
    void placed(int logRow, int pairingRow, int pairingCol);
    // Not placed (the log has it); said once until acknowledged by the window.
    void placementFailed(const QString& why);
    // A file's data replaced the sheets.
    void opened();

private:
    void PlaceHeldImpulses();
    void LogDeviceClock(int arrival);
    void PlaceOne(const Impulse& impulse);
    void Replace(const WorkbookData& data);
    // The impulse's identity: its own, or `origin` when it is written again.
    ImpulseOrigin LogImpulse(const Impulse& impulse, const ImpulseOrigin* origin = nullptr);

    ZelLog& m_log;
    Workbook* m_book;
    TableState m_table;
    Separators m_separators;
    QString m_pairingName;
    QString m_logName;
    FullTable* m_full = nullptr;

    std::deque<TakenImpulse> m_pending;
    bool m_placing = false;
    int m_holdPlacement = 0;
    int m_reading = 0;
    RaceJournal* m_heldJournal = nullptr;  // the journal BeginReading held
    long long m_receivedCount = 0;
    long long m_placedCount = 0;
    long long m_loggedCount = 0;
    bool m_keepForOpen = false;
    std::vector<TakenImpulse> m_keptForOpen;  // impulse lines written, restored ones again included
    QDateTime m_lastImpulseAt;
    DeviceClock m_clock;
    std::optional<int> m_loggedClock;                   // the offset last written to the log
    static constexpr long long kClockSettledAfter = 5;  // impulses
    int m_loggedClockAt = 0;
    std::unique_ptr<RaceJournal> m_journal;
};

}  // namespace harvel
