// The main window's links: the USB control's sequences and events, and the change of
// interface through the interface dialog.
#include <QComboBox>
#include <QDialog>
#include <QLocale>
#include <QTime>

#include "device/UsbLineParser.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/Interaction.h"
#include "tools/Ansi.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

namespace harvel {

void TForm1::CreateUsbControl(int comPort) {
    m_voraUSB.reset();
    try {
        if (!m_services.usbFactory) {
            return;  // no USB support in this program
        }
        m_voraUSB = m_services.usbFactory(this);
        if (!m_voraUSB) {
            throw std::runtime_error("no USB control");
        }
        m_voraUSB->OnPnPConnect = [this](TVoraUSB& sender) { VoraUSBPnPConnect(sender); };
        m_voraUSB->OnPnPRemove = [this](TVoraUSB& sender) { VoraUSBPnPRemove(sender); };
        m_voraUSB->OnUSBInput = [this](TVoraUSB& sender, const QString& data) {
            VoraUSBInput(sender, data);
        };
        m_voraUSB->OnMessage = [this](TVoraUSB& sender, const QString& text) {
            VoraUSBMessage(sender, text);
        };
        m_voraUSB->OnError = [this](TVoraUSB& sender, int code, const QString& text) {
            VoraUSBError(sender, code, text);
        };
        m_voraUSB->OnConnectionOpen = nullptr;
        m_voraUSB->OnConnectionClosed = nullptr;
        m_voraUSB->OnSendComplete = nullptr;
        if (comPort == 0) {
            UsbStartUpSequence();
        }
    } catch (const std::exception&) {
        Ui().MessageBox(ComText(msg::NoUsbControl), ComText(msg::UsbPortOpenError),
                        MessageButtons::Ok, MessageIcon::None);
    }
}

QString TForm1::UsbConnectedText() {
    // The driver's label from the message table's first free entry, so that a language
    // file can say it too; English when the file leaves it empty.
    const QString driver = ComText(msg::DriverVersionLabel).isEmpty()
                               ? QStringLiteral(" Driver Version:")
                               : ComText(msg::DriverVersionLabel);
    return ComText(msg::VoraOnUsb) + QStringLiteral(" API:") +
           m_voraUSB->DriverInfoAPIVersionAsString() + driver +
           m_voraUSB->DriverInfoDriverVersionAsString();
}

bool TForm1::UsbChosen() const {
    return m_interface != nullptr && m_interface->ComPortCB()->currentIndex() == 0;
}

void TForm1::UsbStartUpSequence() {
    m_voraUSB->Init();
    if (m_voraUSB->NumDevices() < 1) {
        Ui().MessageBox(ComText(msg::UsbOpenError), ComText(msg::VoraOnUsb), MessageButtons::Ok,
                        MessageIcon::None);
        return;
    }
    m_voraUSB->OpenConnection(0);
    if (m_voraUSB->USBStatusLast() != 0) {
        Ui().MessageBox(m_voraUSB->USBStatusLastAsString(), ComText(msg::UsbOpenError),
                        MessageButtons::Ok, MessageIcon::None);
        SetPanelText(kInterfacePanel, ComText(msg::UsbOpenError));
        return;
    }
    SetPanelText(kInterfacePanel, UsbConnectedText());
}

void TForm1::UsbDialogSequence() {
    if (!m_voraUSB) {
        // The control could not be made at start-up: say so instead of calling it.
        Ui().MessageBox(ComText(msg::NoUsbControl), ComText(msg::UsbPortOpenError),
                        MessageButtons::Ok, MessageIcon::None);
        return;
    }
    m_voraUSB->Init();
    if (m_voraUSB->NumDevices() < 1 ||
        (m_voraUSB->OpenConnection(0), m_voraUSB->USBStatusLast() != 0)) {
        Ui().MessageBox(m_voraUSB->USBStatusLastAsString(), ComText(msg::UsbOpenError),
                        MessageButtons::Ok, MessageIcon::None);
        SetPanelText(kInterfacePanel, ComText(msg::UsbOpenError));
        return;
    }
    SetPanelText(kInterfacePanel, UsbConnectedText());
}

void TForm1::VoraUSBPnPConnect(TVoraUSB& sender) {
    Ui().Beep(BeepKind::Default);
    if (!UsbChosen()) {
        return;
    }
    sender.OpenConnection(0);
    if (sender.USBStatusLast() != 0) {
        Ui().MessageBox(QString::number(sender.USBStatusLast()), ComText(msg::UsbOpenError),
                        MessageButtons::Ok, MessageIcon::None);
        SetPanelText(kInterfacePanel, ComText(msg::UsbOpenError));
        return;
    }
    SetPanelText(kInterfacePanel, UsbConnectedText());
}

void TForm1::VoraUSBPnPRemove(TVoraUSB& sender) {
    Ui().Beep(BeepKind::Exclamation);
    sender.CloseConnection();
    if (!UsbChosen()) {
        return;
    }
    // The state before the box: a plug-in while it is open sets the state it finds.
    SetPanelText(kInterfacePanel, ComText(msg::UsbRemoved));
    Ui().MessageBox(ComText(msg::UsbSurpriseRemoval), ComText(msg::UsbRemoved), MessageButtons::Ok,
                    MessageIcon::None);
}

void TForm1::VoraUSBInput(TVoraUSB& sender, const QString& data) {
    try {
        if (const auto impulse = ParseUsbText(ToAnsi(data))) {
            ImpulseReceived(&sender, *impulse);
        }
    } catch (const std::exception& error) {
        // One box at a time, never one per impulse.
        const QString why = QString::fromLocal8Bit(error.what());
        m_log.WriteLine(QStringLiteral("Impulse not placed: ") + why);
        TellPlacementError(why);
    }
}

void TForm1::VoraUSBMessage(TVoraUSB&, const QString& text) {
    Ui().MessageBox(text, ComText(msg::UsbMessageCaption), MessageButtons::Ok, MessageIcon::None);
}

void TForm1::VoraUSBError(TVoraUSB&, int, const QString& text) {
    // Built in the 8-bit code page, as the control's texts are.
    const QString time = QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat);
    Ui().MessageBox(FromAnsi(ToAnsi(text + ComText(msg::TimeLabel) + time)), ComText(msg::Error),
                    MessageButtons::Ok, MessageIcon::None);
}

