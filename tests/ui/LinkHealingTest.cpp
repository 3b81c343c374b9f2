// Device links that heal by themselves and never drop a good line: boxes left open, cut
// lines, cable pulls, adapters that come back under another number, busy ports.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <utility>

#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/PortNames.h"
#include "platform/UsbBridge.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceTable.h"
#include "support/BackupLines.h"
#include "support/Pty.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "support/TestUsbDriver.h"
#include "ui/DeviceMonitorWindow.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

using test::Pty;
using test::TestDriver;
using test::WaitUntil;

// Builds one backup line that ends in CR. The number is zero-padded to four digits, so 42 becomes
// "0042", and channel 1 becomes the character '1'. The time is fixed.
std::string Good(int number, int channel = 1) {
    return test::BackupLine(' ', QString::number(number).rightJustified(4, u'0').toStdString(),
                            static_cast<char>('0' + channel), ' ', "10:15:30.1234") +
           "\r";
}

class LinkHealing : public ::testing::Test {
protected:
    // The ports and dev folders are created under the scratch root, and PortNames looks up COM
    // numbers in them. The sys folder is only given as a path.
    void SetUp() override {
        QDir().mkpath(Ports());
        QDir().mkpath(Dev());
        ports = std::make_shared<PortNames>(Ports(), Dev(), env.Root() + QStringLiteral("/sys"));
    }
    [[nodiscard]] QString Ports() const { return env.Root() + QStringLiteral("/ports"); }
    [[nodiscard]] QString Dev() const { return env.Root() + QStringLiteral("/dev"); }
    // The COM port is stored before anything is built, so the station reads it at start. The USB
    // factory opens UsbBridge on the same temp path the tests give TestDriver. The order matters:
    // the form is built on the station, the interface dialog on the form, and only then are
    // dialogs attached and the form shown.
    void Start(int comPort) {
        TRegTools().WriteInteger(SettingsKey, QStringLiteral("Com Port"), comPort);
        const QString name = env.Temp() + QStringLiteral("/harvel-vora-usb");
        station = std::make_unique<Station>(StationServices{ports,
                                                            [name](QObject* owner) {
                                                                return std::unique_ptr<TVoraUSB>(
                                                                    new UsbBridge(name, owner));
                                                            },
                                                            {}});
        form = std::make_unique<TForm1>(*station);
        form->FormCreate(form.get());
        interface = std::make_unique<TInterface>(form.get());
        interface->FormCreate(interface.get(), station->LanguageFile());
        form->SetDialogs(interface.get(), nullptr, nullptr);
        form->FormShow();
    }
    // The tests treat the log sheet's last row as the number of impulses placed so far.
    [[nodiscard]] int Placed() const { return form->Backup()->Book().LastRow(kLogSheet); }
    [[nodiscard]] QString Number(int row) const {
        return form->Backup()->Book().TextAt(kLogSheet, row, 2);
    }
    // Read afresh on every call so that polling sees new lines; a log that cannot be opened reads
    // as empty.
    [[nodiscard]] QString Log() const {
        QFile file(ZelLog::DefaultPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Sends the lines numbered from to to, both included, in one write.
    static void Send(const Pty& pty, int from, int to) {
        std::string bytes;
        for (int n = from; n <= to; ++n)
            bytes += Good(n);
        pty.Write(QByteArray::fromStdString(bytes));
    }

    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    // std::exchange returns the old value and sets true, so the scripted body runs at the first
    // box only.
    bool fired = false;  // a box's scripted action runs once
    std::shared_ptr<PortNames> ports;
    std::unique_ptr<Station> station;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TInterface> interface;

public:
    // Tears down in the reverse of Start, interface before form before station, while the scratch
    // environment and the scripted interaction still exist.
    ~LinkHealing() override {
        interface.reset();
        form.reset();
        station.reset();
    }
};

TEST_F(LinkHealing, ImpulsesArriveWhileABoxIsOpenOnEitherLink) {
    TestDriver driver(env.Temp() + QStringLiteral("/harvel-vora-usb"));
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Start(7);
    ASSERT_TRUE(form->TheStation().Links().Serial()->ok());

    // USB: the driver's own message box stays open while 20 impulses come.
    int duringUsbBox = -1;
    fired = false;
    // The handler runs while the driver's box is open and waits there until all 20 impulses are
    // placed, so they must be handled without the box closing. Each INPUT drops the line's CR and
    // carries the two-character escapes "\r\n" as text.
    ui.onBox = [&] {
        if (std::exchange(fired, true))
            return;
        for (int n = 1; n <= 20; ++n) {
            driver.Send("INPUT " + QByteArray::fromStdString(Good(n)).chopped(1) + "\\r\\n");
        }
        WaitUntil([&] { return Placed() == 20; });
        duringUsbBox = Placed();
    };
    driver.Send("MESSAGE Start list loaded");
    ASSERT_TRUE(WaitUntil([&] { return duringUsbBox >= 0; }));
    EXPECT_EQ(duringUsbBox, 20);
    // One "\tInfo:" log line is expected per USB impulse.
    EXPECT_EQ(static_cast<int>(Log().count(QStringLiteral("\tInfo:"))), 20);

    // Serial: a question of the program stays open while 20 impulses come.
    int duringSerialBox = -1;
    fired = false;
    ui.onBox = [&] {
        if (std::exchange(fired, true))
            return;
        Send(pty, 21, 40);
        WaitUntil([&] { return Placed() == 40; });
        duringSerialBox = Placed();
    };
    form->ClearTable1Click();  // answered No when the box closes
    EXPECT_EQ(duringSerialBox, 40);
    // Two boxes in all, the USB message and the clear question, not one per impulse.
    EXPECT_EQ(ui.boxes.size(), 2u) << "no box per impulse";
    EXPECT_EQ(Number(40), QStringLiteral("40"));
}

TEST_F(LinkHealing, CutLinesThroughTheSerialLink) {
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Start(7);
    // The cut cases take 5, 14, 18 and 25 characters of this complete line.
    const std::string good = Good(42);
    const struct {
        const char* name;
        std::string bytes;
        QStringList numbers;
    } cases[] = {
        {"noise before a good line", "#%!" + Good(42), {"42"}},
        {"a cut line before a good line", good.substr(0, 14) + Good(43), {"43"}},
        {"two cut lines", good.substr(0, 5) + good.substr(0, 18) + Good(44), {"44"}},
        {"a good line alone", Good(45), {"45"}},
        {"other separators (the length rule takes it)",
         test::BackupLine(' ', "0046", '2', ' ', "10-15-30,1234") + "\r",
         {"46"}},
        {"a cut line, then two good ones", good.substr(0, 25) + Good(47) + Good(48), {"47", "48"}},
    };
    int row = 0;
    for (const auto& c : cases) {
        pty.Write(QByteArray::fromStdString(c.bytes));
        // row counts the lines placed by all earlier cases, so each case must add exactly its own
        // numbers.
        const int expected = row + static_cast<int>(c.numbers.size());
        ASSERT_TRUE(WaitUntil([&] { return Placed() >= expected; }, 2000)) << c.name;
        // A further 50 ms lets a wrongly placed fragment arrive before the exact count is checked.
        WaitUntil([] { return false; }, 50);
        ASSERT_EQ(Placed(), expected) << c.name;
        for (const QString& number : c.numbers) {
            EXPECT_EQ(Number(++row), number) << c.name;
        }
    }
}

TEST_F(LinkHealing, ACablePulledAndPluggedBackReconnectsByItself) {
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com7")));
    Start(7);
    // sent counts the impulses over all cycles: 5, 10, then 15 before each pull.
    int sent = 0;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        Send(*pty, sent + 1, sent + 5);
        sent += 5;
        ASSERT_TRUE(WaitUntil([&] { return Placed() == sent; }));
        // The cable is pulled: the device goes, and its name with it. A name left behind
        // would lead to whichever pseudo-terminal takes the number next, perhaps another
        // test's, which the reconnecting link would then open and lock.
        pty->CloseMaster();
        QFile::remove(Ports() + QStringLiteral("/com7"));
        // Once the link is lost, panel 7 shows the loss and the reconnect runs. For the next 1500
        // ms no box may appear.
        ASSERT_TRUE(WaitUntil([&] { return !form->TheStation().Links().Serial()->ok(); }));
        EXPECT_EQ(form->Status().PanelText(7),
                  QStringLiteral("Vora on Com 7: lost, reconnecting…"));
        EXPECT_TRUE(form->TheStation().Links().Reconnect()->Active());
        WaitUntil([] { return false; }, 1500);
        EXPECT_TRUE(ui.boxes.empty()) << "no box while reconnecting";
        pty = std::make_unique<Pty>();  // plugged back: the same COM number, a new device
        ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com7")));
        ASSERT_TRUE(WaitUntil([&] { return form->TheStation().Links().Serial()->ok(); }, 3000));
        EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 7"));
        EXPECT_FALSE(form->TheStation().Links().Reconnect()->Active());
    }
    Send(*pty, sent + 1, sent + 5);
    ASSERT_TRUE(WaitUntil([&] { return Placed() == sent + 5; }));
    const QString log = Log();
    // Each of the three pulls gives one "lost" line and one "back" line.
    EXPECT_EQ(static_cast<int>(log.count(QStringLiteral("Serial link lost"))), 3);
    EXPECT_EQ(static_cast<int>(log.count(QStringLiteral("Serial link back at"))), 3);
}

// The mark beside the interface text in its four states, and the device's clock.
TEST_F(LinkHealing, TheLinkMarkAndTheDeviceClockFollowTheLink) {
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com7")));
    Start(7);
    // Open but with nothing received yet, the mark is Quiet and the device clock empty.
    EXPECT_EQ(form->Status().ShownLinkMark(), LinkMark::Quiet);
    EXPECT_EQ(form->Status().DeviceClockText(), QString()) << "no impulse, no clock";
    Send(*pty, 1, 2);
    ASSERT_TRUE(WaitUntil([&] { return Placed() == 2; }));
    EXPECT_EQ(form->Status().ShownLinkMark(), LinkMark::Receiving);
    // The test lines' times are 10:00 and later, whatever this computer's clock says.
    EXPECT_TRUE(form->Status().DeviceClockText().startsWith(QStringLiteral("Device clock ")))
        << form->Status().DeviceClockText().toStdString();
    pty->CloseMaster();
    QFile::remove(Ports() + QStringLiteral("/com7"));
    // After the pull the mark turns Lost. A new start with Com Port -1 opens no port and shows
    // NotOpen.
    ASSERT_TRUE(WaitUntil([&] { return form->Status().ShownLinkMark() == LinkMark::Lost; }));
    interface.reset();
    form.reset();
    station.reset();
    Start(-1);
    EXPECT_EQ(form->Status().ShownLinkMark(), LinkMark::NotOpen);
}

// The user's link for COM1 goes away while a built-in port of the same number is there
// with nothing behind it: the link is waited for, never replaced by that port.
TEST_F(LinkHealing, APortLinkThatGoesAwayIsWaitedForNotReplaced) {
    Pty builtIn;
    // A built-in port at ttyS0 that stays present throughout.
    ASSERT_TRUE(builtIn.LinkAs(Dev() + QStringLiteral("/ttyS0")));
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com1")));
    Start(1);
    ASSERT_TRUE(form->TheStation().Links().Serial()->ok());
    pty->CloseMaster();
    QFile::remove(Ports() + QStringLiteral("/com1"));
    ASSERT_TRUE(WaitUntil([&] { return !form->TheStation().Links().Serial()->ok(); }));
    // 2500 ms spans several reconnect attempts, none of which may open the built-in port. Its path
    // is printed if it was opened.
    WaitUntil([] { return false; }, 2500);  // a few attempts
    EXPECT_FALSE(form->TheStation().Links().Serial()->ok())
        << form->TheStation().Links().Serial()->OpenedPath().toStdString();
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 1: lost, reconnecting…"));
    EXPECT_TRUE(form->TheStation().Links().Reconnect()->Active());
    pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com1")));
    ASSERT_TRUE(WaitUntil([&] { return form->TheStation().Links().Serial()->ok(); }, 3000));
    // Reconnected through the user's link itself, not through another path.
    EXPECT_EQ(form->TheStation().Links().Serial()->OpenedPath(), Ports() + QStringLiteral("/com1"));
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 1"));
    Send(*pty, 1, 3);
    EXPECT_TRUE(WaitUntil([&] { return Placed() == 3; }));
}

TEST_F(LinkHealing, AnAdapterBackUnderAnotherNumberIsFoundByItsId) {
    QDir().mkpath(Dev() + QStringLiteral("/serial/by-id"));
    const QString byId = Dev() + QStringLiteral("/serial/by-id/usb-Vora_Timer_0042-if00-port0");
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(first->LinkAs(Dev() + QStringLiteral("/ttyUSB0")));
    // Both names lead to the same first pseudo-terminal; the id path is recorded at open.
    ASSERT_TRUE(first->LinkAs(byId));
    Start(33);
    ASSERT_TRUE(form->TheStation().Links().Serial()->ok());
    EXPECT_EQ(form->TheStation().Links().Reconnect()->ByIdPath(), byId);
    Send(*first, 1, 3);
    ASSERT_TRUE(WaitUntil([&] { return Placed() == 3; }));

    // Unplugged, and back as ttyUSB1: COM33 leads nowhere, the id leads to it.
    first->CloseMaster();
    QFile::remove(Dev() + QStringLiteral("/ttyUSB0"));
    QFile::remove(byId);
    ASSERT_TRUE(WaitUntil([&] { return !form->TheStation().Links().Serial()->ok(); }));
    Pty second;
    ASSERT_TRUE(second.LinkAs(Dev() + QStringLiteral("/ttyUSB1")));
    ASSERT_TRUE(second.LinkAs(byId));
    ASSERT_TRUE(WaitUntil([&] { return form->TheStation().Links().Serial()->ok(); }, 3000));
    // The link reopens through the id path, while the panel still names the stored COM number 33.
    EXPECT_EQ(form->TheStation().Links().Serial()->OpenedPath(), byId);
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 33"));
    Send(second, 4, 6);
    ASSERT_TRUE(WaitUntil([&] { return Placed() == 6; }));
}

TEST_F(LinkHealing, TheUsersChoiceWinsAndTheLostPortIsPreselected) {
    TestDriver driver(env.Temp() + QStringLiteral("/harvel-vora-usb"));
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com7")));
    Start(7);
    // Only the terminal is closed, so the reconnect starts.
    pty->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return form->TheStation().Links().Reconnect()->Active(); }));
    int preselected = -1;
    // When the modal dialog opens, it records which port the list shows, then picks entry 0, USB,
    // and accepts.
    ui.onModal = [&](QDialog&) {
        preselected = interface->PortAt(interface->ComPortCB()->currentIndex());
        interface->ComPortCB()->setCurrentIndex(0);  // the user takes USB instead
        return int(QDialog::Accepted);
    };
    form->Interface1Click();
    EXPECT_EQ(preselected, 7) << "the lost port, not the USB entry";
    // The user's choice ends the reconnect.
    EXPECT_FALSE(form->TheStation().Links().Reconnect()->Active());
    EXPECT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));
    pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com7")));
    // The left port comes back under its name; after 1500 ms it must still not be opened.
    WaitUntil([] { return false; }, 1500);
    EXPECT_FALSE(form->TheStation().Links().Serial()->ok())
        << "the port the user left is not taken again";
}

