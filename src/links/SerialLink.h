#pragma once

#include <QByteArray>
#include <functional>
#include <string>

#include "device/SerialInputAssembler.h"
#include "platform/ComPort.h"

namespace harvel {

// The serial link to the timing device: fixed line settings, port numbers and baud
// rates mapped onto the port component, every received chunk through the line
// assemblers, every component error turned into the silent abort.
class SerialLink : public QObject {
    Q_OBJECT

public:
    using VoraBackupReceived = std::function<void(SerialLink& sender, const Impulse& impulse)>;
    // Not of the port component: the device went away while open (adapter unplugged).
    using ConnectionLost = std::function<void(SerialLink& sender, const QString& reason)>;

    explicit SerialLink(QObject* owner = nullptr);
    ~SerialLink() override;

    void OpenPort();
    // Takes the lines that wait in the port first.
    void ClosePort();
    [[nodiscard]] bool ok() const { return m_port.GetActive(); }

    void SetPort(int port);
    [[nodiscard]] int Port() const;
    void SetBaud(int rate);
    // A rate outside the list reads as its place in the list.
    [[nodiscard]] int Baud() const;

    void SetOnVoraBackupReceived(VoraBackupReceived handler);
    ConnectionLost OnConnectionLost;
    // Every chunk as received, before the assemblers see it (the device monitor).
    std::function<void(std::string_view bytes)> OnBytes;
    // Around the lines of one chunk: what they become can be handled together.
    std::function<void()> OnChunkBegins;
    std::function<void()> OnChunkEnds;

    // The message of the last component error (the abort itself carries none).
    [[nodiscard]] const QString& LastError() const { return m_lastError; }

    // Which device a COM name opens, and why it did not.
    [[nodiscard]] const QString& DeviceName() const { return m_port.DeviceName(); }
    void EnumComDevices(QStringList& names) const { m_port.EnumComDevices(names); }
    void SetPortNames(std::shared_ptr<const PortNames> names) {
        m_port.SetPortNames(std::move(names));
    }
    void SetFallbackPath(const QString& path) { m_port.SetFallbackPath(path); }
    void SetPinnedPath(const QString& path) { m_port.SetPinnedPath(path); }
    [[nodiscard]] TOpenFailure OpenFailure() const { return m_port.OpenFailure(); }
    [[nodiscard]] const QString& OpenFailureText() const { return m_port.OpenFailureText(); }
    [[nodiscard]] const QString& OpenedPath() const { return m_port.OpenedPath(); }

private:
    // The port's events.
    void PortRxChar();
    void PortError(const QString& message, TErrorAction& action);

    // Owned, not inherited: the link's surface is the link's, the port's stays the port's.
    TComPort m_port;
    SerialInputAssembler m_input;
    int m_receiveDepth = 0;
    std::string m_unfed;  // received, not yet through the assemblers
    std::size_t m_fed = 0;
    QString m_lastError;
};

}  // namespace harvel
