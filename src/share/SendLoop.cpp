/*
 * Runs the worker thread's loop that sends this station's impulses from the outbox to the shared
 * database. Each pass connects when due, surveys the outbox, and sets up the session once per
 * connection or refusal. It then verifies what the database holds, resends missing ranges or sends
 * the next batch, measures the server clock and refreshes the station note. Failures go either to
 * Lose, which drops the connection, or to Refuse, which keeps it but pauses requests. Every
 * request is gated by MayAsk, and status and confirmations reach the events throttled.
 */
#include "share/SendLoop.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>

#include "share/ShareOutbox.h"

namespace harvel {

using std::chrono::milliseconds;

SendLoop::SendLoop(ShareSender::Settings settings, ShareOutbox& outbox, ShareDatabase& db,
                   const WorkerThread::Worker& thread, Events events, NoteSource note)
    : m_settings(std::move(settings)),
      m_outbox(outbox),
      m_db(db),
      m_thread(thread),
      m_events(std::move(events)),
      m_note(std::move(note)) {}

void SendLoop::Tell() {
    // Said at once when the link changes; counts at most once a second, so a stream does
    // not wake the window at every batch.
    if (m_status == m_told) {
        return;
    }
    // Changes to the link fields are told at once. Counters such as waiting, sent, healed and
    // missing wait out kTellEvery unless a link field changed too.
    const bool link = m_status.connected != m_told.connected || m_status.reason != m_told.reason ||
                      m_status.unreachableSince != m_told.unreachableSince ||
                      m_status.refusedSince != m_told.refusedSince ||
                      m_status.verified != m_told.verified || m_status.clashes != m_told.clashes ||
                      m_status.otherInstallations != m_told.otherInstallations;
    if (!link && Clock::now() - m_toldAt < ShareSender::kTellEvery) {
        return;
    }
    m_told = m_status;
    m_toldAt = Clock::now();
    m_events.status(m_status);
}

void SendLoop::TellConfirmed(bool now) {
    // Confirmations reach the journal at most once a second too (it needs them only to
    // compact), and the last one before the loop ends.
    if (m_confirmedRun.isEmpty() ||
        (!now && Clock::now() - m_confirmedAt < ShareSender::kTellEvery)) {
        return;
    }
    // Clearing the run afterwards means nothing is reported again until SendNext confirms another
    // batch.
    m_events.confirmed(m_confirmedRun, m_confirmedLine);
    m_confirmedRun.clear();
    m_confirmedAt = Clock::now();
}

void SendLoop::Lose(const QString& why) {
    // A loss counts as new when the link was up or no loss time was ever set. Repeated failures
    // with the same reason while unreachable are reported only once.
    const bool wasConnected = m_status.connected || !m_status.unreachableSince.isValid();
    m_status.connected = false;
    m_status.verified = false;
    m_ready = false;
    // unreachableSince keeps the time of the first failure in a streak; ConnectWhenDue clears it.
    if (!m_status.unreachableSince.isValid()) {
        m_status.unreachableSince = QDateTime::currentDateTime();
    }
    if (wasConnected || m_status.reason != why) {
        m_events.lost(why);
    }
    m_status.reason = why;
    m_db.Disconnect();
}

void SendLoop::Refuse(const QString& why) {
    // The connection stays, and the same is tried again after a longer pause.
    if (!m_status.refusedSince.isValid() || m_status.reason != why) {
        // News goes out only on the first refusal of a streak, or when the reason changes.
        m_events.news(QStringLiteral("Shared race: refused by the database: ") + why);
    }
    if (!m_status.refusedSince.isValid()) {
        m_status.refusedSince = QDateTime::currentDateTime();
    }
    m_status.reason = why;
    // A refusal from a read-only session makes ConnectWhenDue open a new session at the retry
    // time.
    m_newSessionAtRetry = m_db.RefusedAsReadOnly();
    // The next try makes sure of the schema and the name again, and checks what the
    // database holds: the office may have restored it meanwhile.
    m_ready = false;
    m_retryAt = Clock::now() + m_refusalPause;
    // The pause doubles with each refusal up to kLongestRefusalPause: a first pause P gives
    // retries after P, 2P, 4P and so on until capped.
    m_refusalPause = std::min(m_refusalPause * 2, ShareSender::kLongestRefusalPause);
}

void SendLoop::Accepted() {
    if (m_status.refusedSince.isValid()) {
        m_events.news(
            QStringLiteral("Shared race: the database takes this station's impulses again"));
    }
    m_status.refusedSince = QDateTime();
    // The reason is cleared only while connected; when disconnected it still holds the loss
    // reason.
    if (m_status.connected) {
        m_status.reason.clear();
    }
    m_refusalPause = ShareSender::kFirstRefusalPause;
}

void SendLoop::Failed(const QString& why) {
    // Refused while the connection stands, else the link is gone.
    if (m_db.Connected()) {
        Refuse(why);
    } else {
        Lose(why);
        // Reconnecting is tried on the next pass; after that, ConnectWhenDue's backoff spaces the
        // tries.
        m_connectAt = Clock::now();  // once at once, then backing off
    }
}

void SendLoop::NoteClashes(const std::vector<ShareDatabase::Clash>& clashes) {
    if (clashes.empty()) {
        return;
    }
    // All clashes are counted, but the message names at most five: seven clashes give five "run
    // #seq" entries and "…".
    m_status.clashes += static_cast<qint64>(clashes.size());
    QStringList which;
    for (const ShareDatabase::Clash& clash : clashes) {
        if (which.size() == 5) {
            which << QStringLiteral("…");
            break;
        }
        which << QStringLiteral("%1 #%2").arg(clash.run).arg(clash.seq);
    }
    m_events.news(QStringLiteral("Shared race: clash: the database holds %1 identities of "
                                 "this station's impulses with other content (%2); this "
                                 "station's impulses are kept in harvel.clashes")
                      .arg(clashes.size())
                      .arg(which.join(QStringLiteral(", "))));
}

void SendLoop::Look() {
    // While connected, the batch about to go tells how old the oldest is.
    const ShareOutbox::Survey survey = m_outbox.Look(!m_db.Connected());
    m_status.waiting = survey.waiting;
    // While connected with impulses waiting, oldestWaiting is left for SendNext, which sets it
    // from the batch about to go.
    if (!m_db.Connected() || survey.waiting == 0) {
        m_status.oldestWaiting = survey.oldest;
    }
}

QString SendLoop::NoteStation() {
    const ShareSender::StationNote note = m_note();
    const StationClocks clocks =
        CombineClocks(m_clock, note.deviceMinusComputerMs, note.deviceErrorMs);
    int others = 0;
    const QString why = m_db.NoteStation(m_settings.station, m_settings.installation, note.link,
                                         note.impulses, &others, &clocks);
    // The note time is set even when the note fails, so the next routine note waits kNoteEvery.
    m_notedAt = Clock::now();
    // The count is updated only on success and only when it changes, and the news is given only
    // when it is above zero, so a drop to zero passes silently.
    if (why.isEmpty() && others != m_status.otherInstallations) {
        if (others > 0) {
            m_events.news(
                QStringLiteral("Shared race: %1 other installation(s) also send as station %2")
                    .arg(others)
                    .arg(m_settings.station));
        }
        m_status.otherInstallations = others;
    }
    return why;
}

void SendLoop::MeasureClock() {
    std::vector<ClockSample> samples;
    for (int i = 0; i < ShareSender::kClockSamples; ++i) {
        ClockSample sample;
        QString why;
        if (!m_db.ReadServerClock(sample, &why)) {
            // One failed sample abandons the whole measurement. m_clockAt is left unchanged, so
            // the measurement is tried again on a later pass.
            Failed(why);
            return;
        }
        samples.push_back(sample);
    }
    // The next measurement is scheduled before the result is checked, so an unusable set of
    // samples also waits kClockEvery.
    m_clockAt = Clock::now() + ShareSender::kClockEvery;
    m_clock = BestOffset(samples);
    if (!m_clock) {
        return;  // this computer's clock was set meanwhile: next time
    }
    // Clearing m_notedAt makes the same pass's note check send the new clock.
    m_notedAt = {};  // the row says it at once
    // In the log when it is first known and when it moved by more than a tenth.
    const std::int64_t offset = m_clock->computerMinusServerUs;
    // 100000 µs is 0.1 s. An offset of -250000 is logged as "0.250 s behind", together with the
    // error in seconds.
    if (!m_toldClockUs || std::abs(offset - *m_toldClockUs) > 100000) {
        m_toldClockUs = offset;
        m_events.news(QStringLiteral("Shared race: this computer's clock is %1 s %2 the "
                                     "database server's (within %3 s)")
                          .arg(std::abs(offset) / 1e6, 0, 'f', 3)
                          .arg(offset < 0 ? QStringLiteral("behind") : QStringLiteral("ahead of"))
                          .arg(m_clock->errorUs / 1e6, 0, 'f', 3));
    }
}

bool SendLoop::MayAsk() const {
    // False while disconnected or until a refusal pause ends. Run checks it before each step,
    // because any step may disconnect or start a pause.
    return m_db.Connected() && Clock::now() >= m_retryAt;
}

void SendLoop::ConnectWhenDue() {
    if (m_newSessionAtRetry && Clock::now() >= m_retryAt) {
        // A read-only session: a new one may find the primary, or the setting lifted.
        m_newSessionAtRetry = false;
        m_db.Disconnect();
        m_connectAt = Clock::now();
    }
    if (m_db.Connected() || Clock::now() < m_connectAt) {
        return;
    }
    const QString why = m_db.Connect(m_settings.connection);
    // Connect may take long, so a stop is checked before any status is touched.
    if (m_thread.Stopping()) {
        return;
    }
    if (!why.isEmpty()) {
        Lose(why);
        m_connectAt = Clock::now() + m_backoff;
        // The backoff runs 1000, 2000, 4000 ms and then stays at 5000 ms.
        m_backoff = std::min(m_backoff * 2, milliseconds(5000));
        return;
    }
    m_backoff = milliseconds(1000);
    m_status.connected = true;
    m_status.unreachableSince = QDateTime();
    // A reason from a refusal that is still open survives the reconnect.
    if (!m_status.refusedSince.isValid()) {
        m_status.reason.clear();
    }
    // The new session needs SetUp again, and clearing m_retryAt lets requests start at once.
    m_ready = false;
    m_retryAt = {};
    m_events.connected(m_db.ServerVersion());
}

void SendLoop::SetUp() {
    // The steps are schema, then race id, then station note, and the first error stops the chain.
    QString why = m_db.EnsureSchema();
    QString race;
    if (why.isEmpty()) {
        race = m_db.RaceId(&why);
    }
    if (why.isEmpty()) {
        why = NoteStation();  // the name is this role's before anything is sent under it
    }
    if (!why.isEmpty()) {
        Failed(why);
        return;
    }
    m_ready = true;
    m_status.verified = false;
    // A different race id is announced; in every case verification is due at once because
    // m_verifyAt is cleared below.
    if (race != m_raceId) {
        m_events.news(QStringLiteral("Shared race: race %1 in this database: checking what it "
                                     "holds of this station's runs")
                          .arg(race));
        m_raceId = race;
    }
    m_verifyAt = {};
    m_checkAfterHeal = false;
    m_clockAt = {};  // another server may keep another clock
}

void SendLoop::Verify() {
    const std::vector<SeqRange> kept = m_outbox.Kept();
    std::vector<qint64> counts;
    QString why;
    // counts holds how many rows the database has for each kept range, in the order of kept.
    if (!m_db.Holds(m_settings.station, kept, counts, &why)) {
        Failed(why);
        return;
    }
    std::vector<SeqRange> lacking;
    qint64 lost = 0;
    for (std::size_t at = 0; at < kept.size(); ++at) {
        if (counts[at] >= kept[at].Size()) {
            continue;
        }
        std::vector<SeqRange> present;
        if (!m_db.Present(m_settings.station, kept[at], present, &why)) {
            Failed(why);
            return;
        }
        // The gaps between the pieces the database holds.
        qint64 from = kept[at].from;
        // A sentinel piece just past the range closes the last gap. For kept 1..10 with present
        // 3..4 and 7..7, this gives lacking 1..2, 5..6 and 8..10, with 7 lost.
        present.push_back({kept[at].run, kept[at].to + 1, kept[at].to + 1});
        for (const SeqRange& piece : present) {
            if (piece.from > from) {
                lacking.push_back({kept[at].run, from, piece.from - 1});
                lost += piece.from - from;
            }
            from = std::max(from, piece.to + 1);
        }
    }
    // The next check is scheduled only after a verification succeeds.
    m_verifyAt = Clock::now() + ShareSender::kVerifyEvery;
    m_status.verified = true;
    m_missing = std::move(lacking);
    m_status.missing = lost;
    if (lost == 0) {
        return;
    }
    QStringList runs;
    for (const SeqRange& range : m_missing) {
        if (runs.size() == 5) {
            runs << QStringLiteral("…");
            break;
        }
        runs << QStringLiteral("%1 #%2–%3").arg(range.run).arg(range.from).arg(range.to);
    }
    m_events.news(QStringLiteral("Shared race: the database lacks %1 impulses this station sent "
                                 "before (%2): sending them again")
                      .arg(lost)
                      .arg(runs.join(QStringLiteral(", "))));
    m_healFromStart = true;
}

bool SendLoop::Heal() {
    const std::vector<SharedImpulse> batch =
        m_outbox.KeptAmong(m_missing, ShareDatabase::kMostRows, m_healFromStart);
    m_healFromStart = false;
    // m_checkAfterHeal allows only one immediate re-check until SetUp resets it, so a range that
    // stays missing cannot cause a verify-heal loop on every pass.
    if (batch.empty()) {
        // All sent again: checked once more at once, to say only what is true.
        m_missing.clear();
        m_status.missing = 0;
        if (!m_checkAfterHeal) {
            m_checkAfterHeal = true;
            m_verifyAt = Clock::now();
        }
        return false;
    }
    QString why;
    std::vector<ShareDatabase::Clash> clashes;
    const long long added = m_db.Send(batch, &why, &clashes);
    if (added < 0) {
        // After a failure, the next heal starts over from the first missing range.
        m_healFromStart = true;
        Failed(why);
        return false;
    }
    Accepted();
    NoteClashes(clashes);
    m_status.sent += added;
    m_status.healed += added;
    m_status.missing = std::max<qint64>(0, m_status.missing - static_cast<qint64>(batch.size()));
    return true;
}

bool SendLoop::SendNext() {
    // A batch can be non-empty without impulses; then nothing is sent, but the batch is still
    // confirmed so the outbox's progress moves on.
    const ShareOutbox::Batch batch = m_outbox.Next(ShareDatabase::kMostRows);
    if (batch.Empty()) {
        return false;
    }
    if (!batch.impulses.empty()) {
        m_status.oldestWaiting = batch.impulses.front().receivedAt;
    }
    QString why;
    std::vector<ShareDatabase::Clash> clashes;
    const long long added = batch.impulses.empty() ? 0 : m_db.Send(batch.impulses, &why, &clashes);
    if (added < 0) {
        Failed(why);
        return false;
    }
    Accepted();
    NoteClashes(clashes);
    // A batch is confirmed only after the database accepted it.
    m_outbox.Confirm(batch);
    m_status.sent += added;
    // When the source run changes, the previous run's pending confirmation goes out at once so it
    // is not overwritten.
    if (m_confirmedRun != batch.source) {
        TellConfirmed(true);
    }
    m_confirmedRun = batch.source;
    m_confirmedLine = batch.lastLine;
    TellConfirmed(false);
    m_status.waiting =
        std::max<qint64>(0, m_status.waiting - static_cast<qint64>(batch.impulses.size()));
    if (m_status.waiting == 0) {
        m_status.oldestWaiting = QDateTime();
    }
    // A backlog goes batch after batch; a stream is gathered for a look's time, a few
    // round trips a second whatever its rate.
    return m_status.waiting > 0 && batch.impulses.size() >= ShareDatabase::kMostRows / 2;
}

void SendLoop::Run() {
    while (!m_thread.Stopping()) {
        ConnectWhenDue();
        if (m_thread.Stopping()) {
            break;
        }
        Look();
        bool more = false;
        if (MayAsk() && !m_ready) {
            SetUp();
        }
        if (m_ready && MayAsk() && Clock::now() >= m_verifyAt) {
            Verify();
        }
        // Healing takes precedence over sending new impulses on the same pass.
        if (m_ready && MayAsk() && !m_missing.empty()) {
            more = Heal();
        } else if (m_ready && MayAsk() && m_status.waiting > 0) {
            more = SendNext();
        }
        if (m_ready && MayAsk() && Clock::now() >= m_clockAt) {
            MeasureClock();
        }
        if (m_ready && MayAsk() && Clock::now() - m_notedAt >= ShareSender::kNoteEvery) {
            if (const QString why = NoteStation(); !why.isEmpty()) {
                Failed(why);
            }
        }
        // Nothing left that the server could refuse: the refusal is over.
        if (m_ready && MayAsk() && m_status.refusedSince.isValid() && m_status.waiting == 0 &&
            m_missing.empty()) {
            // The refusal is cleared only while ready and allowed to ask, with nothing waiting and
            // nothing missing.
            Accepted();
        }
        Tell();
        TellConfirmed(false);
        // The sleep is skipped when a full batch leaves more waiting or a heal sent rows; a false
        // Sleep ends the loop.
        if (!more && !m_thread.Sleep(ShareSender::kLookEvery)) {
            break;
        }
    }
    // On exit, the last confirmation is told, the outbox progress is saved, and the connection is
    // closed.
    TellConfirmed(true);
    m_outbox.SaveProgress();
    m_db.Disconnect();
}

}  // namespace harvel
