#include "share/ShareSender.h"

#include <mutex>

#include "share/ShareDatabase.h"

namespace harvel {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct ShareSender::Core {
    Settings settings;
    std::unique_ptr<ShareOutbox> outbox;
    ShareDatabase database;
    std::mutex noteMutex;
    QString link;
    qint64 impulses = 0;
};

ShareSender::ShareSender(Settings settings, std::unique_ptr<ShareOutbox> outbox, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_core(std::make_shared<Core>()),
      m_thread(this) {
    qRegisterMetaType<ShareStatus>();
    m_core->settings = m_settings;
    m_core->outbox = std::move(outbox);
}

ShareSender::~ShareSender() {
    Stop();
}

void ShareSender::SetStationNote(const QString& link, qint64 impulses) {
    std::lock_guard lock(m_core->noteMutex);
    m_core->link = link;
    m_core->impulses = impulses;
}

void ShareSender::Stop(milliseconds wait) {
    m_thread.Stop(wait);
}

void ShareSender::Start() {
    m_thread.Start([core = m_core, this](const WorkerThread::Worker& worker) {
        // `this` is used only on the owner's thread, by what Post runs there; the loop
        // itself keeps to `core` and `worker`, which outlive the sender if need be.
        const WorkerThread::Worker* thread = &worker;
        ShareDatabase& db = core->database;
        db.SetWakeDescriptor(worker.WakeDescriptor());
        ShareStatus status;
        ShareStatus told;
        steady_clock::time_point toldAt{};
        // Said at once when the link changes; counts at most once a second, so a stream
        // does not wake the window at every batch.
        auto tell = [&] {
            if (status == told) {
                return;
            }
            const bool link = status.connected != told.connected || status.reason != told.reason ||
                              status.unreachableSince != told.unreachableSince;
            if (!link && steady_clock::now() - toldAt < kTellEvery) {
                return;
            }
            told = status;
            toldAt = steady_clock::now();
            thread->Post([this, copy = status] {
                m_status = copy;
                emit statusChanged(copy);
            });
        };
        // Confirmations reach the journal at most once a second too (it needs them only
        // to compact), and the last one before the loop ends.
        QString confirmedRun;
        qint64 confirmedLine = 0;
        steady_clock::time_point confirmedAt{};
        auto tellConfirmed = [&](bool now) {
            if (confirmedRun.isEmpty() ||
                (!now && steady_clock::now() - confirmedAt < kTellEvery)) {
                return;
            }
            thread->Post(
                [this, run = confirmedRun, line = confirmedLine] { emit confirmed(run, line); });
            confirmedRun.clear();
            confirmedAt = steady_clock::now();
        };
        auto lose = [&](const QString& why) {
            const bool wasConnected = status.connected || !status.unreachableSince.isValid();
            status.connected = false;
            if (!status.unreachableSince.isValid()) {
                status.unreachableSince = QDateTime::currentDateTime();
            }
            if (wasConnected || status.reason != why) {
                thread->Post([this, why] { emit lost(why); });
            }
            status.reason = why;
            db.Disconnect();
        };
        // While connected, the batch about to go tells how old the oldest is.
        auto look = [&] {
            const ShareOutbox::Survey survey = core->outbox->Look(!db.Connected());
            status.waiting = survey.waiting;
            if (!db.Connected() || survey.waiting == 0) {
                status.oldestWaiting = survey.oldest;
            }
        };
        milliseconds backoff(1000);
        steady_clock::time_point connectAt{};
        steady_clock::time_point notedAt{};
        while (!thread->Stopping()) {
            if (!db.Connected() && steady_clock::now() >= connectAt) {
                QString why = db.Connect(core->settings.connection);
                if (why.isEmpty()) {
                    why = db.EnsureSchema();
                }
                if (thread->Stopping()) {
                    break;
                }
                if (!why.isEmpty()) {
                    lose(why);
                    connectAt = steady_clock::now() + backoff;
                    backoff = std::min(backoff * 2, milliseconds(5000));
                } else {
                    backoff = milliseconds(1000);
                    status.connected = true;
                    status.unreachableSince = QDateTime();
                    status.reason.clear();
                    notedAt = {};
                    thread->Post([this, server = db.ServerVersion()] { emit connected(server); });
                }
            }
            look();
            bool more = false;
            if (db.Connected() && status.waiting > 0) {
                const ShareOutbox::Batch batch = core->outbox->Next(ShareDatabase::kMostRows);
                if (!batch.Empty()) {
                    if (!batch.impulses.empty()) {
                        status.oldestWaiting = batch.impulses.front().receivedAt;
                    }
                    QString why;
                    const long long added =
                        batch.impulses.empty() ? 0 : db.Send(batch.impulses, &why);
                    if (added < 0) {
                        lose(why);
                        connectAt = steady_clock::now();  // once at once, then backing off
                    } else {
                        core->outbox->Confirm(batch);
                        status.sent += added;
                        if (confirmedRun != batch.source) {
                            tellConfirmed(true);
                        }
                        confirmedRun = batch.source;
                        confirmedLine = batch.lastLine;
                        tellConfirmed(false);
                        status.waiting = std::max<qint64>(
                            0, status.waiting - static_cast<qint64>(batch.impulses.size()));
                        if (status.waiting == 0) {
                            status.oldestWaiting = QDateTime();
                        }
                        // A backlog goes batch after batch; a stream is gathered for a
                        // look's time, a few round trips a second whatever its rate.
                        more = status.waiting > 0 &&
                               batch.impulses.size() >= ShareDatabase::kMostRows / 2;
                    }
                }
            }
            if (db.Connected() && steady_clock::now() - notedAt >= kNoteEvery) {
                QString link;
                qint64 impulses = 0;
                {
                    std::lock_guard lock(core->noteMutex);
                    link = core->link;
                    impulses = core->impulses;
                }
                const QString why = db.NoteStation(core->settings.station, link, impulses);
                if (!why.isEmpty()) {
                    lose(why);
                    connectAt = steady_clock::now();
                }
                notedAt = steady_clock::now();
            }
            tell();
            tellConfirmed(false);
            if (!more && !thread->Sleep(kLookEvery)) {
                break;
            }
        }
        tellConfirmed(true);
        core->outbox->SaveProgress();
        db.Disconnect();
    });
}

}  // namespace harvel
