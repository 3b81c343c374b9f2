// The station without a window: start-up from the stored settings, what it stores at
// close, impulses from a port into the race, a port that comes late, and times sent over
// UDP. The suite links no widgets (and no GUI library at all).
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "links/SerialReconnect.h"
#include "platform/PortNames.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceJournal.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "settings/RegTools.h"
#include "station/RaceSharing.h"
#include "station/Station.h"
#include "support/BackupLines.h"
#include "support/FileBytes.h"
#include "support/Pty.h"
#include "support/ScratchEnvironment.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

using test::Pty;
using test::WaitUntil;

QByteArray Line(int number, int channel, const char* time) {
    return QByteArray::fromStdString(
               test::BackupLine(' ', QString::number(number).rightJustified(4, u'0').toStdString(),
                                static_cast<char>('0' + channel), ' ', time)) +
           '\r';
}

class StationTest : public ::testing::Test {
protected:
    StationTest() {
        QDir().mkpath(Ports());
        QDir().mkpath(env.Root() + QStringLiteral("/dev"));
    }
    [[nodiscard]] QString Ports() const { return env.Root() + QStringLiteral("/ports"); }
    void Store(const char* name, int value) {
        TRegTools().WriteInteger(SettingsKey, QLatin1String(name), value);
    }
    [[nodiscard]] int Stored(const char* name) {
        return TRegTools().ReadInteger(SettingsKey, QLatin1String(name), -99);
    }
    void Start() {
        station = std::make_unique<Station>(StationServices{
            std::make_shared<PortNames>(Ports(), env.Root() + QStringLiteral("/dev"),
                                        env.Root() + QStringLiteral("/sys")),
            {},
            {}});
        opened = std::make_unique<QSignalSpy>(station.get(), &Station::serialOpened);
        failed = std::make_unique<QSignalSpy>(station.get(), &Station::serialOpenFailed);
        station->Start();
        station->StartRace();
    }
    [[nodiscard]] static QString Log() {
        QFile file(ZelLog::DefaultPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    [[nodiscard]] QString LogCell(int row, int col) const {
        return station->Race().Book().TextAt(kLogSheet, row, col);
    }

    test::ScratchEnvironment env;
    std::unique_ptr<Station> station;
    std::unique_ptr<QSignalSpy> opened;
    std::unique_ptr<QSignalSpy> failed;
};

TEST_F(StationTest, StartsFromTheStoredSettingsAndStoresThemAtClose) {
    Store("Com Port", -1);
    Store("Baud", 19200);
    Store("Autosave Enable", 0);
    Store("Auto Broadcast", 0);
    TRegTools().WriteString(SettingsKey, QStringLiteral("Manual IP"),
                            QStringLiteral("127.000.000.001"));
    Start();
    const Workbook& book = station->Race().Book();
    EXPECT_EQ(book.SheetName(kPairingSheet), QStringLiteral("DayTime"));
    EXPECT_EQ(book.SheetName(kLogSheet), QStringLiteral("LastDetection"));
    EXPECT_FALSE(station->File().Autosave());
    EXPECT_FALSE(station->File().AutosaveTimer()->isActive());
    EXPECT_EQ(station->Links().Serial()->Baud(), 19200);
    ASSERT_NE(station->Udp(), nullptr);
    EXPECT_EQ(station->Udp()->Destination(), QStringLiteral("127.000.000.001"));
    EXPECT_EQ(opened->count() + failed->count(), 0) << "no port was stored";
    ASSERT_NE(station->Race().Journal(), nullptr) << "the race is journalled from the start";

    station->File().SetAutosave(true);
    station->Stop(false);
    EXPECT_EQ(station->Udp(), nullptr);
    EXPECT_EQ(Stored("Autosave Enable"), 1);
    EXPECT_EQ(Stored("Baud"), 19200);
    station.reset();
    const QString log = Log();
    EXPECT_LT(log.indexOf(QStringLiteral("Start FormCreate")),
              log.indexOf(QStringLiteral("End FormCreate")));

    // The next start reads what this one stored.
    Start();
    EXPECT_TRUE(station->File().Autosave());
}

TEST_F(StationTest, ImpulsesGoFromThePortIntoTheRace) {
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Store("Com Port", 7);
    Start();
    ASSERT_EQ(opened->count(), 1);
    EXPECT_EQ(opened->at(0).at(0).toInt(), 7);
    ASSERT_TRUE(station->Links().Serial()->ok());

    pty.Write(Line(12, 1, "10:15:30.1234") + Line(13, 2, "10:15:31.5678") +
              Line(14, 1, "10:15:32.0001"));
    ASSERT_TRUE(WaitUntil([&] { return station->Race().ReceivedCount() == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return station->Race().Book().LastRow(kLogSheet) == 3; }));
    EXPECT_EQ(LogCell(1, 2), QStringLiteral("12"));
    EXPECT_EQ(LogCell(3, 2), QStringLiteral("14"));
    EXPECT_EQ(static_cast<int>(Log().count(QStringLiteral("\tInfo:"))), 3) << Log().toStdString();

    // At close the link lets go of the port and the port in use is stored.
    Store("Com Port", -1);
    station->Stop(false);
    EXPECT_FALSE(station->Links().Serial()->ok());
    EXPECT_EQ(Stored("Com Port"), 7);
}

TEST_F(StationTest, SharingWithNoServerChangesNothingButSaysWhyAndKeepsTheImpulses) {
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Store("Com Port", 7);
    Store("Share Enable", 1);
    TRegTools().WriteString(SettingsKey, QStringLiteral("Share Connection"),
                            QStringLiteral("host=127.0.0.1 port=1"));
    Start();
    ASSERT_TRUE(station->Sharing().Enabled());
    pty.Write(Line(12, 1, "10:15:30.1234") + Line(13, 2, "10:15:31.5678"));
    ASSERT_TRUE(WaitUntil([&] { return station->Race().Book().LastRow(kLogSheet) == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return station->Sharing().Status().waiting == 2; }, 8000));
    EXPECT_EQ(station->UnsharedImpulses(), 2);
    const ShareStatus& status = station->Sharing().Status();
    EXPECT_FALSE(status.connected);
    EXPECT_TRUE(status.unreachableSince.isValid());
    EXPECT_TRUE(status.reason.contains(QStringLiteral("refused"))) << status.reason.toStdString();
    EXPECT_TRUE(ShareStatusText(true, status).startsWith(QStringLiteral("Shared: 2 waiting – ")))
        << ShareStatusText(true, status).toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("Shared race: database unreachable: ")));

