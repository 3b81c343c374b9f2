#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "device/DeviceMonitor.h"
#include "device/LinkState.h"
#include "platform/VoraUSB.h"
#include "tools/LaterText.h"

namespace harvel {

struct Impulse;
class PortNames;
class SerialLink;
class SerialReconnect;

// Owns both links to the device: the serial link with its reconnect, and the USB control.
// Texts of either link are parsed the same way into impulses; what happens to a link is
// said through signals, for a window to turn into boxes and panel texts.
class LinkSupervisor : public QObject {
    Q_OBJECT

public:
    using UsbOpen = harvel::UsbOpen;

    LinkSupervisor(std::shared_ptr<const PortNames> ports, VoraUSBFactory usbFactory,
                   QObject* parent = nullptr);
    ~LinkSupervisor() override;

    // A new serial link for `comPort` (none when it is not a serial port) and `baud`; an
    // earlier link is closed with its handlers first, so it never delivers again.
    void CreateSerial(int comPort, int baud);
    // The USB control; false when it could not be made. A program without USB support
    // has none and that is no failure.
    bool CreateUsb();

    // The user's interface choice; USB events act only while USB is chosen.
    void SetChoice(int comPort) { m_choice = comPort; }
    [[nodiscard]] int Choice() const { return m_choice; }
    [[nodiscard]] bool UsbChosen() const { return m_choice == kUsbInterface; }

    // Another port for the serial link, and its rate when `baud` > 0.
    void SetSerialPort(int comPort, int baud);
    // Opens the serial link's port (the reconnect stops first); raises when it cannot,
    // the link then says why. True when open.
    bool OpenSerial();
    // The chosen port is tried again once a second until it opens.
    void KeepTrying();
    // Init, a device, its connection; `done` gets the outcome once the driver answered
    // (or its time ran out): nothing here waits for it.
    void OpenUsb(std::function<void(UsbOpen)> done);
    [[nodiscard]] QString UsbStatusText() const;
    // Closes the link in use before another interface is opened.
    void CloseLinks();
    // At the end of the program: the serial port, or USB while it is chosen.
    void CloseAtEnd();
    // What to store as the interface at the end: the open serial port, USB while it is
    // chosen and a device is there, or nothing (kNoInterface: keep the stored value).
    [[nodiscard]] int InterfaceToStore() const;

    [[nodiscard]] LinkState State() const;
    // `secondsSinceImpulse`: since the latest impulse; none before the first.
    [[nodiscard]] LinkMark Mark(std::optional<qint64> secondsSinceImpulse) const;

    // What the device sends, line by line, and whether any of it is taken.
    [[nodiscard]] const DeviceMonitor& Monitor() const { return m_monitor; }
    // When bytes come and no line is taken: the likely cause in a sentence; else none.
    [[nodiscard]] LaterText NoValidLineHint() const;

    [[nodiscard]] SerialLink* Serial() const { return m_serial.get(); }
    [[nodiscard]] SerialReconnect* Reconnect() const { return m_reconnect.get(); }
    [[nodiscard]] TVoraUSB* Usb() const { return m_usb.get(); }

signals:
    void impulse(const Impulse& impulse);
    // Around the impulses of one reading of the serial link.
    void readingBegins();
    void readingEnds();
    // A link's text could not be handed over.
    void inputFailed(const QString& why);
    void serialLost(int port, const QString& reason);
    void serialBack(const QString& path, int attempts);
    // A USB device was plugged in; then, while USB is chosen, its connection opened or not.
    void usbArrived();
    void usbOpened();
    void usbOpenFailed(int status);
    // A USB device went away (its connection is closed); `chosen`: USB is the interface.
    void usbRemoved(bool chosen);
    void usbMessage(const QString& text);
    void usbError(int code, const QString& text);
    // Bytes have come for a few seconds and no line was taken (NoValidLineHint says why).
    void noValidLine();

private:
    void UsbInput(const QString& data);
    // What State() tells, without the port's number (the mark asks at every impulse).
    [[nodiscard]] LinkState::Kind StateKind() const;

    std::shared_ptr<const PortNames> m_ports;
    VoraUSBFactory m_usbFactory;
    std::unique_ptr<SerialLink> m_serial;
    std::unique_ptr<SerialReconnect> m_reconnect;
    std::unique_ptr<TVoraUSB> m_usb;
    DeviceMonitor m_monitor;
    int m_choice = kNoInterface;
    bool m_usbOpening = false;  // OpenUsb waits for the driver's answers
};

}  // namespace harvel
