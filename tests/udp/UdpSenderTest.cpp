// The UDP output without any window: a text reaches a receiver on this machine (never
// anywhere else) whole, and a send that cannot go says so.
#include "udp/UdpSender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace harvel {
namespace {

TEST(UdpSender, SendsToTheDestinationAndSaysWhenItCannot) {
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    const int port = receiver.localPort();
    UdpSender sender;
    const QString datagram = QStringLiteral("0042 1 10:15:30.12 ");
    const struct {
        const char* destination;
        int port;
        bool sent;
    } cases[] = {
        {"127.000.000.001", port, true}, {"127.0.0.1", port, true},
        {"not an address", port, false}, {"", port, false},
        {"127.0.0.1", 0, false},         {"127.0.0.1", 70000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        sender.SetDestination(QString::fromLatin1(c.destination));
        EXPECT_EQ(sender.Send(datagram, c.port), c.sent);
        if (c.sent) {
            ASSERT_TRUE(receiver.waitForReadyRead(2000));
            EXPECT_EQ(receiver.receiveDatagram().data(), datagram.toUtf8());
        }
    }
    // Closed with the window: nothing goes after it.
    sender.SetDestination(QStringLiteral("127.0.0.1"));
    sender.Close();
    EXPECT_EQ(sender.Client(), nullptr);
    EXPECT_FALSE(sender.Send(datagram, port));
    EXPECT_FALSE(receiver.hasPendingDatagrams());
}

}  // namespace
}  // namespace harvel