    // A password is never stored; what was set stays.
    ShareSettings withPassword = station->Sharing().Settings();
    withPassword.connection = QStringLiteral("host=office password=Secret-9");
    EXPECT_FALSE(station->SetSharing(withPassword).isEmpty());
    EXPECT_FALSE(QString::fromUtf8(test::ReadBytes(TRegTools::StorePath()))
                     .contains(QStringLiteral("Secret")));
    EXPECT_EQ(station->Sharing().Settings().connection, QStringLiteral("host=127.0.0.1 port=1"));

    // The run closes with its impulses unsent: its file waits in the outbox.
    const QString folder = station->Race().Journal()->Folder();
    station->Stop(false);
    station.reset();
    EXPECT_EQ(QDir(RaceJournal::OutboxFolder(folder))
                  .entryList({QStringLiteral("run-*.jnl")}, QDir::Files)
                  .size(),
              1);
}

TEST_F(StationTest, AStationNameTooLongForTheSharedRaceIsRefusedNeverCut) {
    const QString longName(100, u'n');
    Store("Share Enable", 1);
    TRegTools().WriteString(SettingsKey, QStringLiteral("Station Name"), longName);
    Start();
    const ShareStatus& status = station->Sharing().Status();
    EXPECT_FALSE(status.connected);
    const QString text = ShareStatusText(true, status);
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Shared: not sending (The station name has 100 "
                                       "characters")))
        << text.toStdString();
    EXPECT_TRUE(ShareStatusWarns(true, status, QDateTime::currentDateTime()));
    EXPECT_EQ(station->Sharing().Settings().station, longName);
    EXPECT_TRUE(Log().contains(QStringLiteral("Shared race not started: The station name")));

    ShareSettings settings = station->Sharing().Settings();
    settings.station = QString(64, u'x');
    EXPECT_TRUE(station->SetSharing(settings).contains(QStringLiteral("64 characters")));
    settings.station = QString(63, u'x');
    EXPECT_EQ(station->SetSharing(settings), QString());
    // The installation's id is made once sharing is on, and kept.
    const QString id = TRegTools().ReadString(SettingsKey, QStringLiteral("Installation Id"), {});
    EXPECT_EQ(id.size(), 36);
    TRegTools store;
    EXPECT_EQ(ReadInstallationId(store), id);
}

