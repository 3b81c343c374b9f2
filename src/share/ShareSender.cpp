#include "share/ShareSender.h"

#include <QStringList>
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
                              status.unreachableSince != told.unreachableSince ||
                              status.refusedSince != told.refusedSince ||
                              status.verified != told.verified ||
                              status.clashes != told.clashes ||
                              status.otherInstallations != told.otherInstallations;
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
        auto say = [&](const QString& line) { thread->Post([this, line] { emit news(line); }); };
        // A new connection makes the schema ready, claims the name and checks the kept runs
        // before anything is claimed as sent.
        bool ready = false;
        auto lose = [&](const QString& why) {
            const bool wasConnected = status.connected || !status.unreachableSince.isValid();
            status.connected = false;
            status.verified = false;
            ready = false;
            if (!status.unreachableSince.isValid()) {
                status.unreachableSince = QDateTime::currentDateTime();
            }
            if (wasConnected || status.reason != why) {
                thread->Post([this, why] { emit lost(why); });
            }
            status.reason = why;
            db.Disconnect();
        };
        milliseconds refusalPause = kFirstRefusalPause;
        steady_clock::time_point retryAt{};
        bool newSessionAtRetry = false;
        // Refused: the connection stays, and the same is tried again after a longer pause.
        auto refuse = [&](const QString& why) {
            if (!status.refusedSince.isValid() || status.reason != why) {
                say(QStringLiteral("Shared race: refused by the database: ") + why);
            }
            if (!status.refusedSince.isValid()) {
                status.refusedSince = QDateTime::currentDateTime();
            }
            status.reason = why;
            newSessionAtRetry = db.RefusedAsReadOnly();
            // The next try makes sure of the schema and the name again, and checks what
            // the database holds: the office may have restored it meanwhile.
            ready = false;
            retryAt = steady_clock::now() + refusalPause;
            refusalPause = std::min(refusalPause * 2, kLongestRefusalPause);
        };
        auto accepted = [&] {
            if (status.refusedSince.isValid()) {
                say(QStringLiteral("Shared race: the database takes this station's impulses "
                                   "again"));
            }
            status.refusedSince = QDateTime();
            if (status.connected) {
                status.reason.clear();
            }
            refusalPause = kFirstRefusalPause;
        };
        steady_clock::time_point connectAt{};
        // A call that failed: refused while the connection stands, else the link is gone.
        auto failed = [&](const QString& why) {
            if (db.Connected()) {
                refuse(why);
            } else {
                lose(why);
                connectAt = steady_clock::now();  // once at once, then backing off
            }
        };
        auto noteClashes = [&](const std::vector<ShareDatabase::Clash>& clashes) {
            if (clashes.empty()) {
                return;
            }
            status.clashes += static_cast<qint64>(clashes.size());
            QStringList which;
            for (const ShareDatabase::Clash& clash : clashes) {
                if (which.size() == 5) {
                    which << QStringLiteral("…");
                    break;
                }
                which << QStringLiteral("%1 #%2").arg(clash.run).arg(clash.seq);
            }
            say(QStringLiteral("Shared race: clash: the database holds %1 identities of this "
                               "station's impulses with other content (%2); this station's "
                               "impulses are kept in harvel.clashes")
                    .arg(clashes.size())
                    .arg(which.join(QStringLiteral(", "))));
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
        steady_clock::time_point notedAt{};
        auto note = [&] {
            QString link;
            qint64 impulses = 0;
            {
                std::lock_guard lock(core->noteMutex);
                link = core->link;
                impulses = core->impulses;
            }
            int others = 0;
            const QString why = db.NoteStation(core->settings.station,
                                               core->settings.installation, link, impulses,
                                               &others);
            notedAt = steady_clock::now();
            if (why.isEmpty() && others != status.otherInstallations) {
                if (others > 0) {
                    say(QStringLiteral("Shared race: %1 other installation(s) also send as "
                                       "station %2")
                            .arg(others)
                            .arg(core->settings.station));
                }
                status.otherInstallations = others;
            }
            return why;
        };
        // What the database holds of the kept runs, and what it lost of them.
        std::vector<SeqRange> missing;
        bool healFromStart = false;
        bool checkAfterHeal = false;
        steady_clock::time_point verifyAt{};
        QString raceId;
        auto verify = [&] {
            const std::vector<SeqRange> kept = core->outbox->Kept();
            std::vector<qint64> counts;
            QString why;
            if (!db.Holds(core->settings.station, kept, counts, &why)) {
                failed(why);
                return;
            }
            std::vector<SeqRange> lacking;
            qint64 lost = 0;
            for (std::size_t at = 0; at < kept.size(); ++at) {
                if (counts[at] >= kept[at].Size()) {
                    continue;
                }
                std::vector<SeqRange> present;
                if (!db.Present(core->settings.station, kept[at], present, &why)) {
                    failed(why);
                    return;
                }
                qint64 from = kept[at].from;
                present.push_back({kept[at].run, kept[at].to + 1, kept[at].to + 1});
                for (const SeqRange& piece : present) {
                    if (piece.from > from) {
                        lacking.push_back({kept[at].run, from, piece.from - 1});
                        lost += piece.from - from;
                    }
                    from = std::max(from, piece.to + 1);
                }
            }
            verifyAt = steady_clock::now() + kVerifyEvery;
            status.verified = true;
            missing = std::move(lacking);
            status.missing = lost;
            if (lost > 0) {
                QStringList runs;
                for (const SeqRange& range : missing) {
                    const QString piece =
                        QStringLiteral("%1 #%2–%3").arg(range.run).arg(range.from).arg(range.to);
                    if (runs.size() < 5) {
                        runs << piece;
                    }
                }
                say(QStringLiteral("Shared race: the database lacks %1 impulses this station "
                                   "sent before (%2%3): sending them again")
                        .arg(lost)
                        .arg(runs.join(QStringLiteral(", ")),
                             missing.size() > 5 ? QStringLiteral(", …") : QString()));
                healFromStart = true;
            }
        };
        auto heal = [&] {
            const std::vector<SharedImpulse> batch =
                core->outbox->KeptAmong(missing, ShareDatabase::kMostRows, healFromStart);
            healFromStart = false;
            if (batch.empty()) {
                // All sent again: checked once more at once, to say only what is true.
                missing.clear();
                status.missing = 0;
                if (!checkAfterHeal) {
                    checkAfterHeal = true;
                    verifyAt = steady_clock::now();
                }
                return false;
            }
            QString why;
            std::vector<ShareDatabase::Clash> clashes;
            const long long added = db.Send(batch, &why, &clashes);
            if (added < 0) {
                healFromStart = true;
                failed(why);
                return false;
            }
            accepted();
            noteClashes(clashes);
            status.sent += added;
            status.healed += added;
            status.missing =
                std::max<qint64>(0, status.missing - static_cast<qint64>(batch.size()));
            return true;
        };
        while (!thread->Stopping()) {
            if (newSessionAtRetry && steady_clock::now() >= retryAt) {
                newSessionAtRetry = false;
                db.Disconnect();
                connectAt = steady_clock::now();
            }
            if (!db.Connected() && steady_clock::now() >= connectAt) {
                const QString why = db.Connect(core->settings.connection);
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
                    if (!status.refusedSince.isValid()) {
                        status.reason.clear();
                    }
                    ready = false;
                    retryAt = {};
                    thread->Post([this, server = db.ServerVersion()] { emit connected(server); });
                }
            }
            look();
            bool more = false;
            const bool now = db.Connected() && steady_clock::now() >= retryAt;
            if (now && !ready) {
                QString why = db.EnsureSchema();
                QString race;
                if (why.isEmpty()) {
                    race = db.RaceId(&why);
                }
                if (why.isEmpty()) {
                    why = note();  // the name is this role's before anything is sent under it
                }
                if (!why.isEmpty()) {
                    failed(why);
                } else {
                    ready = true;
                    status.verified = false;
                    if (race != raceId) {
                        say(QStringLiteral("Shared race: race %1 in this database: checking what "
                                           "it holds of this station's runs")
                                .arg(race));
                        raceId = race;
                    }
                    verifyAt = {};
                    checkAfterHeal = false;
                }
            }
            if (ready && db.Connected() && steady_clock::now() >= retryAt &&
                steady_clock::now() >= verifyAt) {
                verify();
            }
            if (ready && db.Connected() && steady_clock::now() >= retryAt && !missing.empty()) {
                more = heal();
            } else if (ready && db.Connected() && steady_clock::now() >= retryAt &&
                       status.waiting > 0) {
                const ShareOutbox::Batch batch = core->outbox->Next(ShareDatabase::kMostRows);
                if (!batch.Empty()) {
                    if (!batch.impulses.empty()) {
                        status.oldestWaiting = batch.impulses.front().receivedAt;
                    }
                    QString why;
                    std::vector<ShareDatabase::Clash> clashes;
                    const long long added =
                        batch.impulses.empty() ? 0 : db.Send(batch.impulses, &why, &clashes);
                    if (added < 0) {
                        failed(why);
                    } else {
                        accepted();
                        noteClashes(clashes);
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
            if (ready && db.Connected() && steady_clock::now() >= retryAt &&
                steady_clock::now() - notedAt >= kNoteEvery) {
                if (const QString why = note(); !why.isEmpty()) {
                    failed(why);
                }
            }
            // Nothing left that the server could refuse: the refusal is over.
            if (ready && db.Connected() && status.refusedSince.isValid() &&
                steady_clock::now() >= retryAt && status.waiting == 0 && missing.empty()) {
                accepted();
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
