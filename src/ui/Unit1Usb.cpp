// The main window's links: what the link supervisor says turned into boxes and the
// interface panel, the USB sequences, and the change of interface through its dialog.
#include <QDialog>
#include <QLocale>
#include <QTime>

#include "platform/Interaction.h"
#include "tools/Ansi.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

namespace harvel {

void TForm1::ConnectLinks() {
    // The station took each of these first (placed the impulse, logged the event).
    const Station* station = &m_station;
    connect(station, &Station::impulseArrived, this, &TForm1::ShowArrival);
    connect(station, &Station::deviceReadingEnded, this, [this] { m_status->ShowLinkMark(); });
    connect(station, &Station::inputFailed, this, &TForm1::TellPlacementError);
    connect(station, &Station::serialLost, this, [this](int port) {
        m_status->SetPanelText(MainStatusBar::kInterfacePanel, LostText(port));
    });
    connect(station, &Station::serialBack, this, [this] {
        m_status->SetPanelText(MainStatusBar::kInterfacePanel,
                               SerialOpenText(m_station.SerialPort()));
    });
    connect(station, &Station::noValidLine, this, [this] { m_status->ShowActivity(); });
    connect(station, &Station::usbArrived, this, [] { Ui().Beep(BeepKind::Default); });
    connect(station, &Station::usbOpened, this,
            [this] { m_status->SetPanelText(MainStatusBar::kInterfacePanel, UsbConnectedText()); });
    // Each event is logged and sets the panel; of each kind one box is open at a time,
    // counting what came while it was (a loose plug flaps many times a second).
    connect(station, &Station::usbOpenFailed, this, [this](int status) {
        m_status->SetPanelText(MainStatusBar::kInterfacePanel, ComText(msg::UsbOpenError));
        m_usbBoxes.Tell(QStringLiteral("open failed"), QString::number(status),
                        ComText(msg::UsbOpenError));
    });
    connect(station, &Station::usbRemoved, this, [this](bool chosen) {
        Ui().Beep(BeepKind::Exclamation);
        if (!chosen) {
            return;
        }
        // The state before the box: a plug-in while it is open sets the state it finds.
        m_status->SetPanelText(MainStatusBar::kInterfacePanel, ComText(msg::UsbRemoved));
        m_usbBoxes.Tell(QStringLiteral("removed"), ComText(msg::UsbSurpriseRemoval),
                        ComText(msg::UsbRemoved));
    });
    connect(station, &Station::usbMessage, this, [this](const QString& text) {
        m_usbBoxes.Tell(QStringLiteral("message"), text, ComText(msg::UsbMessageCaption));
    });
    connect(station, &Station::usbError, this, [this](const QString& text) {
        // Built in the 8-bit code page, as the control's texts are.
        const QString time = QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat);
        m_usbBoxes.Tell(QStringLiteral("error"),
                        FromAnsi(ToAnsi(text + ComText(msg::TimeLabel) + time)),
                        ComText(msg::Error));
    });
}

QString TForm1::UsbConnectedText() {
    // The driver's label from the message table's first free entry, so that a language
    // file can say it too; English when the file leaves it empty.
    const QString driver = ComText(msg::DriverVersionLabel).isEmpty()
                               ? QStringLiteral(" Driver Version:")
                               : ComText(msg::DriverVersionLabel);
    return ComText(msg::VoraOnUsb) + QStringLiteral(" API:") + m_station.UsbApiVersion() + driver +
           m_station.UsbDriverVersion();
}

void TForm1::UsbSequenceDone(bool atStartUp, UsbOpen opened) {
    switch (opened) {
        case UsbOpen::NoControl:
            // At start-up the missing control was said already; the dialog says it instead
            // of calling it.
            if (!atStartUp) {
                Ui().MessageBox(ComText(msg::NoUsbControl), ComText(msg::UsbPortOpenError),
                                MessageButtons::Ok, MessageIcon::None);
            }
            return;
        case UsbOpen::NoDevice:
        case UsbOpen::Failed:
            if (atStartUp && opened == UsbOpen::NoDevice) {
                // No device at start: a notice only, the panel keeps its text.
                Ui().MessageBox(ComText(msg::UsbOpenError), ComText(msg::VoraOnUsb),
                                MessageButtons::Ok, MessageIcon::None);
                return;
            }
            Ui().MessageBox(m_station.UsbStatusText(), ComText(msg::UsbOpenError),
                            MessageButtons::Ok, MessageIcon::None);
            m_status->SetPanelText(MainStatusBar::kInterfacePanel, ComText(msg::UsbOpenError));
            return;
        case UsbOpen::Opened:
            m_status->SetPanelText(MainStatusBar::kInterfacePanel, UsbConnectedText());
            return;
    }
}

void TForm1::Interface1Click() {
    FillInterfacePorts();
    // The serial port in use, or the one being brought back after a cable pull.
    m_interface->Preselect(m_station.SerialInUse() ? m_station.SerialPort() : kUsbInterface,
                           m_station.SerialBaud());
    if (Ui().ShowModal(*m_interface) != QDialog::Accepted) {
        return;
    }
    const InterfaceChoice chosen = m_interface->Choice();
    m_station.ChooseInterface(chosen.port, chosen.baud);
}

}  // namespace harvel
