#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "share/ShareDatabase.h"
#include "share/WorkerThread.h"

namespace harvel {

// The stations of the shared race, live: a connection of its own that listens for the
// database's notices (LISTEN/NOTIFY) and reads the stations' rows again when one comes,
// at most once a second, and every few seconds anyway so that "last seen" moves on. On
// a thread of its own; its news comes as queued signals.
class StationsWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAtMostEvery{1000};
    static constexpr std::chrono::seconds kAnywayEvery{5};

    explicit StationsWatch(QString connection, QObject* parent = nullptr);
    ~StationsWatch() override;
    StationsWatch(const StationsWatch&) = delete;
    StationsWatch& operator=(const StationsWatch&) = delete;

    void Start();
    void Stop();

signals:
    void stationsRead(const std::vector<harvel::StationRow>& rows);
    // Why the list cannot be read ("" once it can again).
    void problem(const QString& why);

private:
    QString m_connection;
    WorkerThread m_thread;
};

}  // namespace harvel

Q_DECLARE_METATYPE(std::vector<harvel::StationRow>)
