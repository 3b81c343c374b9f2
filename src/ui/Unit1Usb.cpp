// The main window's links: what the link supervisor says turned into boxes and the
// interface panel, the USB sequences, and the change of interface through its dialog.
#include <QDialog>
#include <QLocale>
#include <QTime>

#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/Interaction.h"
#include "race/RaceTable.h"
#include "tools/Ansi.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

namespace harvel {

SerialLink* TForm1::Serial() const {
    return m_links ? m_links->Serial() : nullptr;
}

SerialReconnect* TForm1::Reconnect() const {
    return m_links ? m_links->Reconnect() : nullptr;
}

TVoraUSB* TForm1::VoraUSB() const {
    return m_links ? m_links->Usb() : nullptr;
}

void TForm1::ConnectLinks() {
    LinkSupervisor* links = m_links.get();
    connect(links, &LinkSupervisor::impulse, this,
            [this](const Impulse& impulse) { ImpulseReceived(m_links.get(), impulse); });
    connect(links, &LinkSupervisor::readingBegins, this, [this] { m_race->BeginReading(); });
    connect(links, &LinkSupervisor::readingEnds, this, [this] {
        m_race->EndReading();
        ShowLinkMark();
    });
    connect(links, &LinkSupervisor::inputFailed, this, [this](const QString& why) {
        m_log.WriteLine(QStringLiteral("Impulse not placed: ") + why);
        TellPlacementError(why);
    });
    connect(links, &LinkSupervisor::serialLost, this, [this](int port, const QString& reason) {
        m_log.WriteLine(QStringLiteral("Serial link lost: ") + reason);
        SetPanelText(kInterfacePanel, LostText(port));
    });
    connect(links, &LinkSupervisor::serialBack, this, [this](const QString& path, int attempts) {
        m_log.WriteLine(
            QStringLiteral("Serial link back at %1 after %2 attempts").arg(path).arg(attempts));
        SetPanelText(kInterfacePanel, SerialOpenText(m_links->Serial()->Port()));
    });
    connect(links, &LinkSupervisor::noValidLine, this, &TForm1::ShowActivity);
    connect(links, &LinkSupervisor::usbArrived, this, [] { Ui().Beep(BeepKind::Default); });
    connect(links, &LinkSupervisor::usbOpened, this,
            [this] { SetPanelText(kInterfacePanel, UsbConnectedText()); });
    // Each event is logged and sets the panel; of each kind one box is open at a time,
    // counting what came while it was (a loose plug flaps many times a second).
    connect(links, &LinkSupervisor::usbOpenFailed, this, [this](int status) {
        m_log.WriteLine(QStringLiteral("USB device not opened: status %1").arg(status));
        SetPanelText(kInterfacePanel, ComText(msg::UsbOpenError));
        m_usbBoxes.Tell(QStringLiteral("open failed"), QString::number(status),
                        ComText(msg::UsbOpenError));
    });
    connect(links, &LinkSupervisor::usbRemoved, this, [this](bool chosen) {
        m_log.WriteLine(QStringLiteral("USB device removed"));
        Ui().Beep(BeepKind::Exclamation);
        if (!chosen) {
            return;
        }
        // The state before the box: a plug-in while it is open sets the state it finds.
        SetPanelText(kInterfacePanel, ComText(msg::UsbRemoved));
        m_usbBoxes.Tell(QStringLiteral("removed"), ComText(msg::UsbSurpriseRemoval),
                        ComText(msg::UsbRemoved));
    });
    connect(links, &LinkSupervisor::usbMessage, this, [this](const QString& text) {
        m_log.WriteLine(QStringLiteral("USB driver message: ") + text);
        m_usbBoxes.Tell(QStringLiteral("message"), text, ComText(msg::UsbMessageCaption));
    });
    connect(links, &LinkSupervisor::usbError, this, [this](int code, const QString& text) {
        m_log.WriteLine(QStringLiteral("USB driver error %1: %2").arg(code).arg(text));
        // Built in the 8-bit code page, as the control's texts are.
        const QString time = QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat);
        m_usbBoxes.Tell(QStringLiteral("error"),
                        FromAnsi(ToAnsi(text + ComText(msg::TimeLabel) + time)),
                        ComText(msg::Error));
    });
}

