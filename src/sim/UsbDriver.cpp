/*
 * Runs the simulated driver on a QLocalServer, serving one client at a time. A new connection
 * replaces the old one and is greeted with the API, driver and device-count lines. Each line the
 * client sends goes to Answer, which replies with a STATUS line, while Command changes the
 * simulated state from the console and tells the client. The pace timer calls SendOne, which sends
 * a text only while one is owed and the device is open and present. Every line goes out through
 * Write, which drops it when no client is connected.
 */
#include "sim/UsbDriver.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "platform/BridgeText.h"

namespace harvel::sim {

UsbDriver::UsbDriver(Options options, std::function<QByteArray(bool&)> nextText, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_nextText(std::move(nextText)),
      m_server(new QLocalServer(this)),
      m_pace(new QTimer(this)),
      m_flapTimer(new QTimer(this)),
      m_devices(m_options.devices) {
    // The interval in ms comes from the rate and is at least 1. For example, 20 per second gives
    // 50 ms, 2000 per second gives 1 ms, and a rate of 0 or less counts as 1 per second.
    m_pace->setInterval(std::max(1, 1000 / std::max(1, m_options.perSecond)));
    connect(m_pace, &QTimer::timeout, this, &UsbDriver::SendOne);
    m_pace->start();
    connect(m_flapTimer, &QTimer::timeout, this, [this] {
        // Each tick flips the device count once: unplug when devices are present, plug when there
        // are none. This goes on until no flaps are left.
        if (m_flaps <= 0) {
            m_flapTimer->stop();
            return;
        }
        --m_flaps;
        Command(m_devices > 0 ? QStringLiteral("unplug") : QStringLiteral("plug"));
    });
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        QLocalSocket* client = m_server->nextPendingConnection();
        // Only the newest client is served. The old one is told to go, and its disconnected
        // handler then no longer matches m_client.
        if (m_client != nullptr) {
            m_client->disconnectFromServer();
        }
        m_client = client;
        // A new client must send OPEN again before texts flow.
        m_open = false;
        Write("API " + m_options.api.toUtf8());
        Write("DRIVER " + m_options.driver.toUtf8());
        Write("DEVICES " + QByteArray::number(m_devices));
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            while (client->canReadLine()) {
                Answer(client->readLine().trimmed());
            }
        });
        connect(client, &QLocalSocket::disconnected, this, [this, client] {
            // State is cleared only for the current client, since an old client's disconnect can
            // arrive after it has been replaced.
            if (m_client == client) {
                m_client = nullptr;
                m_open = false;
            }
            // Deleted later, because the socket is still emitting this signal.
            client->deleteLater();
        });
    });
}

bool UsbDriver::Listen(QString& error) {
    // Removes a socket file of the same name so listen can take the name.
    QLocalServer::removeServer(m_options.socket);
    if (!m_server->listen(m_options.socket)) {
        error = m_server->errorString();
        return false;
    }
    return true;
}

void UsbDriver::Answer(const QByteArray& command) {
    // When muted, the client's commands are read and dropped.
    if (m_mute) {
        return;  // a driver that hangs: commands taken, never answered
    }
    if (command.startsWith("OPEN")) {
        // OPEN succeeds only with a device present; with none the program gets status 1.
        m_open = m_devices > 0;
        Write(m_open ? "STATUS 0 OK" : "STATUS 1 No device present");
    } else if (command == "CLOSE") {
        m_open = false;
        Write("STATUS 0 OK");
    } else {
        // Any other command is answered OK.
        Write("STATUS 0 OK");
    }
}

bool UsbDriver::Command(const QString& line) {
    const QString word = line.section(u' ', 0, 0);
    const QString rest = line.section(u' ', 1);
    if (word == QLatin1String("plug")) {
        // Plugging restores the configured count, and at least one device even when the driver
        // started with none.
        m_devices = std::max(1, m_options.devices);
        Write("DEVICES " + QByteArray::number(m_devices));
    } else if (word == QLatin1String("unplug")) {
        // Unplugging also closes the device, so SendOne stops until the program opens it again.
        m_devices = 0;
        m_open = false;
        Write("DEVICES 0");
    } else if (word == QLatin1String("send")) {
        Send(rest.toInt());
    } else if (word == QLatin1String("message")) {
        Write("MESSAGE " + EscapeBridgeText(rest));
    } else if (word == QLatin1String("messages")) {
        // rest.toInt() is read again each round; a missing or bad number gives no messages.
        for (int n = 1; n <= rest.toInt(); ++n) {
            Write("MESSAGE " + EscapeBridgeText(QStringLiteral("Message %1").arg(n)));
        }
    } else if (word == QLatin1String("flap")) {
        // A loose plug: the device count flips N times, one flip every PERIOD ms.
        m_flaps = rest.section(u' ', 0, 0).toInt();
        // A missing or zero period counts as 1 ms. A missing count gives 0 flips, so the first
        // tick stops the timer.
        m_flapTimer->start(std::max(1, rest.section(u' ', 1, 1).toInt()));
    } else if (word == QLatin1String("mute") || word == QLatin1String("unmute")) {
        m_mute = word == QLatin1String("mute");
    } else if (word == QLatin1String("error")) {
        Write("ERROR " + rest.section(u' ', 0, 0).toUtf8() + ' ' +
              EscapeBridgeText(rest.section(u' ', 1)));
    } else {
        return false;
    }
    return true;
}

void UsbDriver::SendOne() {
    // Skips the tick unless a text is owed, the device is open and present, and a client is
    // connected. A skipped tick takes no text from the source.
    if (m_toSend == 0 || !m_open || m_devices == 0 || m_client == nullptr) {
        return;
    }
    bool valid = false;
    const QByteArray text = m_nextText(valid);
    // Adds back the CR that ends the device's line. Latin-1 turns each byte into one character
    // before escaping.
    Write("INPUT " + EscapeBridgeText(QString::fromLatin1(text + "\r")));
    --m_toSend;
    ++m_sent;
    m_valid += valid ? 1 : 0;
}

void UsbDriver::Write(const QByteArray& line) {
    if (m_client != nullptr) {
        // flush pushes the line out now instead of waiting for the event loop.
        m_client->write(line + '\n');
        m_client->flush();
    }
}

}  // namespace harvel::sim
