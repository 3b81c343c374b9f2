#include "links/SerialLink.h"

#include <exception>

#include "platform/Errors.h"
#include "platform/Interaction.h"
#include "platform/PortNames.h"

namespace harvel {

SerialLink::SerialLink(QObject* owner) : QObject(owner) {
    m_port.OnRxChar = [this](TComPort&, int) { PortRxChar(); };
    m_port.OnError = [this](TComPort&, const QString& message, TErrorAction& action) {
        PortError(message, action);
    };
    m_port.OnHangUp = [this](TComPort&) {
        if (OnConnectionLost) {
            OnConnectionLost(*this, m_lastError);
        }
    };
    // The device's line: 8 data bits, no parity, one stop bit; writes time out after 100 ms.
    m_port.SetWriteTotalConstant(100);
    m_port.SetReadTotalConstant(0);
    m_port.SetInputBufferSize(65534);
    m_port.SetOutputBufferSize(65534);
    m_port.SetParity(TParity::paNone);
    m_port.SetDataBits(TDataBits::db8);
    m_port.SetStopBits(TStopBits::sb1);
}

SerialLink::~SerialLink() {
    m_port.SetActive(false);  // nobody is left to take what waits
    m_port.OnRxChar = nullptr;
    m_port.OnError = nullptr;
    m_port.OnHangUp = nullptr;
}

void SerialLink::OpenPort() {
    m_port.SetActive(true);
    if (m_port.GetActive()) {
        m_port.SetDTR(true);
    }
}

void SerialLink::ClosePort() {
    // Lines sent before the close are the race's: up to a batch of them wait in the port.
    m_port.ReadWaiting();
    m_port.SetActive(false);
}

void SerialLink::SetPort(int port) {
    // "COMn" for every number: the name is shown to people, and COM123 stays 123.
    m_port.SetDeviceName(QStringLiteral("COM%1").arg(port));
}

int SerialLink::Port() const {
    return PortNames::ComNumberOf(DeviceName());
}

void SerialLink::SetBaud(int rate) {
    m_port.SetBaudRate(BaudRateOf(rate).value_or(TBaudRate::brCustom));
}

int SerialLink::Baud() const {
    const TBaudRate value = m_port.BaudRate();
    const int rate = RateOf(value);
    // A custom rate reads as its place in the list, not as a rate.
    return rate != 0 || value == TBaudRate::brDefault ? rate
                                                      : static_cast<int>(TBaudRate::brCustom);
}

void SerialLink::SetOnVoraBackupReceived(VoraBackupReceived handler) {
    if (!handler) {
        m_input.BackupLines().SetHandler(nullptr);
        return;
    }
    m_input.BackupLines().SetHandler(
        [this, handler = std::move(handler)](const Impulse& impulse) { handler(*this, impulse); });
}

void SerialLink::PortRxChar() {
    if (m_receiveDepth > 0) {
        // Entered again while a handler of ours waits (a modal box): say so.
        Ui().Beep(BeepKind::Asterisk);
    }
    ++m_receiveDepth;
    struct DepthGuard {
        int& depth;
        ~DepthGuard() { --depth; }
    } guard{m_receiveDepth};

    QByteArray chunk;
    if (m_port.GetActive()) {
        try {
            chunk = m_port.ReadAnsiString();
        } catch (const std::exception&) {
            Ui().Beep(BeepKind::Default);
            chunk.clear();
        }
    }
    if (OnBytes && !chunk.isEmpty()) {
        OnBytes(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    }
    m_unfed.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    // A byte at a time from the link's own store: when placing a line runs the event loop
    // (a box, a continuation's save), the nested receive goes on where this one stopped,
    // so lines keep their order and a partial line is joined to its own bytes.
    std::exception_ptr failure;
    if (OnChunkBegins) {
        OnChunkBegins();
    }
    while (m_fed < m_unfed.size()) {
        const char byte = m_unfed[m_fed++];
        try {
            m_input.Feed(std::string_view(&byte, 1));
        } catch (...) {
            // The lines after a failed one are still the device's: place them, then report.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    m_unfed.clear();
    m_fed = 0;
    if (OnChunkEnds) {
        OnChunkEnds();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SerialLink::PortError(const QString& message, TErrorAction& action) {
    m_lastError = message;
    action = TErrorAction::caAbort;
}

}  // namespace harvel