void TForm1::CreateUsbControl(int comPort) {
    if (!m_links->CreateUsb()) {
        Ui().MessageBox(ComText(msg::NoUsbControl), ComText(msg::UsbPortOpenError),
                        MessageButtons::Ok, MessageIcon::None);
        return;
    }
    if (comPort == kUsbInterface && m_links->Usb() != nullptr) {
        UsbSequence(true);
    }
}

QString TForm1::UsbConnectedText() {
    // The driver's label from the message table's first free entry, so that a language
    // file can say it too; English when the file leaves it empty.
    const QString driver = ComText(msg::DriverVersionLabel).isEmpty()
                               ? QStringLiteral(" Driver Version:")
                               : ComText(msg::DriverVersionLabel);
    TVoraUSB* usb = m_links->Usb();
    return ComText(msg::VoraOnUsb) + QStringLiteral(" API:") + usb->DriverInfoAPIVersionAsString() +
           driver + usb->DriverInfoDriverVersionAsString();
}

void TForm1::UsbSequence(bool atStartUp) {
    m_links->OpenUsb(
        [this, atStartUp](LinkSupervisor::UsbOpen opened) { UsbSequenceDone(atStartUp, opened); });
}

void TForm1::UsbSequenceDone(bool atStartUp, LinkSupervisor::UsbOpen opened) {
    switch (opened) {
        case LinkSupervisor::UsbOpen::NoControl:
            // At start-up the missing control was said already; the dialog says it instead
            // of calling it.
            if (!atStartUp) {
                Ui().MessageBox(ComText(msg::NoUsbControl), ComText(msg::UsbPortOpenError),
                                MessageButtons::Ok, MessageIcon::None);
            }
            return;
        case LinkSupervisor::UsbOpen::NoDevice:
        case LinkSupervisor::UsbOpen::Failed:
            if (atStartUp && opened == LinkSupervisor::UsbOpen::NoDevice) {
                // No device at start: a notice only, the panel keeps its text.
                Ui().MessageBox(ComText(msg::UsbOpenError), ComText(msg::VoraOnUsb),
                                MessageButtons::Ok, MessageIcon::None);
                return;
            }
            Ui().MessageBox(m_links->UsbStatusText(), ComText(msg::UsbOpenError),
                            MessageButtons::Ok, MessageIcon::None);
            SetPanelText(kInterfacePanel, ComText(msg::UsbOpenError));
            return;
        case LinkSupervisor::UsbOpen::Opened:
            SetPanelText(kInterfacePanel, UsbConnectedText());
            return;
    }
}

void TForm1::Interface1Click() {
    // The serial port in use, or the one being brought back after a cable pull.
    const SerialLink* serial = m_links->Serial();
    const bool serialInUse = serial->ok() || m_links->Reconnect()->Active();
    m_interface->Preselect(serialInUse ? serial->Port() : kUsbInterface, serial->Baud());
    if (Ui().ShowModal(*m_interface) != QDialog::Accepted) {
        return;
    }
    const InterfaceChoice chosen = m_interface->Choice();
    m_links->CloseLinks();  // the user's choice wins
    m_links->SetChoice(chosen.port);
    if (chosen.port == kUsbInterface) {
        UsbSequence(false);
        return;
    }
    if (chosen.port < 0) {
        return;
    }
    try {
        m_links->SetSerialPort(chosen.port, chosen.baud);
        OpenSerialAndShow();
    } catch (const std::exception&) {
        ShowSerialOpenFailure();
        m_links->KeepTrying();  // the chosen port: taken as soon as it can be
    }
}

}  // namespace harvel