void TForm1::Interface1Click() {
    QComboBox* ports = m_interface->ComPortCB();
    // The serial port in use, or the one being brought back after a cable pull.
    if (m_serial->ok() || m_reconnect->Active()) {
        ports->setCurrentIndex(m_interface->IndexOfPort(m_serial->Port()));
    } else {
        ports->setCurrentIndex(0);
    }
    m_interface->ComPortCBChange();
    m_interface->SelectBaud(m_serial->Baud());
    if (Ui().ShowModal(*m_interface) != QDialog::Accepted) {
        return;
    }
    m_reconnect->Stop();  // the user's choice wins
    if (m_serial->ok()) {
        m_serial->ClosePort();
    } else if (m_voraUSB && m_voraUSB->NumDevices() > 0) {
        m_voraUSB->CloseConnection();
    }
    const int chosen = ports->currentIndex();
    if (chosen == 0) {
        UsbDialogSequence();
        return;
    }
    if (chosen < 0) {
        return;
    }
    try {
        m_serial->SetPort(m_interface->PortAt(chosen));
        if (m_interface->SelectedBaud() > 0) {
            m_serial->SetBaud(m_interface->SelectedBaud());
        }
        OpenSerialAndShow();
    } catch (const std::exception&) {
        ShowSerialOpenFailure();
        m_reconnect->Start();  // the chosen port: taken as soon as it can be
    }
}

}  // namespace harvel
