#include "race/RaceTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <tuple>
#include <utility>

#include "device/Impulse.h"
#include "platform/ApartWork.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceJournal.h"
#include "race/TableFileNames.h"
#include "settings/SettingsValues.h"
#include "tools/TimeText.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

constexpr int kAutosaveMs = 5000;
// Columns of a new sheet set to the table's width.
constexpr int kTableColumns = 26;
// The log sheet's time column.
constexpr int kLogTimeColumn = 5;

QString ErrorText(const std::exception& error) {
    const QString text = QString::fromLocal8Bit(error.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

}  // namespace

RaceTable::RaceTable(ZelLog& log, std::function<QString()> documentsFolder, QObject* parent)
    : QObject(parent),
      m_log(log),
      m_documentsFolder(std::move(documentsFolder)),
      m_book(new Workbook(this)),
      m_autosaveTimer(new QTimer(this)) {
    m_autosaveTimer->setObjectName(QStringLiteral("AutoSaveTimer"));
    m_autosaveTimer->setInterval(kAutosaveMs);
    connect(m_autosaveTimer, &QTimer::timeout, this, &RaceTable::AutosaveTick);
}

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
    --m_holdPlacement;
    PlaceHeldImpulses();
}

// --- Start-up and the table's layout -------------------------------------------------

void RaceTable::BeginStartUp(std::vector<RaceJournal::CrashedRun> crashed) {
    for (RaceJournal::CrashedRun& run : crashed) {
        if (!run.unsaved.empty()) {
            m_crashed.push_back(std::move(run));
        } else if (run.base && run.base->fromFile && !run.base->file.isEmpty()) {
            m_continuable = run;  // the newest one wins
        } else if (m_journal != nullptr) {
            m_journal->Forget(run.path);  // nothing to offer, nothing to go on in
        }
    }
    if (!m_crashed.empty()) {
        ++m_holdPlacement;  // until the last question is answered
    }
    // Links open before the sheets exist: what they deliver waits for the sheets.
    ++m_holdPlacement;
}

void RaceTable::BeginStartUp(const QByteArray& previousLog) {
    std::vector<RaceJournal::CrashedRun> crashed;
    if (std::optional<UnsavedImpulses> unsaved = FindUnsavedImpulses(previousLog)) {
        crashed.push_back(
            {QString(), std::move(unsaved->base), std::move(unsaved->impulses), {}, 0});
    }
    BeginStartUp(std::move(crashed));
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
    --m_holdPlacement;
    PlaceHeldImpulses();
}

void RaceTable::ReadTableState(TRegTools& store) {
    m_table.ResetCounters();
    for (int n = 0; n < kChannels; ++n) {
        m_table.ChannelColumn[static_cast<std::size_t>(n)] =
            Read(store, settings::ChannelColumn(n));
    }
    WriteColumnHeaders();
    for (int n = 0; n < kChannels; ++n) {
        m_table.ChannelCorrespondingTime[static_cast<std::size_t>(n)] =
            Read(store, settings::ChannelCorrespondingTime(n));
    }
    for (int k = 0; k < kCorrespondingTimes; ++k) {
        m_table.CorrespondingTimeWindow[static_cast<std::size_t>(k)] =
            Read(store, settings::CorrespondingTimeWindow(k));
    }
}

