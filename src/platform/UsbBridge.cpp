#include "platform/UsbBridge.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace harvel {
namespace {

constexpr int kAnswerTimeoutMs = 1500;
constexpr qsizetype kMaxLine = 65536;

}  // namespace

QString UsbBridge::DefaultServerName() {
    // In a folder only this user can enter: no one else can stand in for the driver.
    return BridgeSocketPath();
}

bool UsbBridge::PeerIsTrusted() const {
    // The driver runs as this user (or as the system): any other user's process is not it.
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto fd = static_cast<int>(m_socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return false;
    }
    return peer.uid == ::getuid() || peer.uid == 0;
}

VoraUSBFactory DefaultVoraUSBFactory() {
    return [](QObject* owner) -> std::unique_ptr<TVoraUSB> {
        return std::make_unique<UsbBridge>(UsbBridge::DefaultServerName(), owner);
    };
}

UsbBridge::UsbBridge(QString serverName, QObject* owner)
    : TVoraUSB(owner),
      m_serverName(std::move(serverName)),
      m_socket(new QLocalSocket(this)),
      m_retry(new QTimer(this)),
      m_answerTimer(new QTimer(this)),
      m_folderWatch(new QFileSystemWatcher(this)) {
    m_answerTimer->setSingleShot(true);
    m_answerTimer->setInterval(kAnswerTimeoutMs);
    connect(m_answerTimer, &QTimer::timeout, this, [this] {
        // The driver did not answer in time; its answer, if it ever comes, is not this one.
        ++m_late;
        Answer(-1, QStringLiteral("The USB driver did not answer"));
    });
    connect(m_socket, &QLocalSocket::readyRead, this, &UsbBridge::OnReadable);
    connect(m_socket, &QLocalSocket::disconnected, this, &UsbBridge::OnDisconnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QLocalSocket::UnconnectedState) {
            OnDisconnected();
        }
    });
    m_retry->setInterval(1000);
    connect(m_retry, &QTimer::timeout, this, &UsbBridge::TryConnect);
    connect(m_folderWatch, &QFileSystemWatcher::directoryChanged, this, &UsbBridge::TryConnect);
    TryConnect();
}

void UsbBridge::RetryLater() {
    // No driver's socket yet: its folder is watched, and the driver's start is told at once
    // without a try every second all day. A socket that is there but refuses is tried again
    // each second.
    const QFileInfo socket(m_serverName);
    if (socket.isAbsolute() && !socket.exists()) {
        const QString folder = socket.absolutePath();
        if (m_folderWatch->directories().contains(folder) || m_folderWatch->addPath(folder)) {
            if (!QFileInfo::exists(m_serverName)) {  // not made while the watch began
                m_retry->stop();
                return;
            }
        }
    }
    m_retry->start();
}

UsbBridge::~UsbBridge() {
    m_socket->disconnect(this);
    m_socket->abort();
}

void UsbBridge::TryConnect() {
    if (m_socket->state() != QLocalSocket::UnconnectedState) {
        return;
    }
    if (m_serverName.isEmpty()) {
        return;  // no private folder for the socket: no USB driver can be trusted
    }
    m_socket->connectToServer(m_serverName);
    if (m_socket->waitForConnected(200) && !PeerIsTrusted()) {
        m_socket->abort();
        m_refusedPeer = true;
        m_retry->start();
        return;
    }
    if (m_socket->state() == QLocalSocket::ConnectedState) {
        m_refusedPeer = false;
        m_retry->stop();
        if (!m_folderWatch->directories().isEmpty()) {
            m_folderWatch->removePaths(m_folderWatch->directories());
        }
        OnReadable();
    } else {
        m_socket->abort();
        RetryLater();
    }
}

void UsbBridge::OnDisconnected() {
    m_pending.clear();
    m_late = 0;
    while (!m_waiting.empty()) {
        Answer(-1, QStringLiteral("The USB driver went away"));
    }
    SetDeviceCount(0);
    if (!m_retry->isActive()) {
        m_retry->start();  // a driver that went away may come back at once
    }
}

void UsbBridge::Post(std::function<void()> event) {
    // One delivery per event, in order: while a handler's modal box is open, its event
    // loop delivers the events that come meanwhile.
    m_posted.push_back(std::move(event));
    QTimer::singleShot(0, this, &UsbBridge::DeliverPosted);
}

