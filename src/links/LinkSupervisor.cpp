/*
 * Owns the serial link, its reconnector and the USB link, and turns their callbacks into Qt
 * signals. CreateSerial and CreateUsb build and wire the links; the open and close methods act on
 * them; State, Mark and NoValidLineHint read them back. Bytes from either link also go to one
 * DeviceMonitor, which each open resets. noValidLine fires only when NoValidLine turns from false
 * to true. m_usbOpening keeps a plug-in event from starting a second open while the user's open
 * awaits its answer. CreateSerial must run before any method that dereferences m_serial or
 * m_reconnect.
 */
#include "links/LinkSupervisor.h"

#include <QDateTime>

#include "device/Impulse.h"
#include "device/UsbLineParser.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/PortNames.h"
#include "tools/Ansi.h"

namespace harvel {

LinkSupervisor::LinkSupervisor(std::shared_ptr<const PortNames> ports, VoraUSBFactory usbFactory,
                               QObject* parent)
    : QObject(parent), m_ports(std::move(ports)), m_usbFactory(std::move(usbFactory)) {
    // Without a port list a default one is made, so m_ports is never null afterward.
    if (!m_ports) {
        m_ports = std::make_shared<PortNames>();
    }
}

LinkSupervisor::~LinkSupervisor() {
    // The reconnector goes first because it was built on a reference to *m_serial.
    m_reconnect.reset();
    m_serial.reset();
    m_usb.reset();
}

void LinkSupervisor::CreateSerial(int comPort, int baud) {
    // The old reconnector refers to the old link, so it is released before that link.
    m_reconnect.reset();
    m_serial.reset();
    m_serial = std::make_unique<SerialLink>();
    m_serial->SetPortNames(m_ports);
    if (comPort > 0) {
        m_serial->SetPort(comPort);
    }
    m_serial->SetBaud(baud);
    m_serial->SetOnVoraBackupReceived(
        [this](SerialLink&, const Impulse& received) { emit impulse(received); });
    m_serial->OnChunkBegins = [this] { emit readingBegins(); };
    m_serial->OnChunkEnds = [this] { emit readingEnds(); };
    m_serial->OnBytes = [this](std::string_view bytes) {
        // The state is read before and after, so the signal fires once when the condition starts,
        // not for every chunk while it lasts.
        const bool before = m_monitor.NoValidLine();
        m_monitor.SerialBytes(bytes, QDateTime::currentMSecsSinceEpoch());
        if (!before && m_monitor.NoValidLine()) {
            emit noValidLine();
        }
    };
    m_serial->OnConnectionLost = [this](SerialLink& link, const QString& reason) {
        // The device went away: bring it back as soon as it is there again.
        emit serialLost(link.Port(), reason);
        // m_reconnect is assigned later in this method; the lambda reads it only when a loss is
        // reported.
        m_reconnect->Start();
    };
    m_reconnect = std::make_unique<SerialReconnect>(*m_serial, m_ports);
    m_reconnect->OnReconnected = [this] {
        emit serialBack(m_serial->OpenedPath(), m_reconnect->Attempts());
    };
}

bool LinkSupervisor::CreateUsb() {
    m_usb.reset();
    m_usbOpening = false;
    if (!m_usbFactory) {
        // With no factory the result is still true, and m_usb stays empty for every later USB
        // call.
        return true;  // no USB support in this program
    }
    try {
        m_usb = m_usbFactory(this);
    } catch (const std::exception&) {
        // A throwing factory counts like one that returned nothing, so the result is false.
        m_usb.reset();
    }
    if (!m_usb) {
        return false;
    }
    m_usb->OnPnPConnect = [this](TVoraUSB& usb) {
        emit usbArrived();
        if (!UsbChosen() || m_usbOpening) {
            return;  // an open of the user's is under way and says how it went
        }
        usb.OpenConnection(0, [this](int status) {
            // A device gone again before the answer (a loose plug) is not opened.
            if (!UsbChosen() || !m_usb || m_usb->NumDevices() < 1) {
                return;
            }
            if (status != 0) {
                emit usbOpenFailed(status);
            } else {
                emit usbOpened();
            }
        });
    };
    m_usb->OnPnPRemove = [this](TVoraUSB& usb) {
        usb.CloseConnection(nullptr);
        emit usbRemoved(UsbChosen());
    };
    m_usb->OnUSBInput = [this](TVoraUSB&, const QString& data) { UsbInput(data); };
    m_usb->OnMessage = [this](TVoraUSB&, const QString& text) { emit usbMessage(text); };
    m_usb->OnError = [this](TVoraUSB&, int code, const QString& text) {
        emit usbError(code, text);
    };
    // These callbacks are cleared because the supervisor acts on none of them.
    m_usb->OnConnectionOpen = nullptr;
    m_usb->OnConnectionClosed = nullptr;
    m_usb->OnSendComplete = nullptr;
    return true;
}

void LinkSupervisor::UsbInput(const QString& data) {
    // The same shape as a serial line; what does not pass is dropped without a word.
    try {
        // An exception from any step here is reported through inputFailed instead of leaving the
        // callback.
        const std::string text = ToAnsi(data);
        const bool before = m_monitor.NoValidLine();
        // The monitor gets the text before the parse, so a rejected text still appears with its
        // verdict.
        m_monitor.UsbText(text, QDateTime::currentMSecsSinceEpoch());
        if (!before && m_monitor.NoValidLine()) {
            emit noValidLine();
        }
        if (const auto parsed = ParseUsbText(text)) {
            emit impulse(*parsed);
        }
    } catch (const std::exception& error) {
        emit inputFailed(QString::fromLocal8Bit(error.what()));
    }
}

void LinkSupervisor::SetSerialPort(int comPort, int baud) {
    m_serial->SetPort(comPort);
    // A baud of 0 or less keeps the previous rate.
    if (baud > 0) {
        m_serial->SetBaud(baud);
    }
}

bool LinkSupervisor::OpenSerial() {
    m_reconnect->Stop();
    // Resetting the monitor first keeps the old link's lines and timers out of the new
    // NoValidLine.
    m_monitor.Reset();
    m_serial->OpenPort();
    if (m_serial->ok()) {
        m_reconnect->Remember();
    }
    return m_serial->ok();
}

void LinkSupervisor::KeepTrying() {
    m_reconnect->Start();
}

void LinkSupervisor::OpenUsb(std::function<void(UsbOpen)> done) {
    if (!m_usb) {
        done(UsbOpen::NoControl);
        return;
    }
    // Set before Init so that a plug-in event during the wait leaves the open to this call; every
    // answer path clears it.
    m_usbOpening = true;
    m_monitor.Reset();
    m_usb->Init([this, done = std::move(done)](int) {
        if (!m_usb || m_usb->NumDevices() < 1) {
            m_usbOpening = false;
            done(UsbOpen::NoDevice);
            return;
        }
        m_usb->OpenConnection(0, [this, done](int status) {
            m_usbOpening = false;
            // Any non-zero status counts as Failed.
            done(status != 0 ? UsbOpen::Failed : UsbOpen::Opened);
        });
    });
}

QString LinkSupervisor::UsbStatusText() const {
    return m_usb ? m_usb->USBStatusLastAsString() : QString();
}

void LinkSupervisor::CloseLinks() {
    m_reconnect->Stop();  // the user's choice wins
    if (m_serial->ok()) {
        m_serial->ClosePort();
    } else if (m_usb && m_usb->NumDevices() > 0) {
        m_usb->CloseConnection(nullptr);
    }
}

void LinkSupervisor::CloseAtEnd() {
    m_reconnect->Stop();
    if (m_serial->ok()) {
        m_serial->ClosePort();
    } else if (UsbChosen() && m_usb && m_usb->NumDevices() > 0) {
        m_usb->CloseConnection(nullptr);
    }
}

int LinkSupervisor::InterfaceToStore() const {
    // Serial comes first: an open COM3 stores 3, a present chosen USB device stores 0, and
    // anything else stores -1.
    if (m_serial && m_serial->ok()) {
        return m_serial->Port();
    }
    if (UsbChosen() && m_usb && m_usb->NumDevices() > 0) {
        return kUsbInterface;
    }
    return kNoInterface;
}

LaterText LinkSupervisor::NoValidLineHint() const {
    if (!m_monitor.NoValidLine()) {
        return {};
    }
    // The serial wording applies while the port is open or being reconnected; every other case
    // gets the USB wording.
    if (m_serial && (m_serial->ok() || (m_reconnect && m_reconnect->Active()))) {
        // Readable lines of another shape come from a device in another output mode.
        return m_monitor.Garbled()
                   ? LaterText(
                         TrLater("Data from %1 but no valid line: is the baud rate %2 right?"),
                         {m_serial->DeviceName(), QString::number(m_serial->Baud())})
                   : LaterText(TrLater("Data from %1 but no valid line: is the device sending "
                                       "its backup lines?"),
                               {m_serial->DeviceName()});
    }
    return LaterText(
        TrLater("Data from the USB device but no valid line: is it sending its backup lines?"));
}

LinkMark LinkSupervisor::Mark(std::optional<qint64> secondsSinceImpulse) const {
    switch (StateKind()) {
        case LinkState::Kind::SerialLost:
            return LinkMark::Lost;
        case LinkState::Kind::None:
            return LinkMark::NotOpen;
        case LinkState::Kind::SerialOpen:
        case LinkState::Kind::UsbOpen:
            break;
    }
    // 59 seconds gives Receiving; 60 seconds, or no impulse yet, gives Quiet.
    return secondsSinceImpulse && *secondsSinceImpulse < kReceivingSeconds ? LinkMark::Receiving
                                                                           : LinkMark::Quiet;
}

LinkState::Kind LinkSupervisor::StateKind() const {
    if (m_serial && m_serial->ok()) {
        return LinkState::Kind::SerialOpen;
    }
    // A serial link that is not open but is being reconnected counts as lost. This test comes
    // before USB, so a lost port shows even with a USB device present.
    if (m_reconnect && m_reconnect->Active()) {
        return LinkState::Kind::SerialLost;
    }
    // USB counts as open only when it is chosen, a device is present and the last status is 0.
    if (UsbChosen() && m_usb && m_usb->NumDevices() > 0 && m_usb->USBStatusLast() == 0) {
        return LinkState::Kind::UsbOpen;
    }
    return LinkState::Kind::None;
}

LinkState LinkSupervisor::State() const {
    LinkState state;
    state.kind = StateKind();
    switch (state.kind) {
        case LinkState::Kind::SerialOpen:
        case LinkState::Kind::SerialLost:
            // Lost also carries the port, so the window can name the port being retried.
            state.port = m_serial->Port();
            break;
        case LinkState::Kind::UsbOpen:
            state.usbApi = m_usb->DriverInfoAPIVersionAsString();
            state.usbDriver = m_usb->DriverInfoDriverVersionAsString();
            break;
        case LinkState::Kind::None:
            break;
    }
    return state;
}

}  // namespace harvel
