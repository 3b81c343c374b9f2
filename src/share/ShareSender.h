#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "share/ShareOutbox.h"
#include "share/WorkerThread.h"

namespace harvel {

// How the shared race stands, as the sender last saw it.
struct ShareStatus {
    bool connected = false;
    qint64 waiting = 0;          // impulses the database has not confirmed
    QDateTime oldestWaiting;     // when the oldest of them came (invalid: none)
    QDateTime unreachableSince;  // invalid while the database answers
    QDateTime refusedSince;      // invalid while the server takes what is sent
    QString reason;              // why it does not
    qint64 sent = 0;             // rows the database added since the start
    // This connection has checked what the database holds of the kept runs: until then
    // nothing is claimed as sent.
    bool verified = false;
    qint64 missing = 0;  // kept impulses the database lost, being sent again
    qint64 healed = 0;   // of those, rows the database added since the start
    // Impulses whose identity the database held with other content (kept in
    // harvel.clashes) since the start.
    qint64 clashes = 0;
    // Other installations that speak under the same station name.
    int otherInstallations = 0;
    // Why sharing did not start (a setting to mend); nothing is sent until it is.
    QString notStarted;

    // More than `limit` behind: the oldest unconfirmed impulse came longer ago.
    [[nodiscard]] bool Behind(const QDateTime& now, std::chrono::seconds limit) const {
        return oldestWaiting.isValid() && oldestWaiting.secsTo(now) > limit.count();
    }
    friend bool operator==(const ShareStatus&, const ShareStatus&) = default;
};

// Sends what the outbox holds to the shared race's database, on a thread of its own:
// batches of the oldest unconfirmed impulses, one round trip each, the station's row
// every few seconds, and a new connection (1 s, then up to every 5 s) whenever the
// server is gone. On every connection and every few minutes it asks the database what it
// holds of the kept runs and sends again what it lost. A statement the server refuses
// keeps the connection and is tried again after a pause that grows from 1 s to 30 s.
// Nobody waits for it: its news comes as queued signals.
class ShareSender : public QObject {
    Q_OBJECT

public:
    struct Settings {
        QString connection;
        QString station;
        QString installation;  // this computer's Harvel, apart from its name
    };
    static constexpr std::chrono::milliseconds kLookEvery{500};
    static constexpr std::chrono::milliseconds kTellEvery{1000};
    static constexpr std::chrono::seconds kNoteEvery{3};
    static constexpr std::chrono::seconds kVerifyEvery{120};
    // The computer's clock against the server's: the shortest of this many round trips,
    // again every minute (and on every new connection: it may be another server).
    static constexpr int kClockSamples = 8;
    static constexpr std::chrono::seconds kClockEvery{60};
    static constexpr std::chrono::milliseconds kFirstRefusalPause{1000};
    static constexpr std::chrono::milliseconds kLongestRefusalPause{30000};

    ShareSender(Settings settings, std::unique_ptr<ShareOutbox> outbox, QObject* parent = nullptr);
    ~ShareSender() override;
    ShareSender(const ShareSender&) = delete;
    ShareSender& operator=(const ShareSender&) = delete;

    void Start();
    // Waits at most `wait` for the thread (a server call in progress is given up at once;
    // a name lookup that cannot be woken is left to end by itself, the window never waits
    // for it).
    void Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(500));
    // What the station's row says of it.
    struct StationNote {
        QString link;
        qint64 impulses = 0;  // received in this run
        // Its device's clock minus this computer's (none before an impulse), and how far
        // off that may be (the line's way from the device to the program).
        std::optional<double> deviceMinusComputerMs;
        int deviceErrorMs = 0;
    };
    void SetStationNote(const StationNote& note);
    [[nodiscard]] const ShareStatus& Status() const { return m_status; }

signals:
    void statusChanged(const harvel::ShareStatus& status);
    // The database holds the lines of `run` up to `line`.
    void confirmed(const QString& run, qint64 line);
    void connected(const QString& server);
    void lost(const QString& reason);
    // A line for the debug log: a refusal, a database met for the first time, impulses
    // sent again, a clash.
    void news(const QString& line);

private:
    struct Core;
    Settings m_settings;
    std::shared_ptr<Core> m_core;
    WorkerThread m_thread;
    ShareStatus m_status;
};

}  // namespace harvel

Q_DECLARE_METATYPE(harvel::ShareStatus)