TEST_F(LinkHealing, PortsAboveCom99AreShownStoredAndChosenAsThemselves) {
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com123")));
    Start(123);
    ASSERT_TRUE(form->TheStation().Links().Serial()->ok());
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 123"));
    EXPECT_EQ(interface->PortAt(interface->ComPortCB()->currentIndex()), 123);
    // The entry shows the number as written, then the terminal it leads to, with no backslash.
    EXPECT_EQ(interface->ComPortCB()->currentText(), QStringLiteral("COM123 – ") + pty.SlaveName());
    EXPECT_FALSE(interface->ComPortCB()->currentText().contains(u'\\'));
    // Closing the form stores the port number, and it reads back as 123.
    form->FormClose();
    EXPECT_EQ(TRegTools().ReadInteger(SettingsKey, QStringLiteral("Com Port"), 0), 123);
}

TEST_F(LinkHealing, APortLinkedAfterTheStartIsListedByWhatItLeadsToWhenTheDialogOpens) {
    // No port at start; com5 is linked only afterwards, so the list must be filled when the dialog
    // opens.
    Start(-1);
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com5")));
    QStringList listed;
    ui.onModal = [&](QDialog&) {
        for (int i = 0; i < interface->ComPortCB()->count(); ++i) {
            listed << interface->ComPortCB()->itemText(i);
        }
        // Rejected, so the listing changes nothing.
        return int(QDialog::Rejected);
    };
    form->Interface1Click();
    EXPECT_TRUE(listed.contains(QStringLiteral("COM5 – ") + pty.SlaveName()))
        << listed.join(u'|').toStdString();
}

