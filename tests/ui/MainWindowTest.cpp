/*
 * Drives the main window end to end in a scratch environment. Each test stores settings, builds a
 * Station, the TForm1 window and its TInterface dialog, and then feeds impulses in. Impulses come
 * through a pseudo-terminal, a TestDriver on the USB socket name, or a direct emit of the links'
 * impulse signal. The tests then check message boxes, status-bar panels, workbook cells, the
 * settings store and the log. The fixture's Start and Stop fix the build and teardown order, and
 * integers written with Store before Start are what that start reads. Dialogs and questions are
 * answered by the scripted interaction member, whose recorded boxes, beeps and save dialogs the
 * tests inspect.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "device/Impulse.h"
#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "platform/PortNames.h"
#include "platform/UsbBridge.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceJournal.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "support/BackupLines.h"
#include "support/Pty.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "support/TestUsbDriver.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using test::Pty;
using test::TestDriver;
using test::WaitUntil;

// Builds one backup line ending in CR LF. The start number is zero-padded to four digits, so 42
// becomes "0042". The channel becomes the single character '0' + channel, so only channels 0 to 9
// give a digit.
QByteArray Line(int number, int channel, const char* time) {
    return QByteArray::fromStdString(
        test::BackupLine(' ', QString::number(number).rightJustified(4, u'0').toStdString(),
                         static_cast<char>('0' + channel), ' ', time) +
        "\r\n");
}

// Returns the whole file as UTF-8 text, or an empty string when it cannot be opened, so a missing
// file and an empty file read the same to the tests.
QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The destructor runs Stop, so every test tears down in the same order, even when an ASSERT leaves
// the test body early.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The ports and dev folders exist before PortNames is built on them. A serial port is
        // listed only once a test links a pseudo-terminal into the ports folder, as com7, com12 or
        // com3 below.
        QDir().mkpath(Ports());
        QDir().mkpath(env.Root() + QStringLiteral("/dev"));
        ports = std::make_shared<PortNames>(Ports(), env.Root() + QStringLiteral("/dev"),
                                            env.Root() + QStringLiteral("/sys"));
    }
    [[nodiscard]] QString Ports() const { return env.Root() + QStringLiteral("/ports"); }
    [[nodiscard]] QString UsbName() const {
        return env.Temp() + QStringLiteral("/harvel-vora-usb");
    }

    // An empty factory is replaced by one that makes a UsbBridge on UsbName, the same name a
    // TestDriver is created with. A test passes its own factory to make USB creation throw.
    void Start(VoraUSBFactory usb = {}) {
        if (!usb) {
            const QString name = UsbName();
            usb = [name](QObject* owner) -> std::unique_ptr<TVoraUSB> {
                return std::make_unique<UsbBridge>(name, owner);
            };
        }
        // Each step uses what the step before made: the form needs the station, the interface
        // dialog is created with the form as its parent, and SetDialogs is handed the interface
        // only once it exists.
        station = std::make_unique<Station>(StationServices{ports, usb, {}});
        form = std::make_unique<TForm1>(*station);
        form->FormCreate(form.get());
        interface = std::make_unique<TInterface>(form.get());
        interface->FormCreate(interface.get(), station->LanguageFile());
        form->SetDialogs(interface.get(), nullptr, nullptr);
        form->FormShow();
    }
    void Stop() {
        // Releases the objects in the reverse of Start. Tests call Stop and then Start again to
        // see what a second start reads back.
        interface.reset();
        form.reset();
        station.reset();
    }
    void Store(const char* name, int value) {
        // Written before Start, the value is what that start finds. In these tests "Com Port" -1
        // means no interface, 0 means USB and a positive number means that serial port.
        TRegTools().WriteInteger(SettingsKey, QLatin1String(name), value);
    }
    [[nodiscard]] QString Settings() const { return ReadText(TRegTools::StorePath()); }
    [[nodiscard]] QString Log() const { return ReadText(ZelLog::DefaultPath()); }
    // Goes through the form, so it is only valid between Start and Stop.
    [[nodiscard]] QString Cell(int sheet, int row, int col) const {
        return form->Backup()->Book().TextAt(sheet, row, col);
    }

    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    std::shared_ptr<PortNames> ports;
    std::unique_ptr<Station> station;  // goes last: the window shows it
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TInterface> interface;  // a child of the form: goes first

public:
    ~MainWindow() override { Stop(); }
};

TEST_F(MainWindow, FirstStartWritesEveryDefaultAndReportsAMissingCom1) {
    // With nothing stored, the defaults include COM1, and the empty ports folder makes COM1
    // missing. So two boxes appear, the port error first and the search failure second.
    Start();
    ASSERT_EQ(ui.boxes.size(), 2u);
    // What failed, then why.
    EXPECT_EQ(ui.boxes[0].text.section(u'\n', 0, 0),
              QStringLiteral("Could not open serial port COM1"));
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("is missing")))
        << ui.boxes[0].text.toStdString();
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Port open error"));
    EXPECT_EQ(ui.boxes[1].text, QStringLiteral("Could not find serial port"));
    EXPECT_EQ(form->Status().PanelText(7),
              QStringLiteral("Could not open serial port COM1 (missing)"));
    // No port link exists, so the list holds only the USB entry and, as COM1 failed, nothing is
    // selected.
    EXPECT_EQ(interface->ComPortCB()->count(), 1);
    EXPECT_EQ(interface->ComPortCB()->itemText(0), QStringLiteral("Vora USB"));
    EXPECT_EQ(interface->ComPortCB()->currentIndex(), -1);
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("unsaved – Vora Harvel V")))
        << form->windowTitle().toStdString();

    const QString settings = Settings();
    // Spot checks of the written defaults. Manual IP and any Files section must not appear after a
    // first start.
    for (const char* expected :
         {"\"Com Port\"=dword:00000001", "\"Baud\"=dword:00002580",
          "\"Channel 0 Column\"=dword:00000001", "\"Channel 9 Column\"=dword:0000000a",
          "\"Channel 9 Corresponding Time\"=dword:00000009",
          "\"Corresponding Time 3\"=dword:000003e8", "\"Autosave Enable\"=dword:00000001",
          "\"Auto Broadcast\"=dword:00000001", "\"Window Top\"=dword:00000000"}) {
        EXPECT_TRUE(settings.contains(QLatin1String(expected))) << expected;
    }
    EXPECT_FALSE(settings.contains(QStringLiteral("Manual IP")));
    EXPECT_FALSE(settings.contains(QStringLiteral("Files]")));

    // A fresh workbook has the DayTime and LastDetection sheets with their headings, and is not
    // modified yet.
    Workbook& book = form->Backup()->Book();
    EXPECT_EQ(book.NumSheets(), 2);
    EXPECT_EQ(book.SheetName(1), QStringLiteral("DayTime"));
    EXPECT_EQ(book.SheetName(2), QStringLiteral("LastDetection"));
    EXPECT_EQ(book.HeadingAt(1, 1), QStringLiteral("C0"));
    EXPECT_EQ(book.HeadingAt(2, 5), QStringLiteral("Time"));
    EXPECT_FALSE(book.Modified());
    EXPECT_TRUE(form->Action("Autosave1")->isChecked());
    EXPECT_TRUE(form->TheStation().File().AutosaveTimer()->isActive());
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("Start FormCreate")));
    EXPECT_TRUE(log.contains(QStringLiteral("End FormCreate")));
}

TEST_F(MainWindow, ImpulsesFromTheSerialPortLandInBothSheetsAndTheLog) {
    // The pseudo-terminal is linked into the ports folder as com7 and Com Port 7 is stored, so the
    // start opens it with no box. The combo shows the COM name with the terminal's device name.
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Store("Com Port", 7);
    Start();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 7"));
    EXPECT_EQ(interface->ComPortCB()->currentText(), QStringLiteral("COM7 – ") + pty.SlaveName());

    // Impulse 42 on channel 3 and impulse 43 on channel 1. Waiting for row 2's time in the log
    // sheet means both arrived. In the pairing sheet, channel 3's time lands in column 4 and
    // channel 1's in column 2.
    pty.Write(Line(42, 3, "10:00:00.0000") + Line(43, 1, "10:00:00.0500"));
    ASSERT_TRUE(WaitUntil([&] { return !Cell(kLogSheet, 2, 5).isEmpty(); }));
    EXPECT_EQ(Cell(kLogSheet, 1, 2), QStringLiteral("42"));
    EXPECT_EQ(Cell(kPairingSheet, 1, 4), QStringLiteral("10:00:00.0000"));
    EXPECT_EQ(Cell(kPairingSheet, 1, 2), QStringLiteral("10:00:00.0500"));
    EXPECT_TRUE(form->Backup()->Book().Modified());
    // 10:00:00.0000 is logged as Time:360000000, the time in ten-thousandths of a second: 10 ×
    // 3600 × 10000.
    EXPECT_TRUE(Log().contains(
        QStringLiteral("Info:  StartNumber:42 Channel:3 Mode:  Time:360000000 VoraString:")));

    // The device goes away: the status bar says so, the times stay.
    pty.CloseMaster();
    // Closing the master end makes the serial link report not ok. The status panel then says it is
    // reconnecting, while the cells already written are kept.
    ASSERT_TRUE(WaitUntil([&] { return !form->TheStation().Links().Serial()->ok(); }));
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 7: lost, reconnecting…"));
    EXPECT_EQ(Cell(kLogSheet, 1, 2), QStringLiteral("42"));
}

TEST_F(MainWindow, NegativeComPortOpensNothing) {
    // Com Port -1 opens no link and raises no box.
    Store("Com Port", -1);
    Start();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("No Interface open"));
    EXPECT_EQ(interface->ComPortCB()->currentIndex(), -1);
    EXPECT_FALSE(form->TheStation().Links().Serial()->ok());
}

TEST_F(MainWindow, CloseQuestionsInEveryOrder) {
    // Each case answers the save question first and the close question second; FormCloseQuery
    // returns whether the window may close. After the first saving case the file has a name, so
    // the fourth case writes to that name and not to its own path. That is why the saving branch
    // reads FileName().
    Store("Com Port", -1);
    Start();
    const struct {
        std::vector<MessageResult> answers;
        bool closes;
        bool saves;
    } cases[] = {
        {{MessageResult::No, MessageResult::Yes}, true, false},
        {{MessageResult::Yes, MessageResult::No}, false, true},
        {{MessageResult::No, MessageResult::No}, false, false},
        {{MessageResult::Yes, MessageResult::Yes}, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString path = env.Root() + QStringLiteral("/close%1.xls").arg(n++);
        // Every case starts from a modified book, so the save question is asked each time.
        form->Backup()->Book().SetTextAt(1, 1, 1, QStringLiteral("unsaved"));
        ASSERT_TRUE(form->Backup()->Book().Modified());
        ui.boxes.clear();
        ui.answers.assign(c.answers.begin(), c.answers.end());
        // The path is consumed only if a save dialog is shown, and it is cleared after each case
        // so it never leaks into the next.
        ui.saveAnswers = {path};
        EXPECT_EQ(form->FormCloseQuery(), c.closes);
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Data changed. Save?"));
        EXPECT_EQ(ui.boxes[1].text, QStringLiteral("Really close Application?"));
        // The first save asks for a name; later ones write to it.
        EXPECT_EQ(form->Backup()->Book().Modified(), !c.saves);
        if (c.saves) {
            ASSERT_TRUE(QFile::exists(form->TheStation().File().FileName()));
            EXPECT_EQ(ReadXls(form->TheStation().File().FileName()).sheets[0].cells.at(0).text,
                      QStringLiteral("unsaved"));
        } else {
            // Without a save, the path offered for the save dialog is never created.
            EXPECT_FALSE(QFile::exists(path));
        }
        ui.saveAnswers.clear();
    }
}

// Impulses the race office has not received go only when this laptop starts again: the
// close question says how many, in the user's language.
TEST_F(MainWindow, TheCloseQuestionSaysWhatTheSharedRaceHasNotReceived) {
    // An empty language stores no language file, giving the English text. Otherwise the file under
    // HARVEL_LANGUAGES is stored, and the close question comes in that language.
    const struct {
        const char* language;
        const char* question;
    } cases[] = {
        {"",
         "Really close Application?\n2 impulses have not reached the shared race's "
         "database yet; they are sent at the next start."},
        {"/Deutsch.lng",
         "Programm wirklich beenden?\n2 Impulse haben die Datenbank des "
         "geteilten Rennens noch nicht erreicht; sie werden beim nächsten "
         "Start gesendet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Only this run's impulses wait (a closed run's unsent ones would wait too).
        QDir(RaceJournal::DefaultFolder()).removeRecursively();
        // Sharing is enabled with a connection string. The test then relies on the two impulses
        // counting as unshared, the number the close question reports.
        Store("Com Port", -1);
        Store("Share Enable", 1);
        TRegTools().WriteString(SettingsKey, QStringLiteral("Share Connection"),
                                QStringLiteral("host=127.0.0.1 port=1"));
        TRegTools().WriteString(
            FilesKey, QStringLiteral("Load Language File"),
            *c.language ? QStringLiteral(HARVEL_LANGUAGES) + QLatin1String(c.language) : QString());
        Start();
        for (int n = 1; n <= 2; ++n) {
            // Emitting the links' impulse signal feeds the race with no port open: start numbers 1
            // and 2 on channel 1, at times 360000001 and 360000002.
            emit form->TheStation().Links().impulse(Impulse{' ', n, 1, ' ', 360000000 + n, "line"});
        }
        // Allows up to 8000 ms for both impulses to be counted before the question is asked.
        ASSERT_TRUE(WaitUntil([&] { return form->TheStation().UnsharedImpulses() == 2; }, 8000));
        ui.boxes.clear();
        ui.answers = {MessageResult::No, MessageResult::No};  // not saved, not closed
        EXPECT_FALSE(form->FormCloseQuery());
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_EQ(ui.boxes[1].text, QString::fromUtf8(c.question));
        // Stopping before the next case makes its Start read the next language setting.
        Stop();
    }
}

TEST_F(MainWindow, SettingsWrittenAtCloseAreReadAtTheNextStart) {
    // Table changes and the Autosave toggle must survive FormClose, Stop and a new Start. Moving
    // channel 2 to column 20 also moves its C2 heading there.
    Store("Com Port", -1);
    Start();
    form->TheStation().Race().Table().ChannelColumn[2] = 20;
    form->TheStation().Race().Table().ChannelCorrespondingTime[4] = 0;
    form->TheStation().Race().Table().CorrespondingTimeWindow[7] = 25000;
    ASSERT_TRUE(form->Action("Autosave1")->isChecked());
    form->Action("Autosave1")->trigger();  // as the user turns it off
    // FormClose runs while the form still exists, before Stop releases it; the values checked
    // after the restart are the ones written here.
    form->FormClose();
    Stop();
    Start();
    EXPECT_EQ(form->TheStation().Race().Table().ChannelColumn[2], 20);
    EXPECT_EQ(form->TheStation().Race().Table().ChannelCorrespondingTime[4], 0);
    EXPECT_EQ(form->TheStation().Race().Table().CorrespondingTimeWindow[7], 25000);
    EXPECT_FALSE(form->Action("Autosave1")->isChecked());
    EXPECT_FALSE(form->TheStation().File().AutosaveTimer()->isActive());
    EXPECT_EQ(form->Backup()->Book().HeadingAt(1, 20), QStringLiteral("C2"));
}

TEST_F(MainWindow, PlacementIsRestoredAndBroughtOntoAScreen) {
    // Stored placement is applied as is when it lies on a screen.
    Store("Com Port", -1);
    Store("Window Left", 40);
    Store("Window Top", 30);
    Store("Window Width", 700);
    Store("Window Height", 500);
    Start();
    EXPECT_EQ(form->pos(), QPoint(40, 30));
    EXPECT_EQ(form->size(), QSize(700, 500));
    Stop();
    // Coordinates far off any screen, with Window State 2, which the test expects to come back
    // maximized. Only rough bounds are checked, since the screen size is not fixed.
    Store("Window Left", 50000);
    Store("Window Top", -40000);
    Store("Window State", 2);
    Start();
    EXPECT_LT(form->x(), 10000) << "a window nobody can see is brought back";
    EXPECT_GT(form->y(), -10000);
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
}

TEST_F(MainWindow, UsbStartOpensAndFollowsPlugInAndRemoval) {
    // The driver listens before Start, so the bridge finds it and opens the device.
    TestDriver driver(UsbName());
    Store("Com Port", 0);
    Start();
    // The driver's answers come as events: the window is up before them.
    ASSERT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(form->Status().PanelText(7),
              QStringLiteral("Vora on USB API:2.1 Driver Version:2.08"));
    EXPECT_EQ(interface->ComPortCB()->currentIndex(), 0);

    // The INPUT line carries impulse 0042 on channel 1. The garbage line after it must not stop
    // the later DEVICES and ERROR messages from being handled.
    driver.Send("INPUT  0042  1  10:15:30.1234 00\\r\\n");
    driver.Send("garbage that is no command");
    ASSERT_TRUE(WaitUntil([&] { return !Cell(kLogSheet, 1, 5).isEmpty(); }));
    EXPECT_EQ(Cell(kLogSheet, 1, 5), QStringLiteral("10:15:30.1234"));
    EXPECT_EQ(Cell(kPairingSheet, 1, 2), QStringLiteral("10:15:30.1234"));

    // DEVICES 0 reports no device: a removal box, matching status text and an exclamation beep.
    driver.Send("DEVICES 0");
    ASSERT_TRUE(WaitUntil([&] { return !ui.boxes.empty(); }));
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Surprise removal of Vora!"));
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Vora USB removed"));
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora USB removed"));
    EXPECT_EQ(ui.beeps.back(), BeepKind::Exclamation);

    // DEVICES 1 brings the USB status back, and the last beep is the default one.
    driver.Send("DEVICES 1");
    ASSERT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));
    EXPECT_EQ(ui.beeps.back(), BeepKind::Default);

    // An ERROR message raises a second box whose text starts with the error text and a time.
    driver.Send("ERROR 7 Timeout");
    ASSERT_TRUE(WaitUntil([&] { return ui.boxes.size() == 2; }));
    EXPECT_TRUE(ui.boxes[1].text.startsWith(QStringLiteral("Timeout Time:")));
    EXPECT_EQ(ui.boxes[1].caption, QStringLiteral("Error"));

    // The driver goes away entirely: a removal, and the program carries on.
    driver.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return ui.boxes.size() == 3; }));
    EXPECT_EQ(ui.boxes[2].text, QStringLiteral("Surprise removal of Vora!"));
}

TEST_F(MainWindow, UsbWithoutDeviceOrWithAFailedOpen) {
    {
        Store("Com Port", 0);
        // Without a driver there is no device, so one box appears and the status shows no
        // interface.
        Start();  // no driver listening: no devices
        ASSERT_TRUE(WaitUntil([&] { return !ui.boxes.empty(); }));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Error Opening Vora USB Port"));
        EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Vora on USB"));
        EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("No Interface open"));
        Stop();
    }
    ui.boxes.clear();
    // A driver with a failing open status. The box text comes from that status and the caption is
    // the open error, which the status panel also shows.
    TestDriver driver(UsbName());
    driver.openStatus = 4;
    Start();
    ASSERT_TRUE(WaitUntil([&] { return !ui.boxes.empty(); }));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Device busy"));
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Error Opening Vora USB Port"));
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Error Opening Vora USB Port"));
}

TEST_F(MainWindow, MissingUsbControlIsReportedAndNeverCalled) {
    Store("Com Port", 0);
    // The factory throws, so the start reports the missing control. Afterwards Usb() is null, so
    // nothing can be called on it.
    Start([](QObject*) -> std::unique_ptr<TVoraUSB> { throw std::runtime_error("not installed"); });
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(
        ui.boxes[0].text,
        QStringLiteral("Could not create Vora object. Be sure that OCX is properly installed"));
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("USB Port open error"));
    EXPECT_EQ(form->TheStation().Links().Usb(), nullptr);
    ui.boxes.clear();
    // Picking USB again in the dialog and accepting gives the same single box, and no call is made
    // on the missing object.
    ui.onModal = [](QDialog& dialog) {
        dialog.findChild<QComboBox*>(QStringLiteral("ComPortCB"))->setCurrentIndex(0);
        return int(QDialog::Accepted);
    };
    form->Interface1Click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("USB Port open error"));
}

TEST_F(MainWindow, InterfaceChangeFromUsbToASerialPortAndBack) {
    TestDriver driver(UsbName());
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com12")));
    Store("Com Port", 0);
    Start();
    // Waits for the driver's answer, which comes as an event after the window is up.
    ASSERT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));

    // The dialog must preselect USB, with baud disabled. The callback then picks the entry whose
    // data is 12 and baud index 4, which the test expects to give 19200.
    ui.onModal = [](QDialog& dialog) {
        auto* ports = dialog.findChild<QComboBox*>(QStringLiteral("ComPortCB"));
        EXPECT_EQ(ports->currentIndex(), 0) << "USB in use is preselected";
        EXPECT_FALSE(dialog.findChild<QComboBox*>(QStringLiteral("BaudCB"))->isEnabled());
        ports->setCurrentIndex(ports->findData(12));
        dialog.findChild<QComboBox*>(QStringLiteral("BaudCB"))->setCurrentIndex(4);
        return int(QDialog::Accepted);
    };
    form->Interface1Click();
    // The command goes out at once; the driver reads it when its socket is served.
    EXPECT_TRUE(WaitUntil([&] { return driver.Commands().contains(QStringLiteral("CLOSE")); }));
    ASSERT_TRUE(form->TheStation().Links().Serial()->ok());
    EXPECT_EQ(form->Status().PanelText(7), QStringLiteral("Vora on Com 12"));
    EXPECT_EQ(form->TheStation().Links().Serial()->Baud(), 19200);
    EXPECT_EQ(form->TheStation().Links().Serial()->DeviceName(), QStringLiteral("COM12"));

    // Cancel keeps the picked entry but changes no link.
    ui.onModal = [](QDialog& dialog) {
        dialog.findChild<QComboBox*>(QStringLiteral("ComPortCB"))->setCurrentIndex(0);
        return int(QDialog::Rejected);
    };
    form->Interface1Click();
    EXPECT_TRUE(form->TheStation().Links().Serial()->ok());
    EXPECT_EQ(interface->ComPortCB()->currentIndex(), 0);

    // Accepting USB closes the serial link at once. The USB status returns only after the driver
    // answers, hence the wait.
    ui.onModal = [](QDialog& dialog) {
        dialog.findChild<QComboBox*>(QStringLiteral("ComPortCB"))->setCurrentIndex(0);
        return int(QDialog::Accepted);
    };
    form->Interface1Click();
    EXPECT_FALSE(form->TheStation().Links().Serial()->ok());
    EXPECT_TRUE(WaitUntil(
        [&] { return form->Status().PanelText(7).startsWith(QStringLiteral("Vora on USB")); }));
}

TEST_F(MainWindow, BusySerialPortGivesTheBoxWithTheDeviceName) {
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com3")));
    Store("Com Port", -1);
    Start();
    // A second SerialLink in this same process holds COM3 first, so the box names this process's
    // id as the holder and the log records the failure.
    SerialLink other;
    other.SetPortNames(ports);
    other.SetPort(3);
    other.OpenPort();
    ASSERT_TRUE(other.ok());
    ui.onModal = [](QDialog& dialog) {
        auto* ports = dialog.findChild<QComboBox*>(QStringLiteral("ComPortCB"));
        ports->setCurrentIndex(ports->findData(3));
        return int(QDialog::Accepted);
    };
    form->Interface1Click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    // In use, and by whom: this test itself holds the lock.
    EXPECT_EQ(ui.boxes[0].text.section(u'\n', 0, 0),
              QStringLiteral("Could not open serial port COM3"));
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("is in use by another program (")))
        << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.contains(
        QStringLiteral("process %1)").arg(QCoreApplication::applicationPid())))
        << ui.boxes[0].text.toStdString();
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("Port open error"));
    EXPECT_EQ(form->Status().PanelText(7),
              QStringLiteral("Could not open serial port COM3 (in use by another program)"));
    EXPECT_TRUE(Log().contains(QStringLiteral("This program could not open COM3")));
}

TEST_F(MainWindow, SaveOntoAReadOnlyFileSwitchesAutosaveOff) {
    Store("Com Port", -1);
    Start();
    // A first Save As names the file. It is then made owner-read-only, so the following Save
    // fails.
    const QString path = env.Root() + QStringLiteral("/locked.xls");
    ui.saveAnswers = {path};
    form->Backup()->Book().SetTextAt(1, 1, 1, QStringLiteral("first"));
    form->SaveasClick();
    ASSERT_TRUE(QFile::exists(path));
    const QString before = ReadText(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    form->Backup()->Book().SetTextAt(1, 1, 1, QStringLiteral("second"));
    form->Save1Click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    // What failed and why, after the message's own text.
    EXPECT_EQ(ui.boxes[0].text.section(u'\n', 0, 0), QStringLiteral("Could not save data file!"));
    EXPECT_TRUE(ui.boxes[0].text.contains(path + QStringLiteral(": ")))
        << ui.boxes[0].text.toStdString();
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("File save error"));
    // The failed save turns autosave off and stops its timer. The book stays modified and the file
    // keeps its earlier bytes.
    EXPECT_EQ(form->Status().SaveStateText().left(12), QStringLiteral("Autosave off"));
    EXPECT_FALSE(form->Action("Autosave1")->isChecked());
    EXPECT_FALSE(form->TheStation().File().AutosaveTimer()->isActive());
    EXPECT_TRUE(form->Backup()->Book().Modified());
    EXPECT_EQ(ReadText(path), before);
}

TEST_F(MainWindow, AutosaveWithoutAFileAsksOnceThenKeepsTheRaceUnderItsOwnName) {
    Store("Com Port", -1);
    Start();
    form->Backup()->Book().SetTextAt(1, 1, 1, QStringLiteral("x"));
    // With a modified book and no file name, an autosave tick shows a save dialog that offers only
    // the .xls filter.
    form->TheStation().File().AutosaveTick();
    ASSERT_EQ(ui.saveDialogs.size(), 1u);
    EXPECT_EQ(ui.saveDialogs[0].filters, QStringList{QStringLiteral("Excel Files (*.xls)")});
    // Cancelled: saved at once in the documents folder, and no dialog at the next ticks.
    const QString name = form->TheStation().File().FileName();
    EXPECT_TRUE(QFileInfo(name).fileName().startsWith(QStringLiteral("Harvel ")))
        << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".xls")));
    EXPECT_TRUE(QFileInfo::exists(name));
    EXPECT_FALSE(form->Backup()->Book().Modified());
    EXPECT_TRUE(form->windowTitle().startsWith(QFileInfo(name).fileName() + QStringLiteral(" – ")));
    // A second change and tick write to the name already chosen: no new dialog, and the file now
    // holds two cells.
    form->Backup()->Book().SetTextAt(1, 2, 1, QStringLiteral("y"));
    form->TheStation().File().AutosaveTick();
    EXPECT_EQ(ui.saveDialogs.size(), 1u);
    EXPECT_EQ(ReadXls(name).sheets[0].cells.size(), 2u);
    EXPECT_TRUE(form->TheStation().File().AutosaveTimer()->isActive());
    EXPECT_TRUE(form->Status().SaveStateText().startsWith(QStringLiteral("Saved ")));
}

TEST_F(MainWindow, OpenRepositionsTheRowsAndNewImpulsesContinueBelow) {
    Store("Com Port", -1);
    // Pairing has rows 1 to 5 and 7, with a gap at 6; the log has rows 1 to 20 without 11. After
    // opening, the next rows are 8 and 21, below the last used row of each, and the gaps stay
    // empty.
    WorkbookData data;
    SheetData pairing{QStringLiteral("Pairing"), {}, {}};
    for (int row : {1, 2, 3, 4, 5, 7})
        pairing.cells.push_back({row, 2, QStringLiteral("10:00:0%1.0000").arg(row)});
    SheetData log{QStringLiteral("Log"), {}, {}};
    for (int row = 1; row <= 20; ++row) {
        if (row != 11)
            log.cells.push_back({row, 5, QStringLiteral("t%1").arg(row)});
    }
    data.sheets = {pairing, log};
    const QString path = env.Root() + QStringLiteral("/race.xls");
    WriteXls(data, path);
    // A one-sheet workbook, opened later, must leave the window with its two-sheet DayTime layout.
    SheetData single{QStringLiteral("Only"), {{1, 1, QStringLiteral("a")}}, {}};
    WriteXls(WorkbookData{{single}}, env.Root() + QStringLiteral("/one.xls"));
    Start();

    // nullopt answers the open dialog as a cancel, which leaves the file name empty.
    ui.openAnswers = {std::nullopt};
    form->open1Click();
    EXPECT_TRUE(form->TheStation().File().FileName().isEmpty()) << "cancel changes nothing";

    ui.openAnswers = {path};
    form->open1Click();
    EXPECT_TRUE(ui.boxes.empty());
    // Below the last used rows: the rows after a gap are never written over.
    EXPECT_EQ(form->TheStation().Race().Table().LastDetectionRow, 21);
    EXPECT_EQ(form->TheStation().Race().Table().DayTimeRow, 8);
    EXPECT_EQ(form->Backup()->Sheet(), 1);
    EXPECT_EQ(form->Backup()->Book().HeadingAt(2, 5), QStringLiteral("Time"));
    // Time 400000000 is 40000 s, so it shows as 11:06:40.0000 in row 21. Row 11 stays empty and
    // row 12 keeps t12.
    emit form->TheStation().Links().impulse(Impulse{' ', 7, 0, ' ', 400000000, " line"});
    EXPECT_EQ(Cell(kLogSheet, 21, 5), QStringLiteral("11:06:40.0000"));
    EXPECT_EQ(Cell(kLogSheet, 11, 5), QString());
    EXPECT_EQ(Cell(kLogSheet, 12, 5), QStringLiteral("t12"));

    // The emitted impulse modified the book, so opening again first asks to save; No goes on
    // without saving.
    ui.answers = {MessageResult::No};  // the new impulse is not saved: go on without
    ui.openAnswers = {env.Root() + QStringLiteral("/one.xls")};
    form->open1Click();
    EXPECT_EQ(form->Backup()->Book().NumSheets(), 2);
    EXPECT_EQ(form->Backup()->Book().SheetName(1), QStringLiteral("DayTime"));

    // A file with an .xls name that is no workbook. After the save question, a second box names
    // the file and reports that it could not be opened.
    QFile text(env.Root() + QStringLiteral("/notes.xls"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a workbook");
    text.close();
    ui.openAnswers = {text.fileName()};
    ui.answers = {MessageResult::No};
    ui.boxes.clear();
    form->open1Click();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].buttons, MessageButtons::YesNoCancel);
    EXPECT_EQ(ui.boxes[1].text.section(u'\n', 0, 0), QStringLiteral("Could not open Excel File!"));
    EXPECT_TRUE(ui.boxes[1].text.contains(text.fileName()));
    EXPECT_EQ(ui.boxes[1].caption, QStringLiteral("Error"));
}

TEST_F(MainWindow, ClearTableAsksFirst) {
    Store("Com Port", -1);
    Start();
    // No keeps the data. Yes empties both sheets, sets LastDetectionRow back to 1 and restores the
    // C0 heading, so the next impulse lands in row 1.
    emit form->TheStation().Links().impulse(Impulse{' ', 7, 0, ' ', 360000000, {}});
    ui.answers = {MessageResult::No};
    form->ClearTable1Click();
    EXPECT_EQ(Cell(kLogSheet, 1, 2), QStringLiteral("7"));
    ui.answers = {MessageResult::Yes};
    form->ClearTable1Click();
    EXPECT_EQ(Cell(kLogSheet, 1, 2), QString());
    EXPECT_EQ(Cell(kPairingSheet, 1, 1), QString());
    EXPECT_EQ(form->TheStation().Race().Table().LastDetectionRow, 1);
    EXPECT_EQ(form->Backup()->Book().HeadingAt(1, 1), QStringLiteral("C0"));
    emit form->TheStation().Links().impulse(Impulse{' ', 8, 0, ' ', 360000000, {}});
    EXPECT_EQ(Cell(kLogSheet, 1, 2), QStringLiteral("8"));
}

TEST_F(MainWindow, TimeDifferenceKeys) {
    Store("Com Port", -1);
    Start();
    Workbook& book = form->Backup()->Book();
    book.SetTextAt(1, 1, 1, QStringLiteral("10:15:30.1234"));
    book.SetTextAt(1, 2, 1, QStringLiteral("10:15:45.5000"));
    // F1 marks the first time and F2 the second. Their difference, 10:15:45.5000 − 10:15:30.1234 =
    // 15.3766, is shown in panel 5.
    form->Backup()->SetActiveCell(1, 1);
    EXPECT_TRUE(form->FormShortCut(Qt::Key_F1));
    form->Backup()->SetActiveCell(2, 1);
    EXPECT_TRUE(form->FormShortCut(Qt::Key_F2));
    EXPECT_EQ(form->Status().PanelText(5), QStringLiteral("15.3766"));

    // F3 on a filled cell asks; No leaves it.
    ui.answers = {MessageResult::No};
    EXPECT_TRUE(form->FormShortCut(Qt::Key_F3));
    EXPECT_EQ(book.TextAt(1, 2, 1), QStringLiteral("10:15:45.5000"));
    // F3 writes the difference into the active cell. Here the cell is empty, so the only box
    // counted is the earlier question.
    form->Backup()->SetActiveCell(3, 1);
    EXPECT_TRUE(form->FormShortCut(Qt::Key_F3));
    EXPECT_EQ(book.TextAt(1, 3, 1), QStringLiteral("15.3766"));
    EXPECT_EQ(ui.boxes.size(), 1u) << "an empty cell is written without asking";
}

TEST_F(MainWindow, ClipboardKeysFollowTheKeyBefore) {
    Store("Com Port", -1);
    Start();
    // Ctrl, then C: copy; the handled C keeps Ctrl as the key before, so V pastes.
    EXPECT_FALSE(form->FormShortCut(Qt::Key_Control));
    EXPECT_TRUE(form->FormShortCut(Qt::Key_C));
    EXPECT_TRUE(form->FormShortCut(Qt::Key_V));
    // Ctrl, Alt, C: the key before C was Alt, so Clear Table's shortcut may act.
    EXPECT_FALSE(form->FormShortCut(Qt::Key_Control));
    EXPECT_FALSE(form->FormShortCut(Qt::Key_Alt));
    EXPECT_FALSE(form->FormShortCut(Qt::Key_C));
    // Alt, Ctrl, C: a copy.
    EXPECT_FALSE(form->FormShortCut(Qt::Key_Alt));
    EXPECT_FALSE(form->FormShortCut(Qt::Key_Control));
    EXPECT_TRUE(form->FormShortCut(Qt::Key_C));
    // Shift as the key before still lets Delete be handled.
    EXPECT_FALSE(form->FormShortCut(Qt::Key_Shift));
    EXPECT_TRUE(form->FormShortCut(Qt::Key_Delete));
}

TEST_F(MainWindow, KeysReachTheShortcutHandlerBeforeMenuAndGrid) {
    Store("Com Port", -1);
    Start();
    // Real key events need the window shown and active. The grid has focus, so each key passes
    // through the form's handling first.
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QWidget* grid = form->Backup()->View();
    grid->setFocus();
    form->Backup()->Book().SetTextAt(1, 1, 1, QStringLiteral("10:00:00.0000"));
    form->Backup()->SetActiveCell(1, 1);
    QTest::keyClick(grid, Qt::Key_F1);
    // F1 puts the cell's time in panel 1, and the cell text is unchanged.
    EXPECT_EQ(form->Status().PanelText(1), QStringLiteral("10:00:00.0000"));
    EXPECT_EQ(form->Backup()->Book().TextAt(1, 1, 1), QStringLiteral("10:00:00.0000"))
        << "F1 never reached the grid's editor";

    // Ctrl, then Alt, then C: Clear Table's shortcut acts and asks its question.
    ui.answers = {MessageResult::No};
    // Each click carries the modifiers held at that point, so C arrives with Ctrl and Alt down.
    QTest::keyClick(grid, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyClick(grid, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Clear Data? Sure?"));
    form->hide();
}

TEST_F(MainWindow, InterfaceDialogEnterIsOkWhereverTheFocusIs) {
    Start();
    // Return in the port combo accepts the dialog; the dialog is shown again because accepting
    // hides it.
    interface->show();
    interface->ComPortCB()->setFocus();
    QTest::keyClick(interface->ComPortCB(), Qt::Key_Return);
    EXPECT_EQ(interface->result(), QDialog::Accepted);
    interface->show();
    // Escape in the baud combo rejects the dialog, and picking the USB entry disables baud.
    QTest::keyClick(interface->BaudCB(), Qt::Key_Escape);
    EXPECT_EQ(interface->result(), QDialog::Rejected);
    interface->ComPortCB()->setCurrentIndex(0);
    EXPECT_FALSE(interface->BaudCB()->isEnabled());
}

TEST_F(MainWindow, SecondFormCreateLeavesNoOldPortDelivering) {
    // After FormClose, a second FormCreate with Com Port -1 must leave no link from the first run
    // delivering lines.
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Store("Com Port", 7);
    Start();
    ASSERT_TRUE(form->TheStation().Links().Serial()->ok());
    form->FormClose();  // closes the port and stores it
    Store("Com Port", -1);
    form->FormCreate(form->Action("Language1"));
    EXPECT_FALSE(form->TheStation().Links().Serial()->ok());
    pty.Write(Line(1, 1, "10:00:00.0000"));
    // The predicate never holds, so this waits the full 200 ms, giving a stray delivery of the
    // written line time to show in the log sheet.
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(form->Backup()->Book().NumSheets(), 2);
    EXPECT_EQ(Cell(kLogSheet, 1, 2), QString()) << "the closed port of the earlier run delivered";
}

}  // namespace
}  // namespace harvel
