#include "race/RaceRecovery.h"

#include <QFileInfo>
#include <set>
#include <tuple>
#include <utility>

#include "race/CrashedRunRecords.h"
#include "race/ImpulsePlacement.h"
#include "race/TableFile.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

// What identifies an impulse in the log sheet: its number, channel and time text.
using ImpulseKey = std::tuple<QString, QString, QString>;

std::multiset<ImpulseKey> LoggedImpulses(const Workbook& book) {
    std::multiset<ImpulseKey> keys;
    const int last = book.LastRow(kLogSheet);
    for (int row = 1; row <= last; ++row) {
        keys.emplace(book.TextAt(kLogSheet, row, kLogNumberColumn),
                     book.TextAt(kLogSheet, row, kLogChannelColumn),
                     book.TextAt(kLogSheet, row, kLogTimeColumn));
    }
    return keys;
}

}  // namespace

RaceRecovery::RaceRecovery(RaceTable& race, TableFile& file, ZelLog& log)
    : m_race(race), m_file(file), m_log(log) {}

RaceRecovery::~RaceRecovery() = default;

void RaceRecovery::Begin(std::vector<RaceJournal::CrashedRun> crashed) {
    RaceJournal* journal = m_race.Journal();
    for (RaceJournal::CrashedRun& run : crashed) {
        if (!run.unsaved.empty()) {
            m_crashed.push_back(std::move(run));
        } else if (run.base && run.base->fromFile && !run.base->file.isEmpty()) {
            m_continuable = run;  // the newest one wins
        } else if (journal != nullptr) {
            journal->Forget(run.path);  // nothing to offer, nothing to go on in
        }
    }
    if (!m_crashed.empty() && !m_holding) {
        m_holding = true;
        m_race.HoldPlacing();
    }
}

void RaceRecovery::Begin(const QByteArray& previousLog) {
    std::vector<RaceJournal::CrashedRun> crashed;
    if (std::optional<UnsavedImpulses> unsaved = FindUnsavedImpulses(previousLog)) {
        crashed.push_back(
            {QString(), std::move(unsaved->base), std::move(unsaved->impulses), {}, 0});
    }
    Begin(std::move(crashed));
}

const RaceJournal::CrashedRun* RaceRecovery::Current() const {
    return m_crashed.empty() ? nullptr : &m_crashed.front();
}

QString RaceRecovery::Restore() {
    if (m_crashed.empty()) {
        return {};
    }
    const RaceJournal::CrashedRun run = std::move(m_crashed.front());
    m_crashed.pop_front();
    QString failure;
    const std::optional<TableCheckpoint>& base = run.base;
    // The first restore rebuilds the table from its file; a later one adds below.
    const bool rebuild = m_race.IsEmpty();
    std::vector<TakenImpulse> toPlace;
    for (std::size_t i = 0; i < run.unsaved.size(); ++i) {
        toPlace.push_back(
            {run.unsaved[i], i < run.origins.size() ? run.origins[i] : ImpulseOrigin{}});
    }
    if (rebuild && base) {
        m_race.Table() = base->state;
        m_file.UseName(base->file);
    }
    if (rebuild && base && base->fromFile && !base->file.isEmpty()) {
        QString reason;
        if (const auto data = m_file.ReadApart(base->file, reason)) {
            m_race.PutInPlace(*data, base->state);
            // What the file holds already is not placed again.
            std::multiset<ImpulseKey> inFile = LoggedImpulses(m_race.Book());
            std::erase_if(toPlace, [&](const TakenImpulse& taken) {
                const Impulse& impulse = taken.impulse;
                const auto at = inFile.find(
                    {QString::number(impulse.StartNumber), QString::number(impulse.Channel),
                     TableTimeText(impulse.Time, 4, m_race.TimeSeparators())});
                if (at == inFile.end()) {
                    return false;
                }
                inFile.erase(at);
                return true;
            });
        } else {
            // Not a workbook (any more): it is never written over; the race gets a name of
            // its own, which the box tells.
            m_file.UseName(m_file.AutomaticName());
            failure = reason;
        }
    }
    // The restored ones are logged again, then the ones that came during the question
    // (their first lines, before this checkpoint, count as done), all before any of them
    // is placed, so nothing that comes meanwhile gets between.
    m_race.LogRestoreCheckpoint(rebuild && base && base->fromFile && failure.isEmpty(),
                                m_file.FileName());
    m_log.WriteLine(QStringLiteral("Restoring %1 impulses of the previous run (%2 in its file)")
                        .arg(toPlace.size())
                        .arg(run.unsaved.size() - toPlace.size()));
    m_race.PlaceAgain(toPlace, true, [this, &run] { ForgetAnswered(run.path); });
    m_race.Book().SetModified(true);
    m_file.UseName(m_file.FileName());
    Answered();
    return failure;
}

void RaceRecovery::Dismiss() {
    if (m_crashed.empty()) {
        return;
    }
    ForgetAnswered(m_crashed.front().path);
    m_crashed.pop_front();
    Answered();
}

void RaceRecovery::Answered() {
    if (m_crashed.empty() && m_holding) {
        m_holding = false;
        m_race.ReleasePlacing();
    }
}

QString RaceRecovery::ContinueAfterCrash() {
    if (!m_continuable || !m_crashed.empty() || !m_race.IsEmpty() || !m_file.FileName().isEmpty()) {
        return {};
    }
    const RaceJournal::CrashedRun run = std::move(*m_continuable);
    m_continuable.reset();
    // Impulses that come while the file is read go below its rows.
    const RaceTable::Hold hold(m_race);
    QString reason;
    const std::optional<WorkbookData> data = m_file.ReadApart(run.base->file, reason);
    if (m_race.Journal() != nullptr) {
        m_race.Journal()->Forget(run.path);
    }
    if (!data) {
        return {};  // not readable: a new table, the file left alone
    }
    m_race.PutInPlace(*data, run.base->state);
    m_file.UseName(run.base->file);
    m_race.LogCheckpoint(m_race.Checkpoint(TableCheckpoint::Kind::Opened, true, m_file.FileName()));
    m_log.WriteLine(QStringLiteral("Going on in %1 after the program ended unexpectedly")
                        .arg(m_file.FileName()));
    return m_file.FileName();
}

void RaceRecovery::ForgetAnswered(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    // After what the restore logged again: a run that names it holds its impulses, and
    // it is never asked again, also when this run ends before its file is removed.
    m_race.LogRecord(AnsweredRunRecord(QFileInfo(path).completeBaseName()));
    if (m_race.Journal() != nullptr) {
        m_race.Journal()->Forget(path);
    }
}

}  // namespace harvel