TEST_F(LinkHealing, TheInterfaceDialogLabelsItsLists) {
    Start(-1);
    for (const auto& [name, text, buddy] : {std::tuple{"PortLabel", "Port", "ComPortCB"},
                                            std::tuple{"BaudLabel", "Baud rate", "BaudCB"}}) {
        auto* label = interface->findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QLatin1String(text));
        EXPECT_EQ(label->buddy()->objectName(), QLatin1String(buddy));
        // Each label must name its list as buddy and lie inside the dialog.
        EXPECT_TRUE(interface->rect().contains(label->geometry())) << name;
    }
}

TEST_F(LinkHealing, EnterInTheOpenPortListTakesTheHighlightedEntry) {
    Pty one;
    Pty seven;
    ASSERT_TRUE(one.LinkAs(Ports() + QStringLiteral("/com1")));
    ASSERT_TRUE(seven.LinkAs(Ports() + QStringLiteral("/com7")));
    Start(-1);
    QComboBox* list = interface->ComPortCB();
    // The current entry is com7 while the popup highlights com1. Return must take the highlighted
    // entry and accept the dialog.
    list->setCurrentIndex(interface->IndexOfPort(7));
    interface->show();
    list->setFocus();
    list->showPopup();
    ASSERT_TRUE(list->view()->isVisible());
    list->view()->setCurrentIndex(list->model()->index(interface->IndexOfPort(1), 0));
    QTest::keyClick(list->view(), Qt::Key_Return);
    EXPECT_EQ(interface->result(), QDialog::Accepted);
    EXPECT_EQ(interface->PortAt(list->currentIndex()), 1);
}

