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

ShareSender::ShareSender(Settings settings, std::unique_ptr<ShareOutbox> outbox,
                         QObject* parent)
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
    WorkerThread* thread = &m_thread;
    m_thread.Start([core = m_core, thread, this](int wakeFd) {
        // `this` is used only on the owner's thread, by what Post runs there.
        ShareDatabase& db = core->database;
        db.SetWakeDescriptor(wakeFd);
        ShareStatus status;
        ShareStatus told;
        auto tell = [&] {
            if (status == told) {
                return;
            }
            told = status;
            thread->Post([this, copy = status] {
                m_status = copy;
                emit statusChanged(copy);
            });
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
        auto look = [&] {
            const ShareOutbox::Survey survey = core->outbox->Look();
            status.waiting = survey.waiting;
            status.oldestWaiting = survey.oldest;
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
                    QString why;
                    const long long added =
                        batch.impulses.empty() ? 0 : db.Send(batch.impulses, &why);
                    if (added < 0) {
                        lose(why);
                        connectAt = steady_clock::now();  // once at once, then backing off
                    } else {
                        core->outbox->Confirm(batch);
                        status.sent += added;
                        thread->Post([this, run = batch.source, line = batch.lastLine] {
                            emit confirmed(run, line);
                        });
                        look();
                        more = status.waiting > 0;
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
            if (!more && !thread->Sleep(kLookEvery)) {
                break;
            }
        }
        core->outbox->SaveProgress();
        db.Disconnect();
    });
}

}  // namespace harvel