TEST(ShareStatusTexts, ThePanelSaysOnlyWhatIsTrue) {
    const QDateTime at(QDate(2026, 12, 15), QTime(10, 15, 2));
    auto with = [&](auto change) {
        ShareStatus status;
        status.connected = true;
        status.verified = true;
        change(status);
        return status;
    };
    const struct {
        const char* what;
        ShareStatus status;
        const char* text;
        bool warns;
    } cases[] = {
        {"all sent and checked", with([](ShareStatus&) {}), "Shared: all sent", false},
        {"not checked since the connection", with([](ShareStatus& s) { s.verified = false; }),
         "Shared: checking what the database holds…", false},
        {"lost impulses count as waiting", with([](ShareStatus& s) {
             s.waiting = 2;
             s.missing = 100;
         }),
         "Shared: 102 waiting", false},
        {"refused", with([&](ShareStatus& s) {
             s.waiting = 3;
             s.refusedSince = at;
             s.reason = QStringLiteral("ERROR:  permission denied for table impulses");
         }),
         "Shared: 3 waiting – refused since 10:15:02 (permission denied for table impulses)", true},
        {"a clash", with([](ShareStatus& s) { s.clashes = 40; }),
         "Shared: all sent – 40 clashes: the database holds other impulses under this "
         "station's identities (its own are kept in harvel.clashes)",
         true},
        {"two computers under one name", with([](ShareStatus& s) { s.otherInstallations = 1; }),
         "Shared: all sent – another computer sends under the same station name", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShareStatusText(true, c.status), QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(ShareStatusWarns(true, c.status, at), c.warns) << c.what;
    }
}

TEST_F(StationTest, AStartOffersWhatACrashedRunLeftUnsaved) {
    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com7")));
    Store("Com Port", 7);
    Start();
    pty.Write(Line(21, 1, "09:00:00.0001") + Line(22, 1, "09:00:01.0002"));
    ASSERT_TRUE(WaitUntil([&] { return station->Race().ReceivedCount() == 2; }));
    // A copy of the live run's journal is a run that ended without closing.
    RaceJournal* journal = station->Race().Journal();
    journal->Sync();
    const QString crashed = journal->Folder() + QStringLiteral("/run-0-crashed.jnl");
    ASSERT_TRUE(QFile::copy(journal->Folder() + u'/' + journal->RunName() + QStringLiteral(".jnl"),
                            crashed));
    station->Stop(false);
    station.reset();

    Start();
    ASSERT_TRUE(station->Recovery().Pending());
    const RaceJournal::CrashedRun* run = station->Recovery().Current();
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->unsaved.size(), 2u);
    EXPECT_EQ(run->unsaved[1].StartNumber, 22);
    station->Recovery().Restore();
    EXPECT_EQ(station->Race().Book().TextAt(kLogSheet, 2, 2), QStringLiteral("22"));
    EXPECT_FALSE(station->Recovery().Pending());
}