TEST_F(LinkHealing, UsbStatusAfterAQuickReplugIsThePresentOne) {
    TestDriver driver(env.Temp() + QStringLiteral("/harvel-vora-usb"));
    // Com Port 0 stands for the USB entry, so the link goes through the driver.
    Start(0);
    ASSERT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));
    fired = false;
    // The device comes back while the removal box is still open, and the handler waits until the
    // panel shows USB again.
    ui.onBox = [&] {
        if (std::exchange(fired, true))
            return;
        driver.Send("DEVICES 1");  // back while the removal box is open
        WaitUntil(
            [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); });
    };
    driver.Send("DEVICES 0");
    ASSERT_TRUE(WaitUntil([&] { return !ui.boxes.empty(); }));
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Vora USB removed"));
    EXPECT_TRUE(form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")))
        << form->Status().PanelText(7).toStdString();
}

// A loose plug: the device count flips many times while the removal box is open. One
// box, its text counting; every flip logged; impulses sent meanwhile all placed.
TEST_F(LinkHealing, AFlappingDeviceOpensOneBoxThatCounts) {
    TestDriver driver(env.Temp() + QStringLiteral("/harvel-vora-usb"));
    Start(0);
    ASSERT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));
    // Each flap sends DEVICES 1, one impulse, one driver message and DEVICES 0. With the first
    // DEVICES 0, that is 41 removals and 40 messages.
    constexpr int kFlaps = 40;
    fired = false;
    // The user is away: every box stays open until the flapping is over.
    ui.onBox = [&] {
        if (!std::exchange(fired, true)) {
            for (int n = 1; n <= kFlaps; ++n) {
                driver.Send("DEVICES 1");
                driver.Send("INPUT " + QByteArray::fromStdString(Good(n)).chopped(1));
                driver.Send("MESSAGE Start list loaded");
                driver.Send("DEVICES 0");
            }
        }
        WaitUntil([&] {
            return Log().count(QStringLiteral("USB device removed")) == kFlaps + 1 &&
                   Log().count(QStringLiteral("USB driver message")) == kFlaps;
        });
    };
    driver.Send("DEVICES 0");
    ASSERT_TRUE(WaitUntil([&] { return fired && Placed() == kFlaps; }));
    ASSERT_EQ(ui.boxes.size(), 2u) << "one removal box and one message box";
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Vora USB removed"));
    EXPECT_EQ(ui.boxes[1].caption, QStringLiteral("Message from Vora USB"));
    // The open removal box's text is changed in place, and its last text counts all 41 removals.
    ASSERT_FALSE(ui.changes.empty());
    EXPECT_EQ(ui.changes.back().text,
              QStringLiteral("Surprise removal of Vora! (%1 times)").arg(kFlaps + 1));
    EXPECT_EQ(Log().count(QStringLiteral("USB device removed")), kFlaps + 1);
}

