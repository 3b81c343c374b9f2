#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>

#include "platform/BridgeText.h"
#include "platform/VoraUSB.h"

class QFileSystemWatcher;
class QLocalSocket;
class QTimer;

namespace harvel {

// The USB control as a bridge to a driver process over a local socket (protocol in
// docs/USB_BRIDGE.md). No driver listening means no devices; the bridge keeps trying to
// reach one, so a driver started later shows up as a plug-in. Events are delivered on
// the thread that owns the bridge, never inside one of its calls.
class UsbBridge final : public TVoraUSB {
    Q_OBJECT

public:
    explicit UsbBridge(QString serverName, QObject* owner = nullptr);
    ~UsbBridge() override;

    void Init(StatusAnswer answer) override;
    [[nodiscard]] int NumDevices() override;
    void OpenConnection(int deviceNbr, StatusAnswer answer) override;
    [[nodiscard]] int USBStatusLast() override { return m_status; }
    [[nodiscard]] QString USBStatusLastAsString() override { return m_statusText; }
    [[nodiscard]] QString DriverInfoAPIVersionAsString() override { return m_apiVersion; }
    [[nodiscard]] QString DriverInfoDriverVersionAsString() override { return m_driverVersion; }
    void CloseConnection(StatusAnswer answer) override;

    // The socket name the program uses: "harvel-vora-usb" in the user's private runtime
    // folder ($XDG_RUNTIME_DIR, else a 0700 folder of ours in the temporary folder).
    [[nodiscard]] static QString DefaultServerName();
    // A driver that listened but ran as another user was refused (last attempt).
    [[nodiscard]] bool RefusedPeer() const { return m_refusedPeer; }

private:
    void TryConnect();
    void RetryLater();
    [[nodiscard]] bool PeerIsTrusted() const;
    void OnReadable();
    void OnDisconnected();
    void HandleLine(const QByteArray& line);
    void SetDeviceCount(int count);
    // Sends `command`; its STATUS line (or the time limit) answers, in the order sent.
    void Request(const QByteArray& command, StatusAnswer answer);
    void Answer(int status, const QString& text);
    void Post(std::function<void()> event);
    void DeliverPosted();

    QString m_serverName;
    QLocalSocket* m_socket;
    QTimer* m_retry;
    QByteArray m_pending;
    int m_devices = 0;
    int m_status = 0;
    QString m_statusText;
    QString m_apiVersion;
    QString m_driverVersion;
    std::deque<StatusAnswer> m_waiting;  // commands sent, oldest first
    int m_late = 0;                      // answers still due for commands that timed out
    QTimer* m_answerTimer;
    QFileSystemWatcher* m_folderWatch;
    bool m_refusedPeer = false;
    std::deque<std::function<void()>> m_posted;
};

// The factory the program uses: a bridge to the default socket name.
[[nodiscard]] VoraUSBFactory DefaultVoraUSBFactory();

}  // namespace harvel
