/*
 * Sends text datagrams through one socket made at construction. Each send goes to the destination
 * text stored with SetDestination, which is parsed anew on every send.
 */
#include "udp/UdpSender.h"

#include <QHostAddress>
#include <QUdpSocket>

#include "udp/UdpOutput.h"

namespace harvel {

UdpSender::UdpSender() : m_client(CreateUdpClient()) {}

UdpSender::~UdpSender() = default;

bool UdpSender::Send(const QString& text, int port) {
    const QHostAddress destination = DestinationAddress(m_destination);
    const QByteArray bytes = text.toUtf8();
    // Stops before writing when the client is closed, the destination does not parse, or the port
    // is outside 1 to 65535; a partial or failed write also gives false.
    return m_client && !destination.isNull() && port > 0 && port <= 0xFFFF &&
           m_client->writeDatagram(bytes, destination, static_cast<quint16>(port)) == bytes.size();
}

void UdpSender::Close() {
    if (m_client) {
        m_client->close();
    }
    m_client.reset();
}

}  // namespace harvel
