/*
 * Reads and writes the shared-race settings, checks a station name, makes the installation id, and
 * shortens server errors for the status panel's text and red state. RaceSharing ties a race
 * journal to a ShareSender. Start stops any running sender and tells the journal whether to keep
 * its files for sharing. It then checks the connection and station name, and builds a sender over
 * a JournalOutbox in the journal's folder. The sender's signals go to the debug log, to the
 * journal's confirmations and to Show. Show keeps the last status and re-emits it.
 */
#include "station/RaceSharing.h"

#include <QLocale>
#include <QSysInfo>
#include <QUuid>
#include <exception>

#include <unistd.h>

#include "race/JournalOutbox.h"
#include "race/RaceJournal.h"
#include "settings/SettingsValues.h"
#include "share/ShareDatabase.h"
#include "tools/ZelLog.h"
#include "translation/Tr.h"

namespace harvel {

ShareSettings ReadShareSettings(TRegTools& store) {
    ShareSettings settings;
    settings.enabled = Read(store, settings::ShareEnable) != 0;
    settings.connection = Read(store, settings::ShareConnection);
    // A blank or whitespace-only stored name is replaced by the setting's default value.
    settings.station = Read(store, settings::StationName()).trimmed();
    if (settings.station.isEmpty()) {
        settings.station = settings::StationName().defaultValue;
    }
    return settings;
}

QString ReadInstallationId(TRegTools& store) {
    QString id = Read(store, settings::InstallationId).trimmed();
    // A stored id is kept only when it is non-blank and at most 64 characters; otherwise a fresh
    // random UUID replaces it in the store.
    if (!id.isEmpty() && id.size() <= 64) {
        return id;
    }
    try {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Write(store, settings::InstallationId, id);
        return id;
    } catch (const std::exception&) {
        // Settings that cannot be saved: the same id at every start all the same, from
        // this computer's id and the user, so a restart is never taken for a second one.
        const QByteArray machine = QSysInfo::machineUniqueId() + '/' +
                                   QByteArray::number(static_cast<qulonglong>(::getuid()));
        // A name-based UUID over the null namespace: the same machine id and user id give the same
        // result at every start.
        return QUuid::createUuidV5(QUuid(), machine).toString(QUuid::WithoutBraces);
    }
}

QString StationNameProblem(const QString& station) {
    // The length counted is the QString's size in UTF-16 code units, not in bytes.
    if (station.size() > ShareDatabase::kMostNameLength) {
        return Tr("The station name has %1 characters, more than the %2 a shared race takes: "
                  "give a shorter one in Options › Share…")
            .arg(station.size())
            .arg(ShareDatabase::kMostNameLength);
    }
    return {};
}

void WriteShareSettings(TRegTools& store, const ShareSettings& settings) {
    Write(store, settings::ShareEnable, settings.enabled ? 1 : 0);
    Write(store, settings::ShareConnection, settings.connection);
    Write(store, settings::StationName(), settings.station);
}

bool ShareStatusWarns(bool enabled, const ShareStatus& status, const QDateTime& now) {
    // Only with sharing on; an unreachable database counts only through Behind, while a refusal
    // counts at once.
    return enabled && (status.Behind(now, kShareBehindLimit) || status.clashes > 0 ||
                       status.otherInstallations > 0 || !status.notStarted.isEmpty() ||
                       status.refusedSince.isValid());
}

QString ShortReason(const QString& why) {
    QString reason = why.section(u'\n', 0, 0).trimmed();
    // Keeps what follows the last " failed: " (9 characters), e.g. "connection to server at host
    // failed: Connection refused" gives "Connection refused".
    const qsizetype failed = reason.lastIndexOf(QStringLiteral(" failed: "));
    if (failed >= 0) {
        reason = reason.mid(failed + 9).trimmed();
    }
    // Checked in this order, so a text starting "FATAL:" whose rest starts "ERROR:" loses both.
    for (const QString& level : {QStringLiteral("FATAL:"), QStringLiteral("ERROR:")}) {
        if (reason.startsWith(level)) {
            reason = reason.mid(level.size()).trimmed();
        }
    }
    return reason;
}

QString ShareStatusText(bool enabled, const ShareStatus& status) {
    if (!enabled) {
        return {};
    }
    // The cases are tried in order: not started, unreachable, still connecting, refused, not
    // verified, then the count. Only the first has no notes appended.
    if (!status.notStarted.isEmpty()) {
        return Tr("Shared: not sending (%1)").arg(status.notStarted);
    }
    // What the station has that the database lacks: the new and the lost.
    const QString waiting =
        Tr("Shared: %1 waiting").arg(QLocale().toString(status.waiting + status.missing));
    QString notes;
    if (status.clashes > 0) {
        notes += QStringLiteral(" – ") + Tr("%1 clashes: the database holds other impulses under "
                                            "this station's identities (its own are kept in "
                                            "harvel.clashes)")
                                             .arg(QLocale().toString(status.clashes));
    }
    if (status.otherInstallations > 0) {
        notes += QStringLiteral(" – ") + Tr("another computer sends under the same station name");
    }
    if (status.unreachableSince.isValid()) {
        const QString reason = ShortReason(status.reason);
        return waiting + QStringLiteral(" – ") +
               Tr("database unreachable since %1 (%2)")
                   .arg(status.unreachableSince.toString(QStringLiteral("HH:mm:ss")), reason) +
               notes;
    }
    if (!status.connected) {
        return Tr("Shared: connecting…") + notes;
    }
    if (status.refusedSince.isValid()) {
        // Unlike ShortReason, only the first line and an "ERROR:" prefix are trimmed here.
        QString reason = status.reason.section(u'\n', 0, 0).trimmed();
        if (reason.startsWith(QStringLiteral("ERROR:"))) {
            reason = reason.mid(6).trimmed();
        }
        return waiting + QStringLiteral(" – ") +
               Tr("refused since %1 (%2)")
                   .arg(status.refusedSince.toString(QStringLiteral("HH:mm:ss")), reason) +
               notes;
    }
    if (!status.verified) {
        return Tr("Shared: checking what the database holds…") + notes;
    }
    return (status.waiting + status.missing == 0 ? Tr("Shared: all sent") : waiting) + notes;
}

RaceSharing::RaceSharing(ZelLog& log, QObject* parent) : QObject(parent), m_log(log) {}

RaceSharing::~RaceSharing() {
    Stop();
}

void RaceSharing::Start(const ShareSettings& settings, RaceJournal* journal) {
    // Stopping first means a second Start replaces the sender rather than running two.
    Stop();
    m_settings = settings;
    m_journal = journal;
    if (journal != nullptr) {
        // Told even when sharing is off, so the journal stops keeping files.
        journal->KeepForSharing(settings.enabled);
    }
    if (!settings.enabled || journal == nullptr) {
        // An empty status clears whatever the panel showed before.
        Show({});
        return;
    }
    QString problem = ConnectionProblem(settings.connection);
    if (problem.isEmpty()) {
        problem = StationNameProblem(settings.station);
    }
    if (!problem.isEmpty()) {
        // Kept in the journal all the same: sent once the setting is mended.
        m_log.WriteLine(QStringLiteral("Shared race not started: ") + problem);
        ShareStatus status;
        status.notStarted = problem;
        status.reason = problem;
        Show(status);
        return;
    }
    // SetInstallation must come before this, since the id is copied into the sender's settings
    // here.
    m_sender = std::make_unique<ShareSender>(
        ShareSender::Settings{settings.connection, settings.station, m_installation},
        std::make_unique<JournalOutbox>(journal->Folder(), settings.station));
    connect(m_sender.get(), &ShareSender::statusChanged, this, &RaceSharing::Show);
    connect(m_sender.get(), &ShareSender::confirmed, this, [this](const QString& run, qint64 line) {
        // Confirmations for any other run name are ignored, so they never mark lines of the
        // current journal.
        if (m_journal != nullptr && run == m_journal->RunName()) {
            m_journal->Confirmed(line);
        }
    });
    connect(m_sender.get(), &ShareSender::connected, this, [this](const QString& server) {
        m_log.WriteLine(QStringLiteral("Shared race: connected as station %1 (%2)")
                            .arg(m_settings.station, server));
    });
    connect(m_sender.get(), &ShareSender::lost, this, [this](const QString& why) {
        m_log.WriteLine(QStringLiteral("Shared race: database unreachable: ") + why);
    });
    connect(m_sender.get(), &ShareSender::news, this,
            [this](const QString& line) { m_log.WriteLine(line); });
    m_log.WriteLine(QStringLiteral("Shared race: sending as station ") + settings.station);
    m_sender->Start();
}

void RaceSharing::Stop() {
    if (m_sender) {
        // The sender is stopped before it is destroyed; reset also drops its connections to this
        // object.
        m_sender->Stop();
        m_sender.reset();
    }
}

void RaceSharing::Note(const ShareSender::StationNote& note) {
    if (m_sender) {
        m_sender->SetStationNote(note);
    }
}

void RaceSharing::Show(const ShareStatus& status) {
    // Stored before the emit, so slots that read Status() see the new value.
    m_status = status;
    emit statusChanged(status);
}

}  // namespace harvel
