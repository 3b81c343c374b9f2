/*
 * Keeps the latest station rows read by a StationsWatch and turns them into display lines and a
 * clock spread when asked. SetSharing and Watch decide whether a watch exists. Restart builds the
 * watch and routes its stationsRead and problem signals into TakeRows and TakeProblem; each stores
 * what it gets and emits changed. Lines and DeviceSpread word everything at call time and add the
 * steady-clock time since the last read to the ages the server reported, so ages keep growing
 * between reads.
 */
#include "station/StationsBoard.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "race/ImpulsePlacement.h"
#include "share/StationsWatch.h"
#include "station/RaceSharing.h"
#include "tools/Separators.h"
#include "translation/Tr.h"

namespace harvel {
namespace {

// The age is cut to whole seconds, and a negative age counts as 0. Under 120 it shows seconds,
// under 7200 whole minutes, and above that whole hours: 119.9 gives "119 s ago", 150 gives "2 min
// ago", 7300 gives "2 h ago".
QString Ago(double seconds) {
    const qint64 whole = std::max<qint64>(0, static_cast<qint64>(seconds));
    if (whole < 120) {
        return Tr("%1 s ago").arg(whole);
    }
    return whole < 7200 ? Tr("%1 min ago").arg(whole / 60) : Tr("%1 h ago").arg(whole / 3600);
}

// Milliseconds as seconds with three decimals: 1500 gives "1.500". Callers pass magnitudes and add
// any sign themselves.
QString Seconds(int ms) {
    return QString::number(ms / 1000.0, 'f', 3);
}

// What the station noted of its link, in the reader's words.
QString LinkText(const QString& note) {
    if (note == QLatin1String("none")) {
        return Tr("no device");
    }
    // chopped(5) removes exactly " lost", and the rest goes into the translated text: "serial
    // lost" gives "serial" in Tr("%1 lost"). Any other note passes through unchanged.
    if (note.endsWith(QLatin1String(" lost"))) {
        return Tr("%1 lost").arg(note.chopped(5));
    }
    return note;
}

// Never negative, so a `now` earlier than the read adds nothing to any age.
double Elapsed(StationsBoard::TimePoint from, StationsBoard::TimePoint to) {
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

}  // namespace

QString DeviceOffsetText(int deviceMinusServerMs) {
    const int size = std::abs(deviceMinusServerMs);
    // Under a second the signed offset keeps millisecond precision: -3 gives "device -0.003 s".
    if (size < 1000) {
        return Tr("device %1 s")
            .arg((deviceMinusServerMs < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                 Seconds(size));
    }
    const double seconds = size / 1000.0;
    // Beyond a second the size is given with one decimal, using the same 120 s and 7200 s limits
    // as Ago: 3000 gives "3.0 s" and 150000 gives "2.5 min". The sign only chooses between behind
    // and ahead.
    const QString amount = seconds < 120    ? QStringLiteral("%1 s").arg(seconds, 0, 'f', 1)
                           : seconds < 7200 ? QStringLiteral("%1 min").arg(seconds / 60, 0, 'f', 1)
                                            : QStringLiteral("%1 h").arg(seconds / 3600, 0, 'f', 1);
    return Tr(deviceMinusServerMs < 0 ? "device %1 behind" : "device %1 ahead").arg(amount);
}

StationsBoard::StationsBoard(QObject* parent) : QObject(parent) {}

StationsBoard::~StationsBoard() = default;

void StationsBoard::SetSharing(bool enabled, const QString& connection) {
    // Unchanged settings return early, so a running watch and its rows survive repeated calls.
    if (enabled == m_enabled && connection == m_connection) {
        return;
    }
    m_enabled = enabled;
    m_connection = connection;
    // Rows and problem belong to the old connection and are dropped. Restart(Watching()) makes a
    // new watch only if one was running.
    m_rows.clear();
    m_problem.clear();
    Restart(Watching());
    emit changed();
}

void StationsBoard::Watch(bool on) {
    // Asking for the state already in force does nothing, so a running watch is never restarted by
    // this; without sharing it cannot be turned on.
    if (on == Watching() || (on && !m_enabled)) {
        return;
    }
    if (on) {
        Restart(true);
    } else {
        m_watch.reset();  // nothing is asked of the server while nobody looks
    }
}

void StationsBoard::Restart(bool watch) {
    // The old watch is destroyed first, which ends its signal connections before any new one
    // exists. Without sharing or a looker, no watch is made.
    m_watch.reset();
    if (!watch || !m_enabled) {
        return;
    }
    m_watch = std::make_unique<StationsWatch>(m_connection);
    // Each read is stamped with its arrival on the steady clock, the base from which Lines and
    // DeviceSpread count ages.
    connect(m_watch.get(), &StationsWatch::stationsRead, this,
            [this](const std::vector<StationRow>& rows) {
                TakeRows(rows, std::chrono::steady_clock::now());
            });
    connect(m_watch.get(), &StationsWatch::problem, this, &StationsBoard::TakeProblem);
    // The connections are made before Start, so anything it emits is received.
    m_watch->Start();
}

void StationsBoard::TakeRows(const std::vector<StationRow>& rows, TimePoint at) {
    // m_problem is left alone here: only TakeProblem changes it, and an empty `why` marks the
    // database readable again.
    m_rows = rows;
    m_readAt = at;
    emit changed();
}

void StationsBoard::TakeProblem(const QString& why) {
    m_problem = why;
    emit changed();
}

// Without sharing, the set-up hint wins over any problem.
QString StationsBoard::Notice() const {
    if (!m_enabled) {
        return Tr("Sharing is not set up: Options › Share…");
    }
    return m_problem.isEmpty() ? QString()
                               : Tr("The database cannot be read: %1").arg(ShortReason(m_problem));
}

std::vector<StationsBoard::Line> StationsBoard::Lines(TimePoint now) const {
    std::vector<Line> lines;
    if (!m_enabled) {
        return lines;
    }
    // `since` is added to every age the server reported, so a line built 5 s after a read shows
    // each station 5 s older.
    const double since = Elapsed(m_readAt, now);
    const Separators separators = SystemSeparators();
    for (const StationRow& row : m_rows) {
        Line line;
        line.stationWarns = row.installations > 1;
        // Two computers under one name: their impulses mix under it.
        line.station = line.stationWarns
                           ? Tr("%1 (%2 computers!)").arg(row.station).arg(row.installations)
                           : row.station;
        line.link = LinkText(row.link);
        // Red when the offset is beyond kMatchMs plus its own error: 150 ms known to ±60 ms stays
        // plain (150 ≤ 160), while 170 ms turns red.
        if (row.deviceOffsetMs) {
            line.clock = DeviceOffsetText(*row.deviceOffsetMs);
            line.clockWarns =
                std::abs(*row.deviceOffsetMs) > kMatchMs + row.offsetErrorMs.value_or(0);
        } else {
            // No device offset but a measured computer offset means the clock was measured and no
            // device impulse has come yet.
            line.clock =
                row.computerOffsetMs ? Tr("device: no impulse yet") : Tr("clock not measured yet");
        }
        if (row.offsetErrorMs && row.computerOffsetMs) {
            line.clockDetail =
                Tr("known to ±%1 s; the computer's clock %2 s against the office's")
                    .arg(Seconds(*row.offsetErrorMs))
                    .arg((*row.computerOffsetMs < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                         Seconds(std::abs(*row.computerOffsetMs)));
        }
        // The impulse count is grouped by the user's locale, for example 12,345 in English.
        line.impulses = QLocale().toString(row.rows);
        // With a computer clock 5000 ms ahead, a row stamped 12:00:05 shows 12:00:00 in office
        // time.
        if (row.lastReceivedAt.isValid()) {
            line.newest = Tr("No. %1, channel %2, %3 (at %4, %5)")
                              .arg(row.lastNumber)
                              .arg(row.lastChannel)
                              .arg(TableTimeText(row.lastDeviceTime, 4, separators))
                              // Stamped by the station's computer: told by the office's clock.
                              .arg(row.lastReceivedAt.addMSecs(-row.computerOffsetMs.value_or(0))
                                       .toLocalTime()
                                       .toString(QStringLiteral("HH:mm:ss")))
                              .arg(Ago(row.secondsSinceNewest + since));
        } else {
            line.newest = Tr("none yet");
        }
        // While the database cannot be read, the age can only grow, so the line says so and is
        // always flagged.
        const double seen = row.secondsSinceSeen + since;
        const QString when = row.lastSeen.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        line.seen = m_problem.isEmpty()
                        ? QStringLiteral("%1, %2").arg(when, Ago(seen))
                        : Tr("%1, %2 – database not reachable").arg(when, Ago(seen));
        line.seenWarns = seen > kSeenLateSeconds || !m_problem.isEmpty();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Only stations with a measured device offset that spoke within kSpreadStationsSeconds count; the
// time since the read is added to their age.
StationsBoard::Spread StationsBoard::DeviceSpread(TimePoint now) const {
    const double since = Elapsed(m_readAt, now);
    const StationRow* low = nullptr;
    const StationRow* high = nullptr;
    for (const StationRow& row : m_rows) {
        if (!row.deviceOffsetMs || row.secondsSinceSeen + since > kSpreadStationsSeconds) {
            continue;
        }
        if (low == nullptr || *row.deviceOffsetMs < *low->deviceOffsetMs) {
            low = &row;
        }
        if (high == nullptr || *row.deviceOffsetMs > *high->deviceOffsetMs) {
            high = &row;
        }
    }
    Spread spread;
    // No text appears when a single row is both extremes. That happens with a single station, and
    // also when all offsets are equal, because the strict comparisons keep the first row as both
    // low and high.
    if (!m_enabled || low == nullptr || low == high) {
        return spread;
    }
    // Offsets +40 and -30 ms with errors 20 and 25 are 70 ms apart, above a bound of 45, so the
    // text warns. With errors 40 and 35 the bound is 75, and the text does not warn.
    const int apart = *high->deviceOffsetMs - *low->deviceOffsetMs;
    const int bound = high->offsetErrorMs.value_or(0) + low->offsetErrorMs.value_or(0);
    spread.warns = apart > bound;
    // The multi-argument arg() fills %1 to %4 by number, not by place, so the plain wording can
    // name the bound before the stations.
    spread.text =
        Tr(spread.warns ? "The devices' clocks are %1 s apart (%2 and %3): more than the %4 s "
                          "the measurement can tell"
                        : "The devices' clocks are %1 s apart, within the %4 s the "
                          "measurement can tell (%2 and %3)")
            .arg(Seconds(apart), high->station, low->station, Seconds(bound));
    return spread;
}

}  // namespace harvel
