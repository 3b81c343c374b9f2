#include "race/RaceTable.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "device/Impulse.h"
#include "race/ImpulsePlacement.h"
#include "tools/TimeText.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

// Columns of a new sheet set to the table's width.
constexpr int kTableColumns = 26;

}  // namespace

RaceTable::RaceTable(ZelLog& log, QObject* parent)
    : QObject(parent), m_log(log), m_book(new Workbook(this)) {}

RaceTable::~RaceTable() = default;

void RaceTable::UseJournal(std::unique_ptr<RaceJournal> journal) {
    if (m_heldJournal != nullptr) {
        m_heldJournal->Release();
        m_heldJournal = journal.get();
        if (m_heldJournal != nullptr) {
            m_heldJournal->Hold();
        }
    }
    m_journal = std::move(journal);
    if (m_journal != nullptr) {
        // The debug log's part of this run is found by it at the next start, to fill in
        // what the journal's disk did not take.
        m_log.WriteLine(JournalRunRecord(m_journal->RunName()));
    }
}

void RaceTable::BeginReading() {
    if (m_reading++ == 0) {
        m_log.Hold();
        m_heldJournal = m_journal.get();
        if (m_heldJournal != nullptr) {
            m_heldJournal->Hold();
        }
    }
    ++m_holdPlacement;
}

void RaceTable::EndReading() {
    if (m_reading == 0) {
        return;
    }
    if (--m_reading == 0) {
        // The journal first: a restart restores from it.
        if (m_heldJournal != nullptr) {
            m_heldJournal->Release();
            m_heldJournal = nullptr;
        }
        m_log.Release();
    }
    ReleasePlacing();
}

// --- Start-up and the table's layout -------------------------------------------------

void RaceTable::BeginStartUp() {
    HoldPlacing();
}

void RaceTable::SetUpSheets(const QString& pairingName, const QString& logName) {
    m_pairingName = pairingName;
    m_logName = logName;
    Workbook& book = *m_book;
    book.InsertSheets(2, 1);
    book.set_SheetName(kPairingSheet, pairingName);
    book.set_SheetName(kLogSheet, logName);
    if (book.NumSheets() > 2) {
        book.DeleteSheets(3, book.NumSheets() - 2);
    }
    for (int col = 1; col <= kTableColumns; ++col) {
        book.SetWidthAt(kPairingSheet, col, kTableColumnWidth);
    }
}

void RaceTable::EndStartUp() {
    Workbook& book = *m_book;
    book.SetWidthAt(kLogSheet, kLogTimeColumn, kTableColumnWidth);
    book.SetModified(false);
    ReleasePlacing();
}

void RaceTable::WriteColumnHeaders() {
    harvel::WriteColumnHeaders(*m_book, m_table);
}

void RaceTable::RenameDefaultSheets(const QString& oldPairing, const QString& oldLog,
                                    const QString& pairingName, const QString& logName) {
    Workbook& book = *m_book;
    if (book.SheetName(kPairingSheet) == oldPairing) {
        book.set_SheetName(kPairingSheet, pairingName);
    }
    if (book.NumSheets() >= kLogSheet && book.SheetName(kLogSheet) == oldLog) {
        book.set_SheetName(kLogSheet, logName);
    }
    m_pairingName = pairingName;
    m_logName = logName;
}

bool RaceTable::IsEmpty() const {
    for (int sheet = 1; sheet <= m_book->NumSheets(); ++sheet) {
        if (m_book->LastRow(sheet) > 0) {
            return false;
        }
    }
    return true;
}

// --- Impulses -------------------------------------------------------------------------

void RaceTable::Take(const Impulse& impulse) {
    // The backup of the backup: every impulse in the log before anything else.
    ImpulseOrigin origin = LogImpulse(impulse);
    ++m_receivedCount;
    m_lastImpulseAt = QDateTime::currentDateTimeUtc();
    const int arrival = CurrentTimeTicks();
    m_clock.Note(impulse.Time, arrival);
    LogDeviceClock(arrival);
    if (m_keepForOpen) {
        m_keptForOpen.push_back({impulse, origin});
    }
    m_pending.push_back({impulse, std::move(origin)});
    PlaceHeldImpulses();
}

void RaceTable::LogDeviceClock(int arrival) {
    // Afterwards the log tells when the device's clock was off: the first impulse's
    // difference, the settled one a few impulses later, then a change of half a second or
    // more, at most one line each 10 s.
    const int offset = *m_clock.OffsetTicks();
    const bool settled = m_clock.Notes() == kClockSettledAfter && offset != *m_loggedClock;
    if (m_loggedClock && !settled) {
        const int since = (arrival - m_loggedClockAt + kTicksPerDay) % kTicksPerDay;
        if (std::abs(offset - *m_loggedClock) < kTicksPerSecond / 2 ||
            since < 10 * kTicksPerSecond) {
            return;
        }
    }
    m_loggedClock = offset;
    m_loggedClockAt = arrival;
    m_log.WriteLine(m_clock.Text() + (m_clock.Jumped() ? QStringLiteral(" (jumped)") : QString()));
}

void RaceTable::ReleasePlacing() {
    --m_holdPlacement;
    PlaceHeldImpulses();
}

void RaceTable::PlaceHeldImpulses() {
    // One placing loop at a time: an impulse that arrives while a full table is saved or
    // a file is read waits its turn here, in order.
    if (m_placing || m_holdPlacement > 0) {
        return;
    }
    m_placing = true;
    while (!m_pending.empty() && m_holdPlacement == 0) {
        const Impulse impulse = std::move(m_pending.front().impulse);
        m_pending.pop_front();
        PlaceOne(impulse);
    }
    m_placing = false;
}

