#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace harvel::sim {

// Plays the USB driver of the timing device on the bridge's local socket: tells the
// program its devices and versions, answers its commands, and sends the device's texts
// while the program has the device open.
class UsbDriver : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString socket;
        int devices = 1;
        QString api = QStringLiteral("2.1");
        QString driver = QStringLiteral("2.08");
        int perSecond = 20;
    };
    // `nextText` gives the next device text (a backup line without its CR) and whether
    // it is a valid one.
    UsbDriver(Options options, std::function<QByteArray(bool&)> nextText,
              QObject* parent = nullptr);

    bool Listen(QString& error);
    // "plug", "unplug", "send N", "message TEXT", "error CODE TEXT", "messages N" (a
    // burst), "flap N PERIOD_MS" (the count flips N times), "mute"/"unmute" (commands go
    // unanswered); false if unknown.
    bool Command(const QString& line);
    void Send(int count) { m_toSend += count; }

    [[nodiscard]] int SentTexts() const { return m_sent; }
    [[nodiscard]] int SentValid() const { return m_valid; }
    [[nodiscard]] bool Idle() const { return m_toSend == 0; }

private:
    void Write(const QByteArray& line);
    void Answer(const QByteArray& command);
    void SendOne();

    Options m_options;
    std::function<QByteArray(bool&)> m_nextText;
    QLocalServer* m_server;
    QLocalSocket* m_client = nullptr;
    QTimer* m_pace;
    QTimer* m_flapTimer;
    int m_flaps = 0;
    bool m_mute = false;
    int m_devices;
    bool m_open = false;
    int m_toSend = 0;
    int m_sent = 0;
    int m_valid = 0;
};

}  // namespace harvel::sim
