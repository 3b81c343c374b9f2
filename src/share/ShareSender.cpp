/*
 * Builds the sender's shared Core (settings, outbox, database, station note) and runs a SendLoop
 * on the worker thread. The loop reports through events that post their signals back to the
 * owner's thread, and reads the station note through a mutex-guarded copy.
 */
#include "share/ShareSender.h"

#include <mutex>

#include "share/SendLoop.h"
#include "share/ShareDatabase.h"

namespace harvel {

using std::chrono::milliseconds;

// Owned through a shared_ptr that the thread's lambda also holds, so the loop's state survives a
// sender destroyed while the thread ends.
struct ShareSender::Core {
    Settings settings;
    std::unique_ptr<ShareOutbox> outbox;
    ShareDatabase database;
    // SetStationNote writes from the owner's thread while the loop reads, so every access takes
    // this lock.
    std::mutex noteMutex;
    StationNote note;
};

ShareSender::ShareSender(Settings settings, std::unique_ptr<ShareOutbox> outbox, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_core(std::make_shared<Core>()),
      m_thread(this) {
    // Registered so ShareStatus can travel in queued signals.
    qRegisterMetaType<ShareStatus>();
    m_core->settings = m_settings;
    m_core->outbox = std::move(outbox);
}

ShareSender::~ShareSender() {
    // Stops the thread first: the events still capture `this`.
    Stop();
}

void ShareSender::SetStationNote(const StationNote& note) {
    std::lock_guard lock(m_core->noteMutex);
    m_core->note = note;
}

void ShareSender::Stop(milliseconds wait) {
    m_thread.Stop(wait);
}

void ShareSender::Start() {
    m_thread.Start([core = m_core, this](const WorkerThread::Worker& worker) {
        // `this` is used only on the owner's thread, by what Post runs there; the loop
        // itself keeps to `core` and `worker`, which outlive the sender if need be.
        core->database.SetWakeDescriptor(worker.WakeDescriptor());
        SendLoop::Events events;
        events.status = [this, &worker](const ShareStatus& status) {
            worker.Post([this, status] {
                // Written only on the owner's thread, so Status() reads it without a lock.
                m_status = status;
                emit statusChanged(status);
            });
        };
        events.confirmed = [this, &worker](const QString& run, qint64 line) {
            worker.Post([this, run, line] { emit confirmed(run, line); });
        };
        events.connected = [this, &worker](const QString& server) {
            worker.Post([this, server] { emit connected(server); });
        };
        events.lost = [this, &worker](const QString& why) {
            worker.Post([this, why] { emit lost(why); });
        };
        events.news = [this, &worker](const QString& line) {
            worker.Post([this, line] { emit news(line); });
        };
        SendLoop loop(core->settings, *core->outbox, core->database, worker, std::move(events),
                      [core] {
                          std::lock_guard lock(core->noteMutex);
                          return core->note;
                      });
        loop.Run();
    });
}

}  // namespace harvel
