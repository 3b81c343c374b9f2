#pragma once

#include <QByteArray>
#include <cstdio>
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
    using StringReceived = std::function<void(SerialLink& sender, std::string& buffer)>;
    using VoraBackupReceived = std::function<void(SerialLink& sender, const Impulse& impulse)>;
    using ZunReceived = std::function<void(SerialLink& sender, const DisplayLine& line)>;
    using PacketReceived = std::function<void(SerialLink& sender, std::string& buffer)>;
    using StatusChanged =
        std::function<void(SerialLink& sender, bool ctsOn, bool dsrOn, bool ringOn, bool rlsdOn)>;
    using TxEmpty = std::function<void(SerialLink& sender)>;
    using SendFileComplete =
        std::function<void(SerialLink& sender, int percentComplete, int bytesSent)>;
    // Not of the port component: the device went away while open (adapter unplugged).
    using ConnectionLost = std::function<void(SerialLink& sender, const QString& reason)>;

    explicit SerialLink(QObject* owner = nullptr);
    ~SerialLink() override;

    void OpenPort();
    void ClosePort();
    [[nodiscard]] bool ok() const { return m_port.GetActive(); }

    void SetPort(int port);
    [[nodiscard]] int Port() const;
    void SetBaud(int rate);
    [[nodiscard]] int Baud() const;
    void SetBufSize(int size);
    [[nodiscard]] int BufSize() const { return m_port.InputBufferSize(); }
    void SetPacketSize(int size) { m_input.Packets().SetPacketSize(size); }
    [[nodiscard]] int PacketSize() const { return m_input.Packets().PacketSize(); }
    void SetTimeout(int ms) { m_port.SetWriteTotalConstant(ms); }
    [[nodiscard]] int Timeout() const { return m_port.WriteTotalConstant(); }
    void SetHWHandshake(bool on);
    [[nodiscard]] bool HWHandshake() const { return m_hwHandshake; }
    void SetDebugFile(const std::string& name);
    [[nodiscard]] const std::string& DebugFile() const { return m_debugFileName; }
    [[nodiscard]] bool SendFileInProgress() const { return m_sending; }

    void SetCTSFlow();
    void NoCTSFlow();
    void SendFile(const QString& fileName);
    void AbortSendFile();

    [[nodiscard]] static TDataBits DataBitsOf(int bits);

    // Component event handlers.
    void PortRxChar(TComPort& sender, int count);
    void ZelComOnStatusChanged(TComPort& sender);
    void ZelComOnError(TComPort& sender, const QString& message, TErrorAction& action);
    void ZelComOnTxEmpty(TComPort& sender);

    void SetOnStringReceived(StringReceived handler);
    void SetOnVoraBackupReceived(VoraBackupReceived handler);
    void SetOnZunReceived(ZunReceived handler);
    void SetOnPacketReceived(PacketReceived handler);
    StatusChanged OnStatusChanged;
    TxEmpty OnTxEmpty;
    SendFileComplete OnSendFileComplete;
    ConnectionLost OnConnectionLost;
    // Every chunk as received, before the assemblers see it (the device monitor).
    std::function<void(std::string_view bytes)> OnBytes;
    // Around the lines of one chunk: what they become can be handled together.
    std::function<void()> OnChunkBegins;
    std::function<void()> OnChunkEnds;

    // The message of the last component error (the abort itself carries none).
    [[nodiscard]] const QString& LastError() const { return m_lastError; }

    // The port's settings the link passes on: line settings, which device a COM name
    // opens, and why it did not.
    void SetDeviceName(const QString& name) { m_port.SetDeviceName(name); }
    [[nodiscard]] const QString& DeviceName() const { return m_port.DeviceName(); }
    [[nodiscard]] TBaudRate BaudRate() const { return m_port.BaudRate(); }
    void SetDataBits(TDataBits bits) { m_port.SetDataBits(bits); }
    [[nodiscard]] TDataBits DataBits() const { return m_port.DataBits(); }
    void SetParity(TParity parity) { m_port.SetParity(parity); }
    [[nodiscard]] TParity Parity() const { return m_port.Parity(); }
    void SetStopBits(TStopBits bits) { m_port.SetStopBits(bits); }
    [[nodiscard]] TStopBits StopBits() const { return m_port.StopBits(); }
    [[nodiscard]] TComOptions Options() const { return m_port.Options(); }
    [[nodiscard]] int OutputBufferSize() const { return m_port.OutputBufferSize(); }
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
    void EndSendFile();

    // Owned, not inherited: the link's surface is the link's, the port's stays the port's.
    TComPort m_port;
    SerialInputAssembler m_input;
    bool m_hwHandshake = false;
    std::string m_debugFileName;
    std::FILE* m_debugFile = nullptr;
    std::FILE* m_sendFile = nullptr;
    bool m_sending = false;
    int m_fileSize = 0;
    int m_bytesSent = 0;
    int m_percentSent = 0;
    int m_chunkSize = 0;
    int m_receiveDepth = 0;
    std::string m_unfed;  // received, not yet through the assemblers
    std::size_t m_fed = 0;
    QString m_lastError;
};

}  // namespace harvel