void RaceTable::PlaceOne(const Impulse& impulse) {
    try {
        Workbook& book = *m_book;
        if (!ImpulseFits(book, m_table, impulse)) {
            if (m_full == nullptr) {
                throw std::runtime_error("the table is full");
            }
            m_full->ContinueInNewWorkbook();
        }
        PlaceImpulse(book, m_table, impulse, m_separators);
        emit placed(m_table.LastDetectionRow - 1, m_table.DayTimeRow,
                    m_table.EffectiveColumn(impulse.Channel, book.MaxCol()));
    } catch (const std::exception& error) {
        const QString why = QString::fromLocal8Bit(error.what());
        m_log.WriteLine(QStringLiteral("Impulse not placed: ") + why);
        emit placementFailed(why);
    }
    ++m_placedCount;
}

void RaceTable::PlaceAgain(const std::vector<TakenImpulse>& impulses, bool queuedToo,
                           const std::function<void()>& logged) {
    for (const TakenImpulse& taken : impulses) {
        LogImpulse(taken.impulse, &taken.origin);
    }
    if (queuedToo) {
        for (const TakenImpulse& taken : m_pending) {
            LogImpulse(taken.impulse, &taken.origin);
        }
    }
    if (logged) {
        logged();
    }
    for (const TakenImpulse& taken : impulses) {
        PlaceOne(taken.impulse);
    }
}

void RaceTable::ClearSheets() {
    Workbook& book = *m_book;
    for (const int sheet : {kPairingSheet, kLogSheet}) {
        book.ClearAt(sheet, 1, 1, book.MaxRow(), book.MaxCol());
    }
    m_table.ResetCounters();
}

// --- The journal ----------------------------------------------------------------------

ImpulseOrigin RaceTable::LogImpulse(const Impulse& impulse, const ImpulseOrigin* origin) {
    // The backup of the backup: the debug log and the journal, before anything else.
    ++m_loggedCount;
    const std::string line = ImpulseLogLine(impulse);
    m_log.WriteLine(line.c_str());
    if (m_journal != nullptr) {
        return m_journal->AddImpulseLine(line, origin);
    }
    return origin != nullptr ? *origin : ImpulseOrigin{};
}

TableCheckpoint RaceTable::Checkpoint(TableCheckpoint::Kind kind, bool fromFile,
                                      const QString& file) const {
    return {kind, m_placedCount, fromFile, file, m_table};
}

void RaceTable::LogCheckpoint(const TableCheckpoint& checkpoint) {
    m_log.WriteLine(CheckpointLine(checkpoint));
    if (m_journal != nullptr) {
        m_journal->AddCheckpoint(checkpoint);
    }
}

void RaceTable::LogRestoreCheckpoint(bool fromFile, const QString& file) {
    // The journal counts this run's impulses in the order of their lines: the restored
    // ones are logged again right after this, so the table holds every line before it.
    m_placedCount = m_loggedCount;
    LogCheckpoint(Checkpoint(TableCheckpoint::Kind::Restored, fromFile, file));
}

void RaceTable::LogRecord(const QString& record) {
    m_log.WriteLine(record);
    if (m_journal != nullptr) {
        m_journal->AddRecord(record);
    }
}

// --- A file's data --------------------------------------------------------------------

void RaceTable::Replace(const WorkbookData& data) {
    Workbook& book = *m_book;
    const bool modified = book.Modified();
    book.Replace(data);
    if (book.NumSheets() < 2) {
        book.InsertSheets(2, 1);
        book.set_SheetName(kPairingSheet, m_pairingName);
        book.set_SheetName(kLogSheet, m_logName);
    }
    WriteColumnHeaders();
    // Both records go on below the last used row of their sheet, so no stored row is
    // ever written over (a gap inside the data stays a gap).
    m_table.LastDetectionRow = book.LastRow(kLogSheet) + 1;
    m_table.DayTimeRow = book.LastRow(kPairingSheet) + 1;
    book.SetModified(modified);
}

void RaceTable::PutInPlace(const WorkbookData& data) {
    Replace(data);
    emit opened();
}

void RaceTable::PutInPlace(const WorkbookData& data, const TableState& state) {
    Replace(data);
    // The pairing goes on as the checkpoint left it, but rows the file holds beyond what
    // the checkpoint knew are never written over.
    const int logNext = m_table.LastDetectionRow;
    const int pairingLast = m_table.DayTimeRow - 1;
    m_table = state;
    m_table.LastDetectionRow = std::max(state.LastDetectionRow, logNext);
    if (pairingLast > state.DayTimeRow) {
        m_table.DayTimeRow = pairingLast + 1;
    }
    emit opened();
}

void RaceTable::KeepForOpen() {
    m_keepForOpen = true;
    m_keptForOpen.clear();
}

void RaceTable::DropKeptForOpen() {
    m_keepForOpen = false;
    m_keptForOpen.clear();
}

std::vector<TakenImpulse> RaceTable::TakeKeptForOpen() {
    std::vector<TakenImpulse> kept = std::exchange(m_keptForOpen, {});
    m_keepForOpen = false;
    // The newest of them may still be queued, never placed: they follow below the opened
    // rows anyway.
    kept.resize(kept.size() - std::min(kept.size(), m_pending.size()));
    return kept;
}

}  // namespace harvel