// A driver that takes commands and never answers: the window comes up at once, and the
// answer's time limit says so in the box of a failed open.
TEST_F(LinkHealing, ADriverThatNeverAnswersNeverHoldsTheWindow) {
    TestDriver driver(env.Temp() + QStringLiteral("/harvel-vora-usb"));
    // The driver takes commands but sends no answers, so both commands sent at the start time out.
    driver.answers = false;
    Start(0);
    // Right after Start no box has appeared, so Start did not block on the driver; the error box
    // comes within 10 s.
    EXPECT_TRUE(ui.boxes.empty()) << "the start did not wait for the driver";
    ASSERT_TRUE(WaitUntil([&] { return !ui.boxes.empty(); }, 10000));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("The USB driver did not answer"));
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Error Opening Vora USB Port"));
    // It answers again, first the two commands that timed out (INIT, OPEN): those late
    // answers are not taken for the next command's.
    driver.answers = true;
    driver.Send("STATUS 9 late");
    driver.Send("STATUS 9 late");
    // After the late answers, a removal then an arrival must bring the USB panel back.
    driver.Send("DEVICES 0");
    driver.Send("DEVICES 1");
    ASSERT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));
}

TEST_F(LinkHealing, ImpulsesDuringAStartUpBoxWaitForTheSheets) {
    TestDriver driver(env.Temp() + QStringLiteral("/harvel-vora-usb"));
    fired = false;
    ui.onBox = [&] {
        if (std::exchange(fired, true))
            return;  // only the first box: the one of the missing stored port
        WaitUntil([&] { return driver.HasClient(); });
        for (int n = 1; n <= 3; ++n) {
            driver.Send("INPUT " + QByteArray::fromStdString(Good(n)).chopped(1));
        }
        WaitUntil([&] { return Log().count(QStringLiteral("\tInfo:")) == 3; });
    };
    Start(5);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(static_cast<int>(Log().count(QStringLiteral("\tInfo:"))), 3);
    // The streamed messages[0] is evaluated only when the expectation fails, that is when the list
    // is not empty.
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].toStdString();
    ASSERT_EQ(Placed(), 3);
    EXPECT_EQ(Number(3), QStringLiteral("3"));
}

