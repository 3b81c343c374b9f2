// The USB bridge talks only to a driver of the same user: a socket that another user's
// process listens on feeds no impulse and no message into the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "platform/UsbBridge.h"
#include "support/Pty.h"

namespace harvel {
namespace {

// A driver of a few lines: it answers every connection with one device and one impulse.
const char* const kDriver = R"(
import socket, sys, time
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(4)
end = time.time() + 8
server.settimeout(1)
while time.time() < end:
    try:
        client, _ = server.accept()
    except socket.timeout:
        continue
    client.sendall(b"API 1\nDRIVER 1\nDEVICES 1\nINPUT  0001  1  10:00:00.0000   \n")
)";

struct Heard {
    int inputs = 0;
    int devices = 0;
    bool refused = false;
};

Heard Listen(const QStringList& asUser) {
    char folder[] = "/tmp/harvel-peer-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return {};
    }
    ::chmod(folder, 0777);  // the other user may make the socket here
    const QString socket = QString::fromLocal8Bit(folder) + QStringLiteral("/driver");
    QProcess driver;
    driver.start(asUser.isEmpty() ? QStringLiteral("/usr/bin/python3") : asUser.first(),
                 asUser.mid(1) + QStringList{QStringLiteral("-c"), QString::fromUtf8(kDriver), socket});
    test::WaitUntil([&] { return QFileInfo::exists(socket); }, 5000);
    Heard heard;
    {
        UsbBridge bridge(socket);
        bridge.OnUSBInput = [&](TVoraUSB&, const QString&) { ++heard.inputs; };
        test::WaitUntil([&] { return bridge.NumDevices() > 0 || bridge.RefusedPeer(); }, 3000);
        test::WaitUntil([] { return false; }, 300);
        heard.devices = bridge.NumDevices();
        heard.refused = bridge.RefusedPeer();
    }
    driver.kill();
    driver.waitForFinished();
    QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    return heard;
}

TEST(UsbBridgePeer, ADriverOfAnotherUserIsRefused) {
    if (::geteuid() != 0 || !QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable()) {
        GTEST_SKIP() << "needs root and setpriv to run a driver as another user";
    }
    const Heard own = Listen({});
    EXPECT_EQ(own.devices, 1) << "the same user's driver is heard";
    EXPECT_EQ(own.inputs, 1);
    EXPECT_FALSE(own.refused);

    const Heard other = Listen({QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=4242"),
                                QStringLiteral("--regid=4242"), QStringLiteral("--clear-groups"),
                                QStringLiteral("/usr/bin/python3")});
    EXPECT_TRUE(other.refused);
    EXPECT_EQ(other.devices, 0);
    EXPECT_EQ(other.inputs, 0);
}

}  // namespace
}  // namespace harvel