void RaceTable::WriteTableState(TRegTools& store) const {
    for (int n = 0; n < kChannels; ++n) {
        Write(store, settings::ChannelColumn(n),
              m_table.ChannelColumn[static_cast<std::size_t>(n)]);
    }
    for (int n = 0; n < kChannels; ++n) {
        Write(store, settings::ChannelCorrespondingTime(n),
              m_table.ChannelCorrespondingTime[static_cast<std::size_t>(n)]);
    }
    for (int k = 0; k < kCorrespondingTimes; ++k) {
        Write(store, settings::CorrespondingTimeWindow(k),
              m_table.CorrespondingTimeWindow[static_cast<std::size_t>(k)]);
    }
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
    const int arrival = CurrentTimeValue();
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
            ContinueInNewWorkbook();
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

void RaceTable::ClearSheets() {
    Workbook& book = *m_book;
    for (const int sheet : {kPairingSheet, kLogSheet}) {
        book.ClearAt(sheet, 1, 1, book.MaxRow(), book.MaxCol());
    }
    m_table.ResetCounters();
}

void RaceTable::ContinueInNewWorkbook() {
    Workbook& book = *m_book;
    const QString full = m_fileName.isEmpty() ? AutomaticName() : m_fileName;
    const WorkbookData snapshot = book.Snapshot();
    const TableCheckpoint saved{TableCheckpoint::Kind::Saved, m_placedCount, true, full, m_table};
    const std::optional<QString> savedTo = WriteFullTable(snapshot, saved, true);
    if (!savedTo) {
        // Kept in memory and written again at every save; the log has every impulse.
        m_pendingWrites.push_back({full, snapshot, saved});
    }
    // Beside the full table's file, wherever that went, counting on from the first one.
    if (m_continuationBase.isEmpty() || savedTo.value_or(full) != full) {
        m_continuationBase = savedTo.value_or(full);
    }
    // A full table still waiting to be written owns its name as if its file were there.
    QStringList waiting;
    for (const PendingWrite& pending : m_pendingWrites) {
        waiting << pending.path << pending.checkpoint.file;
    }
    const QString next = ContinuationFileName(m_continuationBase, waiting);
    ClearSheets();
    m_fileName = next;
    m_continuedIn = QFileInfo(next).fileName();
    if (m_pendingWrites.empty()) {
        WriteCheckpoint(TableCheckpoint::Kind::Continued, false, m_placedCount);
    }
    m_log.WriteLine(QStringLiteral("Table full: saved to %1, continued in %2")
                        .arg(savedTo.value_or(QStringLiteral("(not yet saved)")), next));
    book.SetModified(true);
    emit fileChanged(m_fileName);
    emit continued(next);
}

// --- Recovery -------------------------------------------------------------------------

const RaceJournal::CrashedRun* RaceTable::Recovery() const {
    return m_crashed.empty() ? nullptr : &m_crashed.front();
}

namespace {

// What identifies an impulse in the log sheet: its number, channel and time text.
using ImpulseKey = std::tuple<QString, QString, QString>;

std::multiset<ImpulseKey> LoggedImpulses(const Workbook& book) {
    std::multiset<ImpulseKey> keys;
    const int last = book.LastRow(kLogSheet);
    for (int row = 1; row <= last; ++row) {
        keys.emplace(book.TextAt(kLogSheet, row, 2), book.TextAt(kLogSheet, row, 3),
                     book.TextAt(kLogSheet, row, 5));
    }
    return keys;
}

}  // namespace

QString RaceTable::RestoreRecovery() {
    if (m_crashed.empty()) {
        return {};
    }
    const RaceJournal::CrashedRun run = std::move(m_crashed.front());
    m_crashed.pop_front();
    QString failure;
    const std::optional<TableCheckpoint>& base = run.base;
    // The first restore rebuilds the table from its file; a later one adds below.
    const bool rebuild = IsEmpty();
    std::vector<Taken> toPlace;
    for (std::size_t i = 0; i < run.unsaved.size(); ++i) {
        toPlace.push_back(
            {run.unsaved[i], i < run.origins.size() ? run.origins[i] : ImpulseOrigin{}});
    }
    if (rebuild && base) {
        m_table = base->state;
        m_fileName = base->file;
    }
    if (rebuild && base && base->fromFile && !base->file.isEmpty()) {
        QString reason;
        if (const auto data = ReadApart(base->file, reason)) {
            PutInPlaceAt(*data, base->state);
            emit opened();
            // What the file holds already is not placed again.
            std::multiset<ImpulseKey> inFile = LoggedImpulses(*m_book);
            std::erase_if(toPlace, [&](const Taken& taken) {
                const Impulse& impulse = taken.impulse;
                const auto at = inFile.find({QString::number(impulse.StartNumber),
                                             QString::number(impulse.Channel),
                                             TableTimeText(impulse.Time, 4, m_separators)});
                if (at == inFile.end()) {
                    return false;
                }
                inFile.erase(at);
                return true;
            });
        } else {
            // Not a workbook (any more): it is never written over; the race gets a name of
            // its own, which the box tells.
            m_fileName = AutomaticName();
            failure = reason;
        }
    }
    // The journal counts this run's impulses in the order of their lines, and they are
    // placed in that order: the restored ones are logged again, then the ones that came
    // during the question (their first lines, before this checkpoint, count as done),
    // all before any of them is placed, so nothing that comes meanwhile gets between.
    m_placedCount = m_loggedCount;
    WriteCheckpoint(TableCheckpoint::Kind::Restored,
                    rebuild && base && base->fromFile && failure.isEmpty(), m_placedCount);
    m_log.WriteLine(QStringLiteral("Restoring %1 impulses of the previous run (%2 in its file)")
                        .arg(toPlace.size())
                        .arg(run.unsaved.size() - toPlace.size()));
    for (const Taken& taken : toPlace) {
        LogImpulse(taken.impulse, &taken.origin);
    }
    for (const Taken& taken : m_pending) {
        LogImpulse(taken.impulse, &taken.origin);
    }
    ForgetAnswered(run.path);
    for (const Taken& taken : toPlace) {
        PlaceOne(taken.impulse);
    }
    m_book->SetModified(true);
    emit fileChanged(m_fileName);
    if (m_crashed.empty()) {
        --m_holdPlacement;  // held since start-up
        PlaceHeldImpulses();
    }
    return failure;
}

void RaceTable::DismissRecovery() {
    if (m_crashed.empty()) {
        return;
    }
    ForgetAnswered(m_crashed.front().path);
    m_crashed.pop_front();
    if (m_crashed.empty()) {
        --m_holdPlacement;  // held since start-up
        PlaceHeldImpulses();
    }
}

QString RaceTable::ContinueAfterCrash() {
    if (!m_continuable || !m_crashed.empty() || !IsEmpty() || !m_fileName.isEmpty()) {
        return {};
    }
    const RaceJournal::CrashedRun run = std::move(*m_continuable);
    m_continuable.reset();
    // Impulses that come while the file is read go below its rows.
    const Hold hold(*this);
    QString reason;
    const std::optional<WorkbookData> data = ReadApart(run.base->file, reason);
    if (m_journal != nullptr) {
        m_journal->Forget(run.path);
    }
    if (!data) {
        return {};  // not readable: a new table, the file left alone
    }
    PutInPlaceAt(*data, run.base->state);
    m_fileName = run.base->file;
    emit opened();
    WriteCheckpoint(TableCheckpoint::Kind::Opened, true, m_placedCount);
    m_log.WriteLine(
        QStringLiteral("Going on in %1 after the program ended unexpectedly").arg(m_fileName));
    emit fileChanged(m_fileName);
    return m_fileName;
}

void RaceTable::PutInPlaceAt(const WorkbookData& data, const TableState& state) {
    PutInPlace(data);
    // The pairing goes on as the checkpoint left it, but rows the file holds beyond what
    // the checkpoint knew are never written over.
    const int logNext = m_table.LastDetectionRow;
    const int pairingLast = m_table.DayTimeRow - 1;
    m_table = state;
    m_table.LastDetectionRow = std::max(state.LastDetectionRow, logNext);
    if (pairingLast > state.DayTimeRow) {
        m_table.DayTimeRow = pairingLast + 1;
    }
}

// --- Files ----------------------------------------------------------------------------

void RaceTable::SetFileName(const QString& path) {
    m_fileName = path;
    m_continuedIn.clear();
    m_continuationBase.clear();
    emit fileChanged(m_fileName);
}

QString RaceTable::AutomaticName() const {
    QString folder = m_documentsFolder ? m_documentsFolder() : QString();
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    QDir().mkpath(folder);
    return AutomaticFileName(folder, QDateTime::currentDateTime());
}

std::size_t RaceTable::KeptForNextSave() {
    const std::lock_guard<std::mutex> inUse(m_keptInUse);
    return m_kept ? m_kept->Footprint() : 0;
}

void RaceTable::WriteSnapshot(const WorkbookData& snapshot, const QString& path, bool kept) {
    RunApart([this, &snapshot, &path, kept] {
        std::unique_lock<std::mutex> inUse(m_keptInUse, std::try_to_lock);
        if (kept && inUse.owns_lock()) {
            if (!m_kept) {
                m_kept = std::make_unique<KeptWorkbook>();
            }
            WriteXls(snapshot, path, m_kept.get());
        } else {
            WriteXls(snapshot, path);
        }
    });
}

void RaceTable::WriteCheckpoint(TableCheckpoint::Kind kind, bool fromFile, long long impulses) {
    LogCheckpoint({kind, impulses, fromFile, m_fileName, m_table});
}

void RaceTable::ForgetAnswered(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    // After what the restore logged again: a run that names it holds its impulses, and
    // it is never asked again, also when this run ends before its file is removed.
    const QString record = AnsweredRunRecord(QFileInfo(path).completeBaseName());
    m_log.WriteLine(record);
    if (m_journal != nullptr) {
        m_journal->AddRecord(record);
        m_journal->Forget(path);
    }
}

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

void RaceTable::LogCheckpoint(const TableCheckpoint& checkpoint) {
    m_log.WriteLine(CheckpointLine(checkpoint));
    if (m_journal != nullptr) {
        m_journal->AddCheckpoint(checkpoint);
    }
}

void RaceTable::WriteWorkbook(const QString& path) {
    RetryPendingWrites();
    Workbook& book = *m_book;
    const quint64 changesBefore = book.ChangeCount();
    const WorkbookData snapshot = book.Snapshot();
    const TableCheckpoint checkpoint{TableCheckpoint::Kind::Saved, m_placedCount, true, path,
                                     m_table};
    WriteSnapshot(snapshot, path, true);
    // Whatever changed while the file was written is not in it: keep it marked.
    if (book.ChangeCount() == changesBefore) {
        book.SetModified(false);
    }
    LogCheckpoint(checkpoint);
    m_lastSave = QDateTime::currentDateTime();
    emit saved(path);
}

void RaceTable::RetryPendingWrites() {
    // Never in the way of the save that called: what still fails waits for the next one.
    std::vector<PendingWrite> still;
    for (PendingWrite& pending : m_pendingWrites) {
        if (!WriteFullTable(pending.data, pending.checkpoint, false)) {
            still.push_back(std::move(pending));
        }
    }
    m_pendingWrites = std::move(still);
}

std::optional<QString> RaceTable::WriteFullTable(const WorkbookData& snapshot,
                                                 TableCheckpoint checkpoint, bool tellUser) {
    // One write of a file at a time: an autosave that comes while the full table is
    // written waits for the next tick instead of writing the same file beside it.
    const bool wasSaving = std::exchange(m_saving, true);
    const auto restore = qScopeGuard([this, wasSaving] { m_saving = wasSaving; });
    QString reason;
    try {
        WriteSnapshot(snapshot, checkpoint.file);
    } catch (const std::exception& error) {
        reason = ErrorText(error);
        // Its own folder refused it: the documents folder takes it under a name of its own.
        const QString elsewhere = AutomaticName();
        m_log.WriteLine(QStringLiteral("Could not save %1: %2; trying %3")
                            .arg(checkpoint.file, reason, elsewhere));
        try {
            WriteSnapshot(snapshot, elsewhere);
            checkpoint.file = elsewhere;
            reason.clear();
        } catch (const std::exception&) {
        }
    }
    if (!reason.isEmpty()) {
        if (tellUser) {
            // After the placing that found the table full: the box may stay up a while.
            const QString path = checkpoint.file;
            QTimer::singleShot(0, this, [this, path, reason] {
                NoteSaveFailure(path, reason);
                emit saveFailed(path, reason);
            });
        }
        return std::nullopt;
    }
    LogCheckpoint(checkpoint);
    m_lastSave = QDateTime::currentDateTime();
    return checkpoint.file;
}

bool RaceTable::SaveTo(const QString& path, QString* failure) {
    if (m_saving) {
        return true;  // the running save writes the table; what changes after it stays marked
    }
    QString reason;
    {
        // Nothing is placed while the file is written: a table that filled up meanwhile
        // would write the same file from another snapshot. What comes waits and follows
        // at once, before any box about the save.
        const Hold hold(*this);
        m_saving = true;
        try {
            WriteWorkbook(path);
            if (!QFileInfo::exists(path)) {
                reason = QStringLiteral("the file is missing after writing");
            }
        } catch (const std::exception& error) {
            reason = ErrorText(error);
        }
        m_saving = false;
    }
    if (reason.isEmpty()) {
        return true;
    }
    m_book->SetModified(true);
    NoteSaveFailure(path, reason);
    if (failure != nullptr) {
        *failure = reason;
    } else {
        emit saveFailed(path, reason);
    }
    return false;
}

bool RaceTable::SaveAs(const QString& path, QString* reason) {
    SetFileName(path);
    return SaveTo(m_fileName, reason);
}

void RaceTable::NoteSaveFailure(const QString& path, const QString& reason) {
    m_log.WriteLine(QStringLiteral("Could not save %1: %2").arg(path, reason));
    SetAutosave(false);
}

void RaceTable::SetAutosave(bool on) {
    if (on) {
        m_autosaveTimer->start();
    } else {
        m_autosaveTimer->stop();
    }
    if (m_autosave != on) {
        m_autosave = on;
        emit autosaveChanged(on);
    }
}

void RaceTable::AutosaveTick() {
    if (!m_book->Modified() || m_saving) {
        return;
    }
    m_autosaveTimer->stop();
    if (m_fileName.isEmpty()) {
        emit fileNameWanted();
        // No name given: the race is kept all the same, under a name of its own.
        if (m_fileName.isEmpty()) {
            m_fileName = AutomaticName();
            m_log.WriteLine(QStringLiteral("Table saved under an automatic name: ") + m_fileName);
            emit fileChanged(m_fileName);
            SaveTo(m_fileName);
        }
    } else {
        SaveTo(m_fileName);
    }
    if (m_autosave) {
        m_autosaveTimer->start();
    }
}

std::optional<WorkbookData> RaceTable::ReadApart(const QString& path, QString& reason) {
    emit readingStarted(path);
    std::optional<WorkbookData> data;
    int fileType = kFileTypeUnreadable;
    try {
        WorkbookData read;
        RunApart([&read, &path, &fileType] { read = ReadXls(path, &fileType); });
        if (fileType != kFileTypeUnreadable) {
            data = std::move(read);
        } else {
            reason = QStringLiteral("not a readable workbook");
        }
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    }
    emit readingEnded();
    return data;
}

void RaceTable::PutInPlace(const WorkbookData& data) {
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

void RaceTable::KeepForOpen() {
    m_keepForOpen = true;
    m_keptForOpen.clear();
}

void RaceTable::DropKeptForOpen() {
    m_keepForOpen = false;
    m_keptForOpen.clear();
}

void RaceTable::Open(const QString& path, const WorkbookData& data) {
    const std::vector<Taken> kept = std::exchange(m_keptForOpen, {});
    m_keepForOpen = false;
    // The newest of them may still be queued, never placed: they follow below the opened
    // rows anyway.
    const std::size_t placed = kept.size() - std::min(kept.size(), m_pending.size());
    const std::vector<Taken> again(kept.begin(), kept.begin() + static_cast<long>(placed));
    QString failure;
    try {
        PutInPlace(data);
        emit opened();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    m_fileName = path;
    m_continuedIn.clear();
    m_continuationBase.clear();
    WriteCheckpoint(TableCheckpoint::Kind::Opened, true, m_placedCount);
    // Placed in the table the file replaced: logged again after the checkpoint, so a crash
    // before the next save restores them into this file, and placed below its rows.
    for (const Taken& taken : again) {
        LogImpulse(taken.impulse, &taken.origin);
    }
    for (const Taken& taken : again) {
        PlaceOne(taken.impulse);
    }
    emit fileChanged(m_fileName);
    if (!failure.isEmpty()) {
        throw std::runtime_error(failure.toStdString());
    }
}

bool RaceTable::ClearKeepingCopy(QString& failedPath, QString& reason) {
    // What comes while the race is saved and copied is in neither file: it goes into the
    // cleared table (or into the table as it is, when the race could not be kept).
    const Hold hold(*this);
    // The race is kept: saved to its file, and that file copied beside it.
    if (!IsEmpty()) {
        if (m_fileName.isEmpty()) {
            m_fileName = AutomaticName();
            emit fileChanged(m_fileName);
        }
        if ((m_book->Modified() || !QFileInfo::exists(m_fileName)) &&
            !SaveTo(m_fileName, &reason)) {
            failedPath = m_fileName;
            return false;
        }
        const QString copy = ClearedCopyName(m_fileName, QDateTime::currentDateTime());
        if (!QFile::copy(m_fileName, copy)) {
            reason = QStringLiteral("the copy of %1 could not be made").arg(m_fileName);
            NoteSaveFailure(copy, reason);
            failedPath = copy;
            return false;
        }
        m_log.WriteLine(QStringLiteral("Table cleared; kept as ") + copy);
    }
    ClearSheets();
    m_continuedIn.clear();
    m_continuationBase.clear();
    WriteCheckpoint(TableCheckpoint::Kind::Cleared, false, m_placedCount);
    emit cleared();
    return true;
}

}  // namespace harvel
