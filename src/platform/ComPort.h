#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ReadPacing.h"

class QSocketNotifier;
class QTimer;

namespace harvel {

class PortNames;

enum class TBaudRate {
    brDefault,
    br50,
    br75,
    br110,
    br134_5,
    br150,
    br300,
    br600,
    br1200,
    br1800,
    br2000,
    br2400,
    br3600,
    br4800,
    br7200,
    br9600,
    br10400,
    br14400,
    br15625,
    br19200,
    br28800,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brCustom
};
enum class TDataBits { dbDefault, db4, db5, db6, db7, db8 };
enum class TParity { paDefault, paNone, paOdd, paEven, paMark, paSpace };
enum class TStopBits { sbDefault, sb1, sb1_5, sb2 };
enum class TRTSControl { rcDefault, rcDisable, rcEnable, rcHandshake, rcToggle };
enum class TErrorAction { caFail, caAbort };
// Why the last open failed, for a message that says what to do.
enum class TOpenFailure { None, Missing, Busy, NoPermission, Other };

// Component options; only output CTS flow is used.
enum TComOption : unsigned { opOutputCTSFlow = 1u << 0 };
using TComOptions = unsigned;

struct TModemStatus {
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool rlsd = false;
};

// The serial port component: a device opened by name, line settings, and its events,
// all delivered on the thread that owns it (the user-interface thread). POSIX backend:
// termios, non-blocking reads from a socket notifier, an exclusive lock against a
// second opener. The device going away (read() reports end of file or an I/O error)
// closes the port at once and raises an error through OnError.
class TComPort : public QObject {
    Q_OBJECT

public:
    using Notify = std::function<void(TComPort& sender)>;
    using RxChar = std::function<void(TComPort& sender, int count)>;
    using ErrorHandler =
        std::function<void(TComPort& sender, const QString& message, TErrorAction& action)>;

    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    void SetDeviceName(const QString& name);
    [[nodiscard]] const QString& DeviceName() const { return m_deviceName; }
    void SetActive(bool active);
    [[nodiscard]] bool GetActive() const { return m_fd >= 0; }

    void SetBaudRate(TBaudRate rate);
    [[nodiscard]] TBaudRate BaudRate() const { return m_baudRate; }
    void SetCustomBaudRate(int rate) { m_customBaudRate = rate; }
    void SetDataBits(TDataBits bits);
    [[nodiscard]] TDataBits DataBits() const { return m_dataBits; }
    void SetParity(TParity parity);
    [[nodiscard]] TParity Parity() const { return m_parity; }
    void SetStopBits(TStopBits bits);
    [[nodiscard]] TStopBits StopBits() const { return m_stopBits; }
    void SetOptions(TComOptions options);
    [[nodiscard]] TComOptions Options() const { return m_options; }
    void SetRTSControl(TRTSControl control);
    [[nodiscard]] TRTSControl RTSControl() const { return m_rtsControl; }
    // Queue sizes are kept for the caller; the kernel sizes its own queues.
    void SetInputBufferSize(int size) { m_inputSize = size; }
    void SetOutputBufferSize(int size) { m_outputSize = size; }
    [[nodiscard]] int InputBufferSize() const { return m_inputSize; }
    [[nodiscard]] int OutputBufferSize() const { return m_outputSize; }
    void SetReadTotalConstant(int ms) { m_readConstant = ms; }
    void SetWriteTotalConstant(int ms) { m_writeConstant = ms; }
    [[nodiscard]] int WriteTotalConstant() const { return m_writeConstant; }
    void SetDTR(bool on);

    // All bytes waiting at the port.
    [[nodiscard]] QByteArray ReadAnsiString();
    // Reads and delivers what the device has sent, even while a batch is held back: a port
    // closed on purpose first takes the lines that wait in its buffer.
    void ReadWaiting();
    void WriteByte(char byte);
    void PurgeOutput();
    [[nodiscard]] TModemStatus GetModemStatus();

    // Hands `message` to OnError; raises EAbort when the handler chose caAbort, else
    // EComError.
    [[noreturn]] void RaiseError(const QString& message);

    // "COMn" for every serial port present.
    void EnumComDevices(QStringList& names) const;