void UsbBridge::DeliverPosted() {
    if (m_posted.empty()) {
        return;
    }
    auto event = std::move(m_posted.front());
    m_posted.pop_front();
    event();
}

void UsbBridge::SetDeviceCount(int count) {
    const int before = m_devices;
    m_devices = std::max(0, count);
    if (before < 1 && m_devices >= 1) {
        Post([this] {
            if (OnPnPConnect)
                OnPnPConnect(*this);
        });
    } else if (before >= 1 && m_devices < 1) {
        Post([this] {
            if (OnPnPRemove)
                OnPnPRemove(*this);
        });
    }
}

void UsbBridge::OnReadable() {
    m_pending += m_socket->readAll();
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        HandleLine(line);
    }
    if (m_pending.size() > kMaxLine) {
        m_pending.clear();  // a driver that sends no line ends is not heard
    }
}

void UsbBridge::HandleLine(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    bool ok = false;
    if (word == "DEVICES") {
        const int count = rest.trimmed().toInt(&ok);
        if (ok)
            SetDeviceCount(count);
    } else if (word == "API") {
        m_apiVersion = UnescapeBridgeText(rest);
    } else if (word == "DRIVER") {
        m_driverVersion = UnescapeBridgeText(rest);
    } else if (word == "STATUS") {
        const qsizetype gap = rest.indexOf(' ');
        const int code = (gap < 0 ? rest : rest.left(gap)).toInt(&ok);
        if (ok && m_late > 0) {
            --m_late;
        } else if (ok && !m_waiting.empty()) {
            Answer(code, gap < 0 ? QString() : UnescapeBridgeText(rest.mid(gap + 1)));
        }
    } else if (word == "INPUT") {
        const QString text = UnescapeBridgeText(rest);
        Post([this, text] {
            if (OnUSBInput)
                OnUSBInput(*this, text);
        });
    } else if (word == "MESSAGE") {
        const QString text = UnescapeBridgeText(rest);
        Post([this, text] {
            if (OnMessage)
                OnMessage(*this, text);
        });
    } else if (word == "ERROR") {
        const qsizetype gap = rest.indexOf(' ');
        const int code = (gap < 0 ? rest : rest.left(gap)).toInt(&ok);
        const QString text = gap < 0 ? QString() : UnescapeBridgeText(rest.mid(gap + 1));
        if (ok) {
            Post([this, code, text] {
                if (OnError)
                    OnError(*this, code, text);
            });
        }
    }
    // Anything else is not of this protocol: ignored.
}

void UsbBridge::Request(const QByteArray& command, StatusAnswer answer) {
    if (m_socket->state() != QLocalSocket::ConnectedState) {
        m_status = -1;
        m_statusText = QStringLiteral("No USB driver is running");
        if (answer) {
            Post([answer = std::move(answer)] { answer(-1); });
        }
        return;
    }
    m_waiting.push_back(std::move(answer));
    m_socket->write(command + '\n');
    m_socket->flush();
    if (!m_answerTimer->isActive()) {
        m_answerTimer->start();
    }
}

void UsbBridge::Answer(int status, const QString& text) {
    m_status = status;
    m_statusText = text;
    StatusAnswer answer = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_answerTimer->stop();
    if (!m_waiting.empty()) {
        m_answerTimer->start();  // the next command's own time limit
    }
    if (answer) {
        // In order with the events that came before it.
        Post([answer = std::move(answer), status] { answer(status); });
    }
}

void UsbBridge::Init(StatusAnswer answer) {
    TryConnect();
    Request("INIT", std::move(answer));
}

int UsbBridge::NumDevices() {
    if (m_socket->state() == QLocalSocket::ConnectedState && m_socket->bytesAvailable() > 0) {
        OnReadable();
    }
    return m_devices;
}

void UsbBridge::OpenConnection(int deviceNbr, StatusAnswer answer) {
    Request("OPEN " + QByteArray::number(deviceNbr), std::move(answer));
}

void UsbBridge::CloseConnection(StatusAnswer answer) {
    Request("CLOSE", std::move(answer));
}

}  // namespace harvel
