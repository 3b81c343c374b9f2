#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "share/ServerClock.h"
#include "share/ShareDatabase.h"
#include "share/ShareSender.h"
#include "share/WorkerThread.h"

namespace harvel {

class ShareOutbox;

// The sender's work on its thread, one round every look: connect when the server is gone,
// make sure of the schema and the name on each new connection, check what the database
// holds of the kept runs (then every few minutes) and send again what it lost, send the
// next batch, note the station. A refusal keeps the connection and waits longer each
// time; a lost link connects anew. What it has to say goes out through `Events`, called
// on this thread.
class SendLoop {
public:
    struct Events {
        std::function<void(const ShareStatus&)> status;
        std::function<void(const QString& run, qint64 line)> confirmed;
        std::function<void(const QString& server)> connected;
        std::function<void(const QString& why)> lost;
        std::function<void(const QString& line)> news;
    };
    // What the station's row says, as it is now.
    using NoteSource = std::function<ShareSender::StationNote()>;

    SendLoop(ShareSender::Settings settings, ShareOutbox& outbox, ShareDatabase& db,
             const WorkerThread::Worker& thread, Events events, NoteSource note);

    // Until the thread is stopped; what is confirmed is saved at the end.
    void Run();

private:
    using Clock = std::chrono::steady_clock;

    void Tell();
    void TellConfirmed(bool now);
    void Lose(const QString& why);
    void Refuse(const QString& why);
    void Accepted();
    void Failed(const QString& why);
    void NoteClashes(const std::vector<ShareDatabase::Clash>& clashes);
    void Look();
    QString NoteStation();
    void MeasureClock();
    void ConnectWhenDue();
    void SetUp();
    void Verify();
    bool Heal();
    bool SendNext();
    // Connected, and not waiting after a refusal.
    [[nodiscard]] bool MayAsk() const;

    ShareSender::Settings m_settings;
    ShareOutbox& m_outbox;
    ShareDatabase& m_db;
    const WorkerThread::Worker& m_thread;
    Events m_events;
    NoteSource m_note;

    ShareStatus m_status;
    ShareStatus m_told;
    Clock::time_point m_toldAt{};
    QString m_confirmedRun;
    qint64 m_confirmedLine = 0;
    Clock::time_point m_confirmedAt{};

    bool m_ready = false;  // this connection has the schema and the name
    std::chrono::milliseconds m_backoff{1000};
    Clock::time_point m_connectAt{};
    std::chrono::milliseconds m_refusalPause = ShareSender::kFirstRefusalPause;
    Clock::time_point m_retryAt{};
    bool m_newSessionAtRetry = false;
    Clock::time_point m_notedAt{};

    std::vector<SeqRange> m_missing;  // what the database lost of the kept runs
    bool m_healFromStart = false;
    bool m_checkAfterHeal = false;
    Clock::time_point m_verifyAt{};
    QString m_raceId;
    std::optional<ClockOffset> m_clock;  // this computer's against the server's
    Clock::time_point m_clockAt{};
    std::optional<std::int64_t> m_toldClockUs;
};

}  // namespace harvel