// The monitor opens at the newest line and goes on with the new ones; scrolled up to
// read, it stays where the user is until scrolled to the end again.
TEST_F(LinkHealing, TheDeviceMonitorFollowsTheNewestLineUnlessScrolledUp) {
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Start(7);
    Send(pty, 1, 200);
    ASSERT_TRUE(WaitUntil([&] { return Placed() == 200; }));
    form->DeviceMonitorClick();
    DeviceMonitorWindow* monitor = form->MonitorWindow();
    ASSERT_NE(monitor, nullptr);
    // The size is set so that 200 lines need a scroll bar. atEnd requires a maximum above 0, so a
    // view that does not scroll never counts as at the end.
    monitor->resize(500, 300);
    auto* view = monitor->findChild<QTableView*>(QStringLiteral("MonitorLines"));
    ASSERT_NE(view, nullptr);
    QScrollBar* bar = view->verticalScrollBar();
    const auto atEnd = [bar] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
    EXPECT_TRUE(WaitUntil(atEnd)) << "opened at line " << bar->value() << " of " << bar->maximum();

    const int opened = monitor->RowCount();
    Send(pty, 201, 250);
    ASSERT_TRUE(WaitUntil([&] { return monitor->RowCount() == opened + 50; }));
    EXPECT_TRUE(WaitUntil(atEnd)) << "followed the new lines";

    // Scrolled up to row 10, the view must stay there while 50 more lines arrive. The 300 ms wait
    // gives it time to move if it wrongly follows.
    bar->setValue(10);  // up, to read
    Send(pty, 251, 300);
    ASSERT_TRUE(WaitUntil([&] { return monitor->RowCount() == opened + 100; }));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(bar->value(), 10) << "stays where the user reads";

    // Back at the maximum, following resumes with the next 20 lines.
    bar->setValue(bar->maximum());  // back to the end: follows again
    Send(pty, 301, 320);
    ASSERT_TRUE(WaitUntil([&] { return monitor->RowCount() == opened + 120; }));
    EXPECT_TRUE(WaitUntil(atEnd));
}