TEST_F(StationTest, APortThatIsMissingAtStartIsLoggedAndTakenWhenItComes) {
    Store("Com Port", 5);
    Start();
    EXPECT_EQ(opened->count(), 0);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_TRUE(Log().contains(QStringLiteral("This program could not open")));
    EXPECT_TRUE(station->Links().Reconnect()->Active());

    Pty pty;
    ASSERT_TRUE(pty.LinkAs(Ports() + QStringLiteral("/com5")));
    ASSERT_TRUE(WaitUntil([&] { return station->Links().Serial()->ok(); }, 10000));
    pty.Write(Line(7, 3, "11:00:00.0000"));
    ASSERT_TRUE(WaitUntil([&] { return station->Race().ReceivedCount() == 1; }));
    EXPECT_TRUE(Log().contains(QStringLiteral("Serial link back at")));
}

TEST_F(StationTest, SendsAPairingRowsTimesAndSaysWhatCannotGo) {
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    Store("Com Port", -1);
    Store("Auto Broadcast", 0);
    TRegTools().WriteString(SettingsKey, QStringLiteral("Manual IP"),
                            QStringLiteral("127.000.000.001"));
    Start();
    Workbook& book = station->Race().Book();
    book.SetTextAt(kPairingSheet, 3, 2, QStringLiteral("12:30:12.3456"));    // channel 1
    book.SetTextAt(kPairingSheet, 3, 4, QStringLiteral("123:00:00.00001"));  // not a time
    book.SetTextAt(kPairingSheet, 3, 5, QStringLiteral("note"));             // skipped
    book.SetTextAt(kPairingSheet, 3, 12, QStringLiteral("42"));
    QSignalSpy wrong(station.get(), &Station::timeNotSendable);
    QSignalSpy notSent(station.get(), &Station::datagramNotSent);

    station->SendPairingRow(3, 12, receiver.localPort());
    ASSERT_TRUE(WaitUntil([&] { return receiver.hasPendingDatagrams(); }));
    EXPECT_EQ(QString::fromUtf8(receiver.receiveDatagram().data()),
              QStringLiteral(" 0042 C1  12:30:12.3456 00"));
    EXPECT_FALSE(receiver.hasPendingDatagrams());
    ASSERT_EQ(wrong.count(), 1);
    EXPECT_EQ(wrong.at(0).at(0).toString(), QStringLiteral("123:00:00.00001"));
    EXPECT_EQ(notSent.count(), 0);

    // A row without a start number sends nothing; after close nothing goes, and it says so.
    station->SendPairingRow(4, 12, receiver.localPort());
    EXPECT_EQ(wrong.count(), 1);
    station->Stop(false);
    station->SendPairingRow(3, 12, receiver.localPort());
    EXPECT_EQ(notSent.count(), 1);
}

TEST_F(StationTest, ExportsBothSheetsAsCsvAndRaisesWhenItCannot) {
    Store("Com Port", -1);
    Start();
    Workbook& book = station->Race().Book();
    book.SetTextAt(kLogSheet, 1, 2, QStringLiteral("12"));
    book.SetTextAt(kPairingSheet, 2, 3, QStringLiteral("10:00:00.0001"));
    const QString name = env.Root() + QStringLiteral("/race.csv");
    const QStringList files = station->CsvFiles(name);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0], name);
    EXPECT_EQ(station->ExportCsv(name), files);
    auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_TRUE(read(files[0]).contains(QStringLiteral("12"))) << read(files[0]).toStdString();
    EXPECT_TRUE(read(files[1]).contains(QStringLiteral("10:00:00.0001")));
    EXPECT_TRUE(Log().contains(QStringLiteral("Exported ") + files[0]));
    EXPECT_THROW((void)station->ExportCsv(env.Root() + QStringLiteral("/no/such/folder/x.csv")),
                 std::exception);
}

}  // namespace
}  // namespace harvel
