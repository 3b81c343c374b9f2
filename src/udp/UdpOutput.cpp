/*
 * Works out where UDP datagrams go and makes the socket that sends them. GetBroadcastAddress takes
 * the first up, non-loopback IPv4 address and turns it into a classful broadcast address in
 * zero-filled dotted form. DestinationAddress parses such a text back into a QHostAddress, and
 * CreateUdpClient builds the socket that sends to it.
 */
#include "udp/UdpOutput.h"

#include <sys/socket.h>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringList>
#include <QUdpSocket>
#include <QVariant>
#include <stdexcept>

#include "tools/Ansi.h"
#include "tools/Decimal.h"
#include "tools/TimeText.h"

namespace harvel {
namespace {

// A part past the end of the list gives the fallback; any other part is converted to ANSI and read
// by DecimalOrDefault with the same fallback.
int PartOrDefault(const QStringList& parts, int index, int fallback) {
    if (index >= parts.size()) {
        return fallback;
    }
    return DecimalOrDefault(ToAnsi(parts[index]), fallback);
}

QString Fixed3(int value) {
    return QString::fromLatin1(IntToFixedText(value, 3, true));
}

}  // namespace

QString BroadcastAddressOf(const QString& localIp) {
    const QStringList parts = localIp.split(u'.');
    const int a = PartOrDefault(parts, 0, 10);
    const int b = PartOrDefault(parts, 1, 0);
    const int c = PartOrDefault(parts, 2, 0);
    const int d = PartOrDefault(parts, 3, 0);
    if (a >= 1 && a <= 127) {
        if (a == 127 && b == 0 && c == 0 && d == 1) {
            return QStringLiteral("127.000.000.001");
        }
        return Fixed3(a) + QStringLiteral(".255.255.255");
    }
    if (a >= 128 && a <= 191) {
        return Fixed3(a) + u'.' + Fixed3(b) + QStringLiteral(".255.255");
    }
    return Fixed3(a) + u'.' + Fixed3(b) + u'.' + Fixed3(c) + QStringLiteral(".255");
}

QString LocalIPv4() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                return address.toString();
            }
        }
    }
    return {};
}

QString GetBroadcastAddress() {
    const QString local = LocalIPv4();
    // An unpadded fallback; DestinationAddress reads it the same as the padded form.
    return local.isEmpty() ? QStringLiteral("127.0.0.1") : BroadcastAddressOf(local);
}

std::unique_ptr<QUdpSocket> CreateUdpClient() {
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
        throw std::runtime_error("The UDP client could not be bound: " +
                                 socket->errorString().toStdString());
    }
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(65535));
    // The system refuses sends to a broadcast address unless SO_BROADCAST is set on the socket, so
    // it is set on the native descriptor.
    const int on = 1;
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on,
                 sizeof on);
    return socket;
}

QHostAddress DestinationAddress(const QString& dotted) {
    const QStringList parts = dotted.trimmed().split(u'.');
    if (parts.size() != 4) {
        return {};
    }
    quint32 address = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        if (!ok || value > 255) {
            return {};
        }
        address = (address << 8) | value;
    }
    return QHostAddress(address);
}

}  // namespace harvel
