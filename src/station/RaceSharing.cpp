#include "station/RaceSharing.h"

#include <QLocale>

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
    settings.station = Read(store, settings::StationName()).trimmed();
    if (settings.station.isEmpty()) {
        settings.station = settings::StationName().defaultValue;
    }
    return settings;
}

void WriteShareSettings(TRegTools& store, const ShareSettings& settings) {
    Write(store, settings::ShareEnable, settings.enabled ? 1 : 0);
    Write(store, settings::ShareConnection, settings.connection);
    Write(store, settings::StationName(), settings.station);
}

QString ShareStatusText(bool enabled, const ShareStatus& status) {
    if (!enabled) {
        return {};
    }
    const QString waiting = Tr("Shared: %1 waiting").arg(QLocale().toString(status.waiting));
    if (status.unreachableSince.isValid()) {
        // The server's first line says why, without where libpq tried (the tip has it
        // whole): "Connection refused", "password authentication failed for user …".
        QString reason = status.reason.section(u'\n', 0, 0).trimmed();
        const qsizetype failed = reason.lastIndexOf(QStringLiteral(" failed: "));
        if (failed >= 0) {
            reason = reason.mid(failed + 9).trimmed();
        }
        for (const QString& level : {QStringLiteral("FATAL:"), QStringLiteral("ERROR:")}) {
            if (reason.startsWith(level)) {
                reason = reason.mid(level.size()).trimmed();
            }
        }
        return waiting + QStringLiteral(" – ") +
               Tr("database unreachable since %1 (%2)")
                   .arg(status.unreachableSince.toString(QStringLiteral("HH:mm:ss")), reason);
    }
    if (!status.connected) {
        return Tr("Shared: connecting…");
    }
    return status.waiting == 0 ? Tr("Shared: all sent") : waiting;
}

RaceSharing::RaceSharing(ZelLog& log, QObject* parent) : QObject(parent), m_log(log) {}

RaceSharing::~RaceSharing() {
    Stop();
}

void RaceSharing::Start(const ShareSettings& settings, RaceJournal* journal) {
    Stop();
    m_settings = settings;
    m_journal = journal;
    if (journal != nullptr) {
        journal->KeepForSharing(settings.enabled);
    }
    if (!settings.enabled || journal == nullptr) {
        Show({});
        return;
    }
    const QString problem = ConnectionProblem(settings.connection);
    if (!problem.isEmpty()) {
        // Kept in the journal all the same: sent once the setting is mended.
        m_log.WriteLine(QStringLiteral("Shared race not started: ") + problem);
        ShareStatus status;
        status.unreachableSince = QDateTime::currentDateTime();
        status.reason = problem;
        Show(status);
        return;
    }
    m_sender = std::make_unique<ShareSender>(
        ShareSender::Settings{settings.connection, settings.station},
        std::make_unique<JournalOutbox>(journal->Folder(), settings.station));
    connect(m_sender.get(), &ShareSender::statusChanged, this, &RaceSharing::Show);
    connect(m_sender.get(), &ShareSender::confirmed, this, [this](const QString& run, qint64 line) {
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
    m_log.WriteLine(QStringLiteral("Shared race: sending as station ") + settings.station);
    m_sender->Start();
}

void RaceSharing::Stop() {
    if (m_sender) {
        m_sender->Stop();
        m_sender.reset();
    }
}

void RaceSharing::Note(const QString& link, qint64 impulses) {
    if (m_sender) {
        m_sender->SetStationNote(link, impulses);
    }
}

void RaceSharing::Show(const ShareStatus& status) {
    m_status = status;
    emit statusChanged(status);
}

}  // namespace harvel
