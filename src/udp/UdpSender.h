#pragma once

#include <QString>
#include <memory>

class QUdpSocket;

namespace harvel {

// What the column setup says of sending times: whether, the pairing sheet's column that
// takes the start number, and the receivers' port.
struct UdpSendSettings {
    bool send = false;
    int bibColumn = 0;
    int port = 0;
};

// The UDP output: the client socket, active for the program's run, and where its
// datagrams go. Sends the texts it is given; knows nothing of sheets or dialogs.
class UdpSender {
public:
    // Binds the client (see CreateUdpClient); raises std::runtime_error when it cannot.
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // The destination as stored: four decimal numbers ("192.168.001.255").
    void SetDestination(const QString& dotted) { m_destination = dotted; }
    [[nodiscard]] const QString& Destination() const { return m_destination; }
    [[nodiscard]] QUdpSocket* Client() const { return m_client.get(); }

    // One datagram of `text` (UTF-8) to the destination at `port`; false when it did not
    // go whole (no destination, a closed client, a refusing network).
    bool Send(const QString& text, int port);
    // The client ends with the program's window; sends after it fail.
    void Close();

private:
    std::unique_ptr<QUdpSocket> m_client;
    QString m_destination;
};

}  // namespace harvel
