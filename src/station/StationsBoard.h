#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

#include "share/ShareDatabase.h"

namespace harvel {

class StationsWatch;

// Options › Stations without its window: every station of the shared race as race control
// reads it, with its device's clock against the office's (the database server's), its
// link, its impulses, its newest and how long ago it spoke. The texts are worded when
// asked, so the ages keep counting between reads (and while the database cannot be read)
// and a new language shows at once. The server is asked only while somebody looks.
class StationsBoard : public QObject {
    Q_OBJECT

public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A device's clock this far from the office's is shown in red: the station's own panel
    // calls a device within a tenth of a second "matching".
    static constexpr int kMatchMs = 100;
    // Stations that spoke longer ago than this are left out of the spread (yesterday's).
    static constexpr double kSpreadStationsSeconds = 600;
    static constexpr double kSeenLateSeconds = 10;

    struct Line {
        QString station;
        QString link;
        QString clock;        // "device +0.003 s", "device 3.0 s behind"
        QString clockDetail;  // what it is known to, and the computer's clock
        QString impulses;
        QString newest;
        QString seen;
        bool stationWarns = false;  // two computers under one name
        bool clockWarns = false;
        bool seenWarns = false;
    };
    struct Spread {
        QString text;  // "" with fewer than two devices measured
        bool warns = false;
    };

    explicit StationsBoard(QObject* parent = nullptr);
    ~StationsBoard() override;
    StationsBoard(const StationsBoard&) = delete;
    StationsBoard& operator=(const StationsBoard&) = delete;

    // Where the stations are read: sharing's connection, or nothing while sharing is off.
    void SetSharing(bool enabled, const QString& connection);
    // Somebody looks (the list is shown): the watch runs; otherwise it stops.
    void Watch(bool on);
    [[nodiscard]] bool Watching() const { return m_watch != nullptr; }

    // What the watch read at `at`, and why it cannot read ("" once it can); the watch's
    // own signals come here.
    void TakeRows(const std::vector<StationRow>& rows, TimePoint at);
    void TakeProblem(const QString& why);

    // Above the list: sharing not set up, or why the database cannot be read (in short;
    // Problem() has it whole).
    [[nodiscard]] QString Notice() const;
    [[nodiscard]] const QString& Problem() const { return m_problem; }
    [[nodiscard]] bool SetUp() const { return m_enabled; }
    [[nodiscard]] bool Reachable() const { return m_problem.isEmpty(); }
    [[nodiscard]] std::vector<Line> Lines(TimePoint now) const;
    // How far apart the devices of the race are, in red when more than the measurement
    // can tell apart from none: the two outermost devices' errors added (their clocks
    // differ for sure only when the ranges they may be in do not overlap).
    [[nodiscard]] Spread DeviceSpread(TimePoint now) const;

signals:
    void changed();

private:
    // A new watch for the sharing set now, when somebody looks.
    void Restart(bool watch);

    bool m_enabled = false;
    QString m_connection;
    std::unique_ptr<StationsWatch> m_watch;
    std::vector<StationRow> m_rows;
    TimePoint m_readAt{};
    QString m_problem;
};

// "device +0.003 s" within a second of the office's clock, "device 3.0 s behind" (in
// minutes or hours when larger) beyond.
[[nodiscard]] QString DeviceOffsetText(int deviceMinusServerMs);

}  // namespace harvel
