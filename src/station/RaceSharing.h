#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "share/ShareSender.h"

namespace harvel {

class RaceJournal;
class TRegTools;
class ZelLog;

// What the user sets for the shared race (Options › Share…).
struct ShareSettings {
    bool enabled = false;
    QString connection;  // libpq's: a connection string or "service=NAME"; no password
    QString station;

    friend bool operator==(const ShareSettings&, const ShareSettings&) = default;
};
[[nodiscard]] ShareSettings ReadShareSettings(TRegTools& store);
// This installation's id, made and stored the first time it is asked for.
[[nodiscard]] QString ReadInstallationId(TRegTools& store);
// "" when `station` may be used as the station's name, else why not.
[[nodiscard]] QString StationNameProblem(const QString& station);
// What the server or libpq said, in its first line and without where libpq tried (the
// tip has it whole): "Connection refused", "password authentication failed for user …".
[[nodiscard]] QString ShortReason(const QString& why);
// The status panel's text: "Shared: all sent", "Shared: 1,234 waiting – database
// unreachable since 10:15:02 (reason)"; "" while sharing is off.
[[nodiscard]] QString ShareStatusText(bool enabled, const ShareStatus& status);
// More than this behind, the panel is red.
constexpr std::chrono::seconds kShareBehindLimit{10};
// The panel is red: behind, a clash, another computer under the same name, not started.
[[nodiscard]] bool ShareStatusWarns(bool enabled, const ShareStatus& status, const QDateTime& now);
void WriteShareSettings(TRegTools& store, const ShareSettings& settings);

// The station's side of the shared race: the journal keeps its files for the outbox, a
// sender sends them, and what it says goes into the debug log and to whoever shows it.
// With sharing off, or the server gone, the station runs as it would alone.
class RaceSharing : public QObject {
    Q_OBJECT

public:
    explicit RaceSharing(ZelLog& log, QObject* parent = nullptr);
    ~RaceSharing() override;

    // Starts sending `journal`'s impulses as `settings` say (nothing when off); a sender
    // that runs stops first.
    void Start(const ShareSettings& settings, RaceJournal* journal);
    // Which installation sends (ReadInstallationId); before Start.
    void SetInstallation(const QString& installation) { m_installation = installation; }
    void Stop();
    [[nodiscard]] bool Enabled() const { return m_settings.enabled; }
    [[nodiscard]] const ShareSettings& Settings() const { return m_settings; }
    [[nodiscard]] const ShareStatus& Status() const { return m_status; }
    // What the station's row says: its link, how many impulses it received, its device's
    // clock against this computer's.
    void Note(const ShareSender::StationNote& note);

signals:
    void statusChanged(const harvel::ShareStatus& status);

private:
    void Show(const ShareStatus& status);

    ZelLog& m_log;
    ShareSettings m_settings;
    QString m_installation;
    RaceJournal* m_journal = nullptr;
    std::unique_ptr<ShareSender> m_sender;
    ShareStatus m_status;
};

}  // namespace harvel
