#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace harvel {

// One program per user: the first start holds a lock and listens on a socket in the
// user's private runtime folder; a second start finds the lock taken, asks the first to
// show its window and ends, so two programs never keep one race in the same journal and
// files.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `lockPath`: a file in a private folder; `socketPath`: where the first one listens.
    SingleInstance(QString lockPath, QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The lock and this process's pid in it; false when another process holds it.
    [[nodiscard]] bool Acquire();
    // The process that holds the lock (from the file), 0 when it cannot be told.
    [[nodiscard]] long long OtherProcess() const;
    // Asks the running program to show its window; false when it did not answer.
    [[nodiscard]] bool AskOtherToShow() const;

    // The user's defaults: instance.lock and instance.socket in $XDG_STATE_HOME/harvel.
    [[nodiscard]] static QString DefaultLockPath();
    [[nodiscard]] static QString DefaultSocketPath();

signals:
    // A second start asked for the window.
    void showRequested();

private:
    QString m_lockPath;
    QString m_socketPath;
    int m_fd = -1;
    QLocalServer* m_server = nullptr;
};

}  // namespace harvel