    // The map from COM numbers to devices (tests give their own).
    void SetPortNames(std::shared_ptr<const PortNames> names);
    // The device path that the current name opens.
    [[nodiscard]] QString DevicePath() const;
    // Why the last open failed, and in words (who holds the port, what to do).
    [[nodiscard]] TOpenFailure OpenFailure() const { return m_openFailure; }
    [[nodiscard]] const QString& OpenFailureText() const { return m_openFailureText; }
    // A second path to open when the name's own path is missing: the stable by-id name
    // of an adapter that came back under another number.
    void SetFallbackPath(const QString& path) { m_fallbackPath = path; }
    // While set, opening goes to `path` (and the fallback) only: a port link of the user's
    // that went away is waited for, never replaced by the range's built-in node.
    void SetPinnedPath(const QString& path) { m_pinnedPath = path; }
    // The path the port was last opened at.
    [[nodiscard]] const QString& OpenedPath() const { return m_openedPath; }

    RxChar OnRxChar;
    Notify OnCTSChange;
    Notify OnDSRChange;
    Notify OnRing;
    Notify OnRLSDChange;
    Notify OnTxEmpty;
    ErrorHandler OnError;
    // Our addition: fires after the port closed itself because the device went away, once
    // OnError has been told why.
    Notify OnHangUp;

private:
    void Open();
    void Close();
    void ApplyLineSettings();
    void ApplyModemLines();
    void OnReadable();
    // Reads what the port holds and delivers it; whether anything came.
    bool ReadAvailable();
    void DeliverInput();
    void OnWritable();
    void PollModemAndOutput();
    void HangUp(const QString& reason);
    void FlushOutput();
    void CheckOpen();
    [[noreturn]] void FailOpen(TOpenFailure kind, const QString& text);

    QString m_deviceName = QStringLiteral("COM1");
    std::shared_ptr<const PortNames> m_names;
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer* m_pollTimer = nullptr;
    QTimer* m_readLater = nullptr;  // the next read of a fast device
    // A device that sends fast is read four times a second: each wake of the program costs
    // more than the lines it brings. What waits meanwhile stays in the terminal's buffer, and
    // a crash could take it, but a crash loses the seconds of the restart anyway.
    static constexpr int kReadBatchMs = 250;
    static constexpr int kFastestBytesPerSecond = 115200 / 10;  // 8N1: ten bits a byte
    static constexpr int kTerminalBuffer = 4096;
    static_assert(kReadBatchMs * kFastestBytesPerSecond / 1000 < kTerminalBuffer * 3 / 4,
                  "a batch at the fastest baud rate must fit the terminal's buffer with room");
    QElapsedTimer m_clock;
    ReadPacing m_pacing{kReadBatchMs};
    // How often the port is asked for its state: while a transmission is under way, and
    // otherwise for the modem lines only. A cable's lines change seldom; asked 50 times a
    // second they woke an idle program all day on a real port.
    static constexpr int kTxPollMs = 20;
    static constexpr int kModemPollMs = 250;
    QByteArray m_input;   // read from the device, not yet taken by ReadAnsiString
    QByteArray m_output;  // written by the caller, not yet taken by the device
    bool m_txPending = false;
    bool m_drained = false;  // the last read found the port empty just now
    TModemStatus m_lastModem;
    bool m_modemLinesReadable = false;

    TBaudRate m_baudRate = TBaudRate::br9600;
    int m_customBaudRate = 9600;
    TDataBits m_dataBits = TDataBits::db8;
    TParity m_parity = TParity::paNone;
    TStopBits m_stopBits = TStopBits::sb1;
    TComOptions m_options = 0;
    TRTSControl m_rtsControl = TRTSControl::rcDefault;
    int m_inputSize = 4096;
    int m_outputSize = 2048;
    int m_readConstant = 0;
    int m_writeConstant = 0;
    bool m_dtr = false;
    TOpenFailure m_openFailure = TOpenFailure::None;
    QString m_openFailureText;
    QString m_fallbackPath;
    QString m_pinnedPath;
    QString m_openedPath;
};

// "name, process 1234" of the process that holds an exclusive lock on `path`, from
// /proc/locks; empty when none can be told.
[[nodiscard]] QString LockHolderOf(const QString& path);

// The standard rate of a baud-rate value; 0 for brDefault and brCustom.
[[nodiscard]] int RateOf(TBaudRate rate);
// The baud-rate value of a standard rate (0: brDefault); none for any other rate.
[[nodiscard]] std::optional<TBaudRate> BaudRateOf(int bps);

}  // namespace harvel
