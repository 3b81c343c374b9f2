/*
 * Checks SerialLink, which opens a numbered COM port, reads its bytes and reports each backup line
 * as an Impulse through the handler set with SetOnVoraBackupReceived, and PortNames, which maps
 * COM numbers to device paths. Port tests run against a pseudo-terminal linked as com7 in a
 * scratch folder, and WaitUntil runs the event loop until the link has delivered. They cover the
 * opened port's line settings, split and chunked input, closing with unread bytes, event loops
 * nested inside the handler, handler exceptions, refused opens and hang-up. The ui member records
 * beeps, boxes, messages and exceptions so tests can check what reached the user.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "links/SerialLink.h"
#include "platform/Errors.h"
#include "platform/PortNames.h"
#include "support/BackupLines.h"
#include "support/Pty.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"

namespace harvel {
namespace {

using test::BackupLine;
using test::Pty;
using test::WaitUntil;

// Pads the number to four digits with zeros and writes the channel as one character, so channel
// must be 0 to 9 to give a digit.
QByteArray Line(int number, int channel = 1, const char* time = "10:15:30.1234") {
    return QByteArray::fromStdString(
        BackupLine(' ', QString::number(number).rightJustified(4, u'0').toStdString(),
                   static_cast<char>('0' + channel), ' ', time) +
        "\r\n");
}

// Total user and system CPU time of this process in seconds; a rise over an idle wait shows busy
// looping.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A link whose COM numbers resolve inside the scratch folder: COM7 is a pty linked there,
// and no /dev node of this machine is ever touched.
class SerialLinkOverPty : public ::testing::Test {
protected:
    // The link is made last because MakeLink hands it the PortNames built here, and the pty must
    // already be linked as com7 so COM7 resolves to it.
    void SetUp() override {
        ASSERT_TRUE(pty.Valid());
        QDir().mkpath(ports());
        QDir().mkpath(env.Root() + QStringLiteral("/dev"));
        names = std::make_shared<PortNames>(ports(), env.Root() + QStringLiteral("/dev"),
                                            env.Root() + QStringLiteral("/sys"));
        ASSERT_TRUE(pty.LinkAs(ports() + QStringLiteral("/com7")));
        link = MakeLink();
    }
    [[nodiscard]] QString ports() const { return env.Root() + QStringLiteral("/ports"); }
    // Every link made here shares the fixture's PortNames and appends what it receives to
    // impulses.
    std::unique_ptr<SerialLink> MakeLink() {
        auto made = std::make_unique<SerialLink>();
        made->SetPortNames(names);
        made->SetOnVoraBackupReceived(
            [this](SerialLink&, const Impulse& impulse) { impulses.push_back(impulse); });
        return made;
    }
    // A failed ASSERT here ends only this helper; the calling test goes on.
    void Open() {
        link->SetPort(7);
        link->SetBaud(9600);
        link->OpenPort();
        ASSERT_TRUE(link->ok());
    }

    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    Pty pty;
    std::shared_ptr<PortNames> names;
    std::unique_ptr<SerialLink> link;
    std::vector<Impulse> impulses;
};

TEST(SerialLinkSettings, ANewLinkIsCom1AndClosed) {
    SerialLink link;
    EXPECT_EQ(link.DeviceName(), QStringLiteral("COM1"));
    EXPECT_FALSE(link.ok());
}

// The device's line as the opened port has it: 8 data bits, no parity, one stop bit, raw,
// at the rate chosen.
TEST_F(SerialLinkOverPty, TheOpenedPortHasTheDevicesLineSettings) {
    // For each rate the port is opened, then the slave side is opened a second time only to read
    // its termios. O_NOCTTY keeps the pty from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting. The port is closed again before the next rate.
    for (const auto& [rate, speed] : {std::pair{9600, B9600}, std::pair{115200, B115200}}) {
        SCOPED_TRACE(rate);
        link->SetPort(7);
        link->SetBaud(rate);
        link->OpenPort();
        ASSERT_TRUE(link->ok());
        const int fd =
            ::open(pty.SlaveName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        ::close(fd);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(tio.c_lflag & ICANON, 0u);
        EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(speed));
        link->ClosePort();
    }
}

// Names read back as COM plus the number for one-, two- and three-digit numbers alike, and Port()
// returns the number that was set.
TEST(SerialLinkSettings, PortNamesReadBack) {
    SerialLink link;
    const struct {
        int port;
        const char* name;
    } cases[] = {{1, "COM1"},   {9, "COM9"},     {10, "COM10"},
                 {99, "COM99"}, {123, "COM123"}, {256, "COM256"}};
    for (const auto& c : cases) {
        link.SetPort(c.port);
        EXPECT_EQ(link.DeviceName(), QLatin1String(c.name));
        EXPECT_EQ(link.Port(), c.port);
    }
}

// Listed rates map to their enum value and read back unchanged; 134 maps to br134_5 and still
// reads back 134. 0 is brDefault and reads back 0. 12345 is not listed: BaudRateOf gives no value,
// which value_or turns into brCustom, and Baud() then reads 27 rather than the rate given.
TEST(SerialLinkSettings, BaudTable) {
    SerialLink link;
    const struct {
        int rate;
        TBaudRate value;
        int readBack;
    } cases[] = {{134, TBaudRate::br134_5, 134},        {9600, TBaudRate::br9600, 9600},
                 {115200, TBaudRate::br115200, 115200}, {256000, TBaudRate::br256000, 256000},
                 {0, TBaudRate::brDefault, 0},          {12345, TBaudRate::brCustom, 27},
                 {14400, TBaudRate::br14400, 14400}};
    for (const auto& c : cases) {
        link.SetBaud(c.rate);
        EXPECT_EQ(BaudRateOf(c.rate).value_or(TBaudRate::brCustom), c.value) << c.rate;
        EXPECT_EQ(link.Baud(), c.readBack) << c.rate;
    }
}

TEST_F(SerialLinkOverPty, LinesInOneChunkAndSplitOverMany) {
    Open();
    // Three lines in one write give three impulses.
    pty.Write(Line(1) + Line(2) + Line(3));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 3; }));
    const QByteArray line = Line(4, 5);
    // Writing one byte at a time and running events between writes lets each byte arrive as its
    // own read, so the line has to be assembled across chunks.
    for (const char ch : line) {
        pty.Write(QByteArray(1, ch));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 4; }));
    EXPECT_EQ(impulses[3].StartNumber, 4);
    EXPECT_EQ(impulses[3].Channel, 5);
    EXPECT_EQ(impulses[3].Time, test::TimeOf(10, 15, 30, 1234));
}

TEST_F(SerialLinkOverPty, ClosingTakesTheLinesThatWaitInThePort) {
    Open();
    pty.Write(Line(1));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 1; }));
    // Lines right behind the first are held for the next batch; the close comes first.
    pty.Write(Line(2) + Line(3));
    // No waiting after the close: ClosePort must read and deliver the two waiting lines before it
    // returns.
    link->ClosePort();
    EXPECT_FALSE(link->ok());
    ASSERT_EQ(impulses.size(), 3u);
    EXPECT_EQ(impulses[2].StartNumber, 3);
}

TEST_F(SerialLinkOverPty, BadBytesAndOverflowLoseOnlyTheirLines) {
    Open();
    QByteArray bad = Line(1);
    bad[12] = '\x90';
    pty.Write(bad + QByteArray(200, 'x') + "\r\n" + Line(2) + "garbage\r" + Line(3));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() >= 2; }));
    // A predicate that is never true turns WaitUntil into a plain 100 ms pause, so a late extra
    // impulse would still be counted.
    WaitUntil([] { return false; }, 100);
    ASSERT_EQ(impulses.size(), 2u);
    EXPECT_EQ(impulses[0].StartNumber, 2);
    EXPECT_EQ(impulses[1].StartNumber, 3);
}

TEST_F(SerialLinkOverPty, NestedReceiveBeepsAndProcessesBothChunks) {
    bool nested = false;
    link->SetOnVoraBackupReceived([&](SerialLink&, const Impulse& impulse) {
        impulses.push_back(impulse);
        if (impulse.StartNumber == 1) {
            // As a modal box would: the event loop runs inside the handler.
            pty.Write(Line(2));
            nested = WaitUntil([&] { return impulses.size() == 2; });
        }
    });
    Open();
    pty.Write(Line(1));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 2; }));
    EXPECT_TRUE(nested);
    EXPECT_EQ(ui.beeps, std::vector<BeepKind>{BeepKind::Asterisk});
    pty.Write(Line(3));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 3; }));
    EXPECT_EQ(ui.beeps.size(), 1u) << "no beep once the handler has returned";
}

TEST_F(SerialLinkOverPty, ANestedReceiveGoesOnWithTheOuterChunkFirst) {
    // Several lines in one read, and the first one's placement runs the event loop (a
    // continuation's save, a box): the nested receive must not put later lines, or half a
    // line, ahead of the rest of the outer read.
    const QByteArray fourth = Line(4);
    bool spun = false;
    link->SetOnVoraBackupReceived([&](SerialLink&, const Impulse& impulse) {
        impulses.push_back(impulse);
        if (impulse.StartNumber == 1 && !spun) {
            spun = true;
            pty.Write(Line(3) + fourth.left(10));
            WaitUntil([] { return false; }, 150);
        }
    });
    Open();
    pty.Write(Line(1) + Line(2));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() >= 3; }));
    pty.Write(fourth.mid(10));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 4; }));
    std::vector<int> numbers;
    for (const Impulse& impulse : impulses) {
        numbers.push_back(impulse.StartNumber);
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(SerialLinkOverPty, HandlerErrorReachesTheExceptionDialogAndTheNextLineIsRead) {
    link->SetOnVoraBackupReceived([&](SerialLink&, const Impulse& impulse) {
        if (impulse.StartNumber == 1) {
            throw std::runtime_error("Row 65537 is outside 1..65536");
        }
        impulses.push_back(impulse);
    });
    Open();
    pty.Write(Line(1) + Line(2));
    ASSERT_TRUE(WaitUntil([&] { return !ui.exceptions.empty(); }));
    EXPECT_EQ(ui.exceptions[0], QStringLiteral("Row 65537 is outside 1..65536"));
    ASSERT_TRUE(WaitUntil([&] { return !impulses.empty(); }));
    EXPECT_EQ(impulses.front().StartNumber, 2) << "the line after the failed one is kept";
    pty.Write(Line(3));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 2; }));
    EXPECT_EQ(impulses.back().StartNumber, 3);
}

TEST_F(SerialLinkOverPty, AnOpenPortKeepsItsName) {
    Open();
    // Choosing another number while open throws EAbort and shows no box; setting the number
    // already open is accepted.
    EXPECT_THROW(link->SetPort(8), EAbort) << "no new name while open";
    EXPECT_TRUE(ui.boxes.empty());
    link->SetPort(7);  // the same name is accepted
    EXPECT_EQ(link->Port(), 7);
}

// A second link on the open COM7 is refused with EAbort, stays closed, and says "in use" in
// LastError. COM5 resolves to nothing that exists in the scratch folders, so its open fails too.
// Neither failure shows anything through ui.
TEST_F(SerialLinkOverPty, SecondOpenerAndMissingDeviceAreRefused) {
    Open();
    auto second = MakeLink();
    second->SetPort(7);
    EXPECT_THROW(second->OpenPort(), EAbort);
    EXPECT_FALSE(second->ok());
    EXPECT_TRUE(second->LastError().contains(QStringLiteral("in use")))
        << qPrintable(second->LastError());

    auto missing = MakeLink();
    missing->SetPort(5);
    EXPECT_THROW(missing->OpenPort(), EAbort);
    EXPECT_FALSE(missing->ok());
    EXPECT_TRUE(ui.boxes.empty() && ui.messages.empty()) << "no message from the link";
}

TEST_F(SerialLinkOverPty, HangUpClosesAtOnceAndLeavesTheLoopIdle) {
    Open();
    QString lost;
    // Closing the pty's master side must make the link close itself within two seconds and pass a
    // reason containing "disconnected" to OnConnectionLost.
    link->OnConnectionLost = [&](SerialLink&, const QString& reason) { lost = reason; };
    pty.Write(Line(1));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 1; }));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !link->ok(); }, 2000));
    EXPECT_TRUE(lost.contains(QStringLiteral("disconnected"))) << qPrintable(lost);

    // A spinning notifier would burn the whole half second.
    const double before = CpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(500, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_LT(CpuSeconds() - before, 0.2);

    // The device comes back: the same COM number opens again and reads.
    Pty again;
    ASSERT_TRUE(again.LinkAs(ports() + QStringLiteral("/com7")));
    link->OpenPort();
    ASSERT_TRUE(link->ok());
    again.Write(Line(2));
    ASSERT_TRUE(WaitUntil([&] { return impulses.size() == 2; }));
}

// A fake dev folder holds ttyS0, ttyS1, ttyUSB0 and ttyACM2, and sys gives ttyS0 type 4 and ttyS1
// type 0. COM1 (ttyS0) is listed and COM2 (ttyS1, type 0) is left out. COM3 is listed from its
// dangling link and COM33 from its link to ttyUSB0. ttyACM2 gives COM67.
TEST(PortNames, MapsNumbersAndListsWhatExists) {
    QTemporaryDir root;
    const QString ports = root.filePath(QStringLiteral("ports"));
    const QString dev = root.filePath(QStringLiteral("dev"));
    const QString sys = root.filePath(QStringLiteral("sys"));
    QDir().mkpath(ports);
    QDir().mkpath(dev);
    for (const char* node : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM2"}) {
        QFile(dev + u'/' + QLatin1String(node)).open(QIODevice::WriteOnly);
    }
    for (const auto& [node, type] : {std::pair{"ttyS0", "4"}, std::pair{"ttyS1", "0"}}) {
        const QString folder = sys + QStringLiteral("/class/tty/") + QLatin1String(node);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/type"));
        file.open(QIODevice::WriteOnly);
        file.write(type);
    }
    QFile::link(QStringLiteral("/dev/pts/99"), ports + QStringLiteral("/com3"));
    QFile::link(dev + QStringLiteral("/ttyUSB0"), ports + QStringLiteral("/com33"));

    const PortNames names(ports, dev, sys);
    EXPECT_EQ(names.Enumerate(), (QStringList{QStringLiteral("COM1"), QStringLiteral("COM3"),
                                              QStringLiteral("COM33"), QStringLiteral("COM67")}));
    // Going by these expectations, COM n+1 is ttySn, COM 33+n is ttyUSBn and COM 65+n is ttyACMn,
    // while a com link in the ports folder comes first and need not point anywhere that exists. 97
    // and 0 map to an empty path.
    EXPECT_EQ(names.DevicePath(3), ports + QStringLiteral("/com3"))
        << "a dangling link still names it";
    EXPECT_EQ(names.DevicePath(2), dev + QStringLiteral("/ttyS1"));
    EXPECT_EQ(names.DevicePath(40), dev + QStringLiteral("/ttyUSB7"));
    EXPECT_EQ(names.DevicePath(65), dev + QStringLiteral("/ttyACM0"));
    EXPECT_EQ(names.DevicePath(97), QString());
    EXPECT_EQ(names.DevicePath(0), QString());

    const struct {
        const char* name;
        int number;
    } cases[] = {{"COM7", 7}, {"\\\\.\\COM12", 12}, {"com3", 3},
                 {"COM", 0},  {"LPT1", 0},          {"COM1x", 0}};
    // The number follows a COM prefix in any case, also behind the "\\.\" form; no digits, another
    // prefix or trailing characters give 0.
    for (const auto& c : cases) {
        EXPECT_EQ(PortNames::ComNumberOf(QLatin1String(c.name)), c.number) << c.name;
    }
}

}  // namespace
}  // namespace harvel