// The debug log tells afterwards when the device came and went, in the words a reader of
// any log knows: a German window shows its own texts, the log's lines stay the same.
TEST_F(LinkHealing, TheInterfaceLinesOfTheDebugLogAreTheSameInEveryLanguage) {
    const struct {
        const char* language;
        const char* panel;  // what the window shows while the port is open
    } cases[] = {{"", "Vora on Com 7"}, {"/Deutsch.lng", "Vora an Com 7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Each case removes the old log first, so only its own lines are counted.
        QFile::remove(ZelLog::DefaultPath());
        TRegTools().WriteString(
            FilesKey, QStringLiteral("Load Language File"),
            *c.language ? QStringLiteral(HARVEL_LANGUAGES) + QLatin1String(c.language) : QString());
        auto pty = std::make_unique<Pty>();
        ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com7")));
        Start(7);
        ASSERT_TRUE(form->TheStation().Links().Serial()->ok());
        EXPECT_EQ(form->Status().PanelText(7), QString::fromUtf8(c.panel));
        pty->CloseMaster();
        QFile::remove(Ports() + QStringLiteral("/com7"));
        ASSERT_TRUE(WaitUntil([&] { return !form->TheStation().Links().Serial()->ok(); }));
        pty = std::make_unique<Pty>();
        ASSERT_TRUE(pty->LinkAs(Ports() + QStringLiteral("/com7")));
        ASSERT_TRUE(WaitUntil([&] { return form->TheStation().Links().Serial()->ok(); }, 3000));
        // The log is synced before the file is read.
        form->TheStation().Log().Sync();
        QStringList lines;
        for (const QString& line : Log().split(u'\n')) {
            // Only the part from "Interface: " on is kept, so the comparison ignores whatever
            // comes before it on each line.
            const qsizetype at = line.indexOf(QStringLiteral("Interface: "));
            if (at >= 0) {
                lines << line.mid(at);
            }
        }
        // Opened, lost and back: three lines in English in both languages, though the German panel
        // shows "Vora an Com 7".
        EXPECT_EQ(lines,
                  (QStringList{QStringLiteral("Interface: Vora on Com 7"),
                               QStringLiteral("Interface: Vora on Com 7: lost, reconnecting…"),
                               QStringLiteral("Interface: Vora on Com 7")}));
        // Torn down in the same order as the destructor before the next case starts again.
        interface.reset();
        form.reset();
        station.reset();
    }
}

}  // namespace
}  // namespace harvel
