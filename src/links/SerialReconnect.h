#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace harvel {

class PortNames;
class SerialLink;

// Brings a lost serial port back by itself: once a second it opens the same COM number
// again (which may lead to another device by now), or the adapter's stable by-id name
// when it came back under another number; no message, no busy loop. Stopped when the
// user chooses an interface.
class SerialReconnect : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 1000;

    SerialReconnect(SerialLink& link, std::shared_ptr<const PortNames> names,
                    QObject* parent = nullptr);
    ~SerialReconnect() override;

    // After the port opened: what to look for should it be lost.
    void Remember();
    // After a loss: tries until the port is open again.
    void Start();
    void Stop();
    [[nodiscard]] bool Active() const;
    [[nodiscard]] int Attempts() const { return m_attempts; }
    [[nodiscard]] const QString& ByIdPath() const { return m_byId; }

    std::function<void()> OnReconnected;

private:
    void Try();

    SerialLink& m_link;
    std::shared_ptr<const PortNames> m_names;
    QTimer* m_timer;
    QString m_byId;
    QString m_pinned;  // the ports-folder link the port was opened through
    int m_attempts = 0;
};

}  // namespace harvel
