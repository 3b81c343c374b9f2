#include "links/SerialLink.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>

#include "platform/Errors.h"
#include "platform/Interaction.h"
#include "platform/PortNames.h"

namespace harvel {
namespace {

const QString kClosedPort = QStringLiteral("Can't perform this operation on a closed port");

}  // namespace

SerialLink::SerialLink(QObject* owner) : QObject(owner) {
    m_port.OnRxChar = [this](TComPort& sender, int count) { PortRxChar(sender, count); };
    const auto status = [this](TComPort& sender) { ZelComOnStatusChanged(sender); };
    m_port.OnCTSChange = status;
    m_port.OnDSRChange = status;
    m_port.OnRing = status;
    m_port.OnRLSDChange = status;
    m_port.OnTxEmpty = [this](TComPort& sender) { ZelComOnTxEmpty(sender); };
    m_port.OnError = [this](TComPort& sender, const QString& message, TErrorAction& action) {
        ZelComOnError(sender, message, action);
    };
    m_port.OnHangUp = [this](TComPort&) {
        if (OnConnectionLost) {
            OnConnectionLost(*this, m_lastError);
        }
    };
    SetTimeout(100);
    m_port.SetReadTotalConstant(0);
    SetBufSize(65534);
    SetParity(TParity::paNone);
    SetDataBits(DataBitsOf(8));
    SetStopBits(TStopBits::sb1);
    SetDebugFile(std::string());
}

SerialLink::~SerialLink() {
    m_port.SetActive(false);  // nobody is left to take what waits
    SetDebugFile(std::string());
    if (m_sendFile != nullptr) {
        std::fclose(m_sendFile);
    }
    m_port.OnRxChar = nullptr;
    m_port.OnCTSChange = m_port.OnDSRChange = m_port.OnRing = m_port.OnRLSDChange = nullptr;
    m_port.OnTxEmpty = nullptr;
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
    SetDeviceName(QStringLiteral("COM%1").arg(port));
}

int SerialLink::Port() const {
    return PortNames::ComNumberOf(DeviceName());
}

void SerialLink::SetBaud(int rate) {
    m_port.SetBaudRate(BaudRateOf(rate).value_or(TBaudRate::brCustom));
}

int SerialLink::Baud() const {
    const TBaudRate value = BaudRate();
    const int rate = RateOf(value);
    // A custom rate reads as its place in the list, not as a rate.
    return rate != 0 || value == TBaudRate::brDefault ? rate
                                                      : static_cast<int>(TBaudRate::brCustom);
}

void SerialLink::SetBufSize(int size) {
    m_port.SetInputBufferSize(size);
    m_port.SetOutputBufferSize(size);
}

TDataBits SerialLink::DataBitsOf(int bits) {
    switch (bits) {
        case 4:
            return TDataBits::db4;
        case 5:
            return TDataBits::db5;
        case 6:
            return TDataBits::db6;
        case 7:
            return TDataBits::db7;
        case 8:
            return TDataBits::db8;
        default:
            return TDataBits::dbDefault;
    }
}

void SerialLink::SetCTSFlow() {
    m_port.SetOptions(opOutputCTSFlow);
}

void SerialLink::NoCTSFlow() {
    m_port.SetOptions(0);
}

void SerialLink::SetHWHandshake(bool on) {
    if (!m_port.GetActive()) {
        m_port.RaiseError(kClosedPort);
    }
    m_port.SetOptions(on ? TComOptions{opOutputCTSFlow} : TComOptions{0});
    m_port.SetRTSControl(on ? TRTSControl::rcHandshake : TRTSControl::rcDisable);
    m_hwHandshake = on;
}

void SerialLink::SetDebugFile(const std::string& name) {
    if (m_debugFile != nullptr) {
        std::fclose(m_debugFile);
        m_debugFile = nullptr;
    }
    m_debugFileName.clear();
    if (!name.empty()) {
        m_debugFile = std::fopen(name.c_str(), "ab");
        if (m_debugFile != nullptr) {
            m_debugFileName = name;
        }
    }
}

void SerialLink::SetOnStringReceived(StringReceived handler) {
    if (!handler) {
        m_input.TextLines().SetHandler(nullptr);
        return;
    }
    m_input.TextLines().SetHandler(
        [this, handler = std::move(handler)](std::string& line) { handler(*this, line); });
}

void SerialLink::SetOnVoraBackupReceived(VoraBackupReceived handler) {
    if (!handler) {
        m_input.BackupLines().SetHandler(nullptr);
        return;
    }
    m_input.BackupLines().SetHandler(
        [this, handler = std::move(handler)](const Impulse& impulse) { handler(*this, impulse); });
}

void SerialLink::SetOnZunReceived(ZunReceived handler) {
    if (!handler) {
        m_input.DisplayLines().SetHandler(nullptr);
        return;
    }
    m_input.DisplayLines().SetHandler(
        [this, handler = std::move(handler)](const DisplayLine& line) { handler(*this, line); });
}

void SerialLink::SetOnPacketReceived(PacketReceived handler) {
    if (!handler) {
        m_input.Packets().SetHandler(nullptr);
        return;
    }
    m_input.Packets().SetHandler(
        [this, handler = std::move(handler)](std::string& packet) { handler(*this, packet); });
}

void SerialLink::PortRxChar(TComPort&, int) {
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
    if (m_debugFile != nullptr && !chunk.isEmpty()) {
        std::fwrite(chunk.constData(), 1, static_cast<std::size_t>(chunk.size()), m_debugFile);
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

void SerialLink::ZelComOnError(TComPort&, const QString& message, TErrorAction& action) {
    m_lastError = message;
    action = TErrorAction::caAbort;
}

void SerialLink::ZelComOnStatusChanged(TComPort&) {
    if (OnStatusChanged) {
        const TModemStatus status = m_port.GetModemStatus();
        OnStatusChanged(*this, status.cts, status.dsr, status.ring, status.rlsd);
    }
}

void SerialLink::SendFile(const QString& fileName) {
    if (!m_port.GetActive()) {
        m_port.RaiseError(kClosedPort);
    }
    if (!QFileInfo(fileName).isFile() || m_sending) {
        m_port.RaiseError(QStringLiteral("File does not exist or send file already in progress"));
    }
    if (m_sendFile != nullptr) {
        std::fclose(m_sendFile);
        m_sendFile = nullptr;
    }
    m_sendFile = std::fopen(QFile::encodeName(fileName).constData(), "rb");
    if (m_sendFile == nullptr) {
        m_port.RaiseError(QStringLiteral("No read access to the file: ") + fileName);
    }
    std::fseek(m_sendFile, 0, SEEK_END);
    m_fileSize = static_cast<int>(std::ftell(m_sendFile));
    std::fseek(m_sendFile, 0, SEEK_SET);
    m_bytesSent = 0;
    // A file under 100 bytes would get chunks of 0 bytes and never advance.
    m_chunkSize = std::max(1, std::min(BufSize(), m_fileSize / 100));
    m_sending = true;
    if (OnSendFileComplete) {
        OnSendFileComplete(*this, 0, 0);
    }
    ZelComOnTxEmpty(m_port);
}

void SerialLink::EndSendFile() {
    m_sending = false;
    if (m_sendFile != nullptr) {
        std::fclose(m_sendFile);
        m_sendFile = nullptr;
    }
}

void SerialLink::ZelComOnTxEmpty(TComPort&) {
    if (m_sending && m_bytesSent < m_fileSize) {
        const int end = std::min(m_bytesSent + m_chunkSize, m_fileSize);
        std::fseek(m_sendFile, m_bytesSent, SEEK_SET);
        for (int position = m_bytesSent; position < end; ++position) {
            const int byte = std::fgetc(m_sendFile);
            m_port.WriteByte(static_cast<char>(byte == EOF ? 0 : byte));
        }
        m_bytesSent = end;
        m_percentSent = static_cast<int>(static_cast<long long>(m_bytesSent) * 100 / m_fileSize);
        if (OnSendFileComplete) {
            OnSendFileComplete(*this, m_percentSent, m_bytesSent);
        }
    } else if (m_sending) {
        EndSendFile();
        if (OnSendFileComplete) {
            OnSendFileComplete(*this, 100, m_bytesSent);
        }
    } else if (OnTxEmpty) {
        OnTxEmpty(*this);
    }
}

void SerialLink::AbortSendFile() {
    if (!m_sending) {
        return;
    }
    m_bytesSent = m_fileSize;
    m_port.PurgeOutput();
    ZelComOnTxEmpty(m_port);
    m_sending = false;
    m_bytesSent = 0;
    m_fileSize = 0;
}

}  // namespace harvel
