// The sender and the stations watch on their threads against a real PostgreSQL server
// (the test command runs the suite inside pg_virtualenv): the journal's impulses reach
// the database once, a server that answers nothing is given up at the deadline and
// never holds a stop, and the stations list follows the database's notices.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include <libpq-fe.h>

#include "device/Impulse.h"
#include "race/JournalOutbox.h"
#include "race/RaceJournal.h"
#include "share/ShareDatabase.h"
#include "share/ShareSender.h"
#include "share/StationsWatch.h"
#include "station/StationsBoard.h"

namespace harvel {
namespace {

Impulse I(int number) {
    return Impulse{' ', number, number % 10, 'M', 360000000 + number, "line\r"};
}

// Runs the event loop until `done` holds or `ms` pass.
template <typename Predicate>
bool WaitUntil(Predicate done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The office's side: one statement as the cluster's superuser; its first value.
QString Office(const QString& sql) {
    PGconn* conn = PQconnectdb("");
    PGresult* result = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql.toStdString() << ": " << PQerrorMessage(conn);
    const QString value = status == PGRES_TUPLES_OK && PQntuples(result) > 0
                              ? QString::fromUtf8(PQgetvalue(result, 0, 0))
                              : QString();
    PQclear(result);
    PQfinish(conn);
    return value;
}

long long Rows(const char* station) {
    ShareDatabase db;
    std::vector<StationRow> rows;
    if (!db.Connect(QString()).isEmpty() || !db.Stations(rows).isEmpty()) {
        return -1;
    }
    for (const StationRow& row : rows) {
        if (row.station == QLatin1String(station)) {
            return row.rows;
        }
    }
    return 0;
}

// A server that takes the connection and never says a word.
class SilentServer {
public:
    SilentServer() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    [[nodiscard]] int Port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// The connect deadline follows the connection's connect_timeout, for each host it names;
// without one it is long enough for TLS and SCRAM over a slow link. A server that lets
// the connection in and never answers shows it.
TEST(ShareConnect, TheDeadlineFollowsTheConnectionsTimeout) {
    const SilentServer silent;
    const QString at = QStringLiteral("host=127.0.0.1 port=%1 sslmode=disable").arg(silent.Port());
    const QString twice =
        QStringLiteral("host=127.0.0.1,127.0.0.1 port=%1,%1 sslmode=disable").arg(silent.Port());
    const struct {
        QString connection;
        qint64 seconds;
    } cases[] = {
        {at + QStringLiteral(" connect_timeout=3"), 3},
        {at + QStringLiteral(" connect_timeout=1"), 2},  // libpq's least
        {twice + QStringLiteral(" connect_timeout=2"), 4},
        {at, ShareDatabase::kConnectTime.count() / 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection.toStdString());
        ShareDatabase db;
        EXPECT_EQ(db.Connect(c.connection),
                  QStringLiteral("the server did not answer within %1 s").arg(c.seconds));
    }
}

class ShareSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShareDatabase db;
        ASSERT_EQ(db.Connect(QString()), QString()) << "run inside pg_virtualenv";
        ASSERT_EQ(db.EnsureSchema(), QString());
        ASSERT_GE(db.Send({}), 0);
    }
    [[nodiscard]] QString Folder() const { return dir.path() + QStringLiteral("/journal"); }
    std::unique_ptr<ShareSender> Sender(const QString& connection, const QString& station) {
        return std::make_unique<ShareSender>(
            ShareSender::Settings{connection, station, QStringLiteral("installation-1")},
            std::make_unique<JournalOutbox>(Folder(), station));
    }

    QTemporaryDir dir;
};

TEST_F(ShareSenderTest, TheJournalsImpulsesReachTheDatabaseOnceAndTheJournalHearsOfIt) {
    RaceJournal journal(Folder());
    journal.KeepForSharing(true);
    ASSERT_TRUE(journal.Open());
    for (int n = 1; n <= 2500; ++n) {
        journal.AddImpulse(I(n));
    }
    journal.Sync();
    auto sender = Sender(QString(), QStringLiteral("sender-once"));
    long long confirmed = 0;
    QObject::connect(sender.get(), &ShareSender::confirmed, [&](const QString& run, qint64 line) {
        if (run == journal.RunName()) {
            confirmed = line;
        }
    });
    sender->SetStationNote({QStringLiteral("COM1"), 2500, std::nullopt, 0});
    sender->Start();
    ASSERT_TRUE(WaitUntil([&] { return confirmed == 2500; }, 20000)) << confirmed;
    ASSERT_TRUE(WaitUntil(
        [&] { return sender->Status().connected && sender->Status().waiting == 0; }, 5000));
    EXPECT_EQ(sender->Status().sent, 2500);
    EXPECT_EQ(Rows("sender-once"), 2500);
    // A second sender over the same journal (the program started again) adds nothing.
    sender->Stop();
    auto again = Sender(QString(), QStringLiteral("sender-once"));
    for (int n = 2501; n <= 2510; ++n) {
        journal.AddImpulse(I(n));
    }
    journal.Sync();
    again->Start();
    ASSERT_TRUE(WaitUntil([&] { return again->Status().sent == 10; }, 20000))
        << again->Status().sent;
    EXPECT_EQ(Rows("sender-once"), 2510);
}

// The office restores a dump taken before the last 100 impulses, then points the station
// at a new, empty database: each time the connection is new, the station asks what the
// database holds of its runs and sends again what it lost, from the runs it keeps.
TEST_F(ShareSenderTest, WhatADatabaseLostIsSentAgainFromTheKeptRuns) {
    RaceJournal journal(Folder());
    journal.KeepForSharing(true);
    ASSERT_TRUE(journal.Open());
    for (int n = 1; n <= 300; ++n) {
        journal.AddImpulse(I(n));
    }
    journal.Sync();
    auto sender = Sender(QString(), QStringLiteral("sender-heal"));
    QStringList news;
    QObject::connect(sender.get(), &ShareSender::news, [&](const QString& line) { news << line; });
    sender->Start();
    auto allSent = [&] {
        const ShareStatus& status = sender->Status();
        return status.connected && status.verified && status.waiting == 0 && status.missing == 0;
    };
    ASSERT_TRUE(WaitUntil(allSent, 20000));
    ASSERT_EQ(Rows("sender-heal"), 300);

    const struct {
        const char* what;
        const char* fault;
        long long left;
    } faults[] = {
        {"a dump restored from 100 impulses earlier",
         "DELETE FROM harvel.impulses WHERE station = 'sender-heal' AND seq > 200", 200},
        {"a hole in the middle",
         "DELETE FROM harvel.impulses WHERE station = 'sender-heal' "
         "AND seq BETWEEN 50 AND 59",
         290},
        {"a new, empty database", "DROP SCHEMA harvel CASCADE", 0},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.what);
        news.clear();
        Office(QString::fromLatin1(c.fault));
        EXPECT_EQ(std::max(0LL, Rows("sender-heal")), c.left);
        // The office's restore ends the stations' sessions.
        Office(
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                           "WHERE application_name = 'harvel'"));
        ASSERT_TRUE(WaitUntil([&] { return Rows("sender-heal") == 300; }, 20000))
            << Rows("sender-heal");
        ASSERT_TRUE(WaitUntil(allSent, 10000));
        EXPECT_EQ(Office(QStringLiteral("SELECT count(DISTINCT seq) || '|' || min(seq) || '|' || "
                                        "max(seq) FROM harvel.impulses WHERE station = "
                                        "'sender-heal'")),
                  QStringLiteral("300|1|300"));
        // The database is read directly, the sender's news comes through the event loop:
        // it may still be on its way when the rows are back.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return news.join(u'\n').contains(
                    QStringLiteral("lacks %1 impulses").arg(300 - c.left));
            },
            10000))
            << news.join(u'\n').toStdString();
    }
    EXPECT_TRUE(WaitUntil([&] { return sender->Status().healed == 100 + 10 + 300; }, 10000))
        << sender->Status().healed;
}

// A statement the server refuses (no right to insert, a lock held longer than the
// session's timeout) keeps the one connection and is tried again after a growing pause;
// the panel's "refused since" stays where the trouble began.
TEST_F(ShareSenderTest, ARefusalKeepsOneConnectionAndTriesAgainLater) {
    Office(QStringLiteral("DROP ROLE IF EXISTS refused_station"));
    Office(
        QStringLiteral("CREATE ROLE refused_station LOGIN PASSWORD 'refused-pw-3' "
                       "IN ROLE harvel_station"));
    RaceJournal journal(Folder());
    journal.KeepForSharing(true);
    ASSERT_TRUE(journal.Open());
    journal.AddImpulse(I(1));
    journal.Sync();
    auto sender = Sender(QStringLiteral("user=refused_station password=refused-pw-3"),
                         QStringLiteral("sender-refused"));
    sender->Start();
    ASSERT_TRUE(WaitUntil([&] { return Rows("sender-refused") == 1; }, 20000));
    auto sessions = [] {
        return Office(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = "
                                     "'refused_station'"))
            .toInt();
    };
    const struct {
        const char* what;
        const char* fault;
        const char* mend;
        const char* words;
    } faults[] = {
        {"no right to insert", "REVOKE INSERT ON harvel.impulses FROM harvel_station",
         "GRANT INSERT ON harvel.impulses TO harvel_station", "permission denied"},
        {"a read-only database",
         "ALTER ROLE refused_station SET default_transaction_read_only "
         "= on; SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
         "WHERE usename = 'refused_station'",
         "ALTER ROLE refused_station RESET default_transaction_read_only", "read-only"},
    };
    int n = 1;
    for (const auto& c : faults) {
        SCOPED_TRACE(c.what);
        Office(QString::fromLatin1(c.fault));
        journal.AddImpulse(I(++n));
        journal.Sync();
        ASSERT_TRUE(WaitUntil([&] { return sender->Status().refusedSince.isValid(); }, 15000));
        const QDateTime since = sender->Status().refusedSince;
        EXPECT_TRUE(sender->Status().reason.contains(QLatin1String(c.words)))
            << sender->Status().reason.toStdString();
        QThread::msleep(4000);
        QCoreApplication::processEvents();
        // One session: a read-only one is replaced at each try, so for a moment there may be
        // none, never two.
        EXPECT_TRUE(WaitUntil([&] { return sessions() == 1; }, 3000)) << sessions();
        EXPECT_TRUE(sender->Status().connected);
        EXPECT_EQ(sender->Status().refusedSince, since);
        Office(QString::fromLatin1(c.mend));
        ASSERT_TRUE(WaitUntil([&] { return Rows("sender-refused") == n; }, 40000));
        ASSERT_TRUE(WaitUntil([&] { return !sender->Status().refusedSince.isValid(); }, 5000));
    }

    // A lock held for 8 s: the server ends the waiting statement itself; one session.
    PGconn* locker = PQconnectdb("");
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE harvel.impulses"));
    journal.AddImpulse(I(++n));
    journal.Sync();
    int most = 0;
    for (int second = 0; second < 8; ++second) {
        QThread::msleep(1000);
        QCoreApplication::processEvents();
        most = std::max(most, sessions());
    }
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(sender->Status().refusedSince.isValid());
    EXPECT_TRUE(sender->Status().reason.contains(QStringLiteral("statement timeout")))
        << sender->Status().reason.toStdString();
    PQclear(PQexec(locker, "COMMIT"));
    PQfinish(locker);
    ASSERT_TRUE(WaitUntil([&] { return Rows("sender-refused") == n; }, 40000));
}

TEST_F(ShareSenderTest, AServerThatAnswersNothingIsGivenUpAndNeverHoldsAStop) {
    RaceJournal journal(Folder());
    journal.KeepForSharing(true);
    ASSERT_TRUE(journal.Open());
    for (int n = 1; n <= 5; ++n) {
        journal.AddImpulse(I(n));
    }
    journal.Sync();
    const SilentServer silent;
    auto sender =
        Sender(QStringLiteral("host=127.0.0.1 port=%1 connect_timeout=3").arg(silent.Port()),
               QStringLiteral("sender-silent"));
    QSignalSpy lost(sender.get(), &ShareSender::lost);
    QElapsedTimer clock;
    clock.start();
    sender->Start();
    ASSERT_TRUE(lost.wait(3000 + 3000));
    EXPECT_LT(clock.elapsed(), 3000 + 2000);
    EXPECT_TRUE(lost.at(0).at(0).toString().contains(QStringLiteral("did not answer")))
        << lost.at(0).at(0).toString().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return sender->Status().waiting == 5; }, 3000));
    EXPECT_TRUE(sender->Status().unreachableSince.isValid());
    // Stopped while it waits for the silent server again: at once.
    QThread::msleep(1500);
    clock.restart();
    sender->Stop();
    EXPECT_LT(clock.elapsed(), 500);
    // What waited is sent by the next sender, to a server that answers.
    auto next = Sender(QString(), QStringLiteral("sender-silent"));
    next->Start();
    ASSERT_TRUE(WaitUntil([&] { return next->Status().sent == 5; }, 20000));
    EXPECT_EQ(Rows("sender-silent"), 5);
}

TEST_F(ShareSenderTest, TheStationsListFollowsTheDatabasesNotices) {
    StationsWatch watch{QString()};
    std::vector<StationRow> shown;
    QObject::connect(&watch, &StationsWatch::stationsRead,
                     [&](const std::vector<StationRow>& rows) { shown = rows; });
    watch.Start();
    auto has = [&](const char* station, qint64 rows) {
        for (const StationRow& row : shown) {
            if (row.station == QLatin1String(station) && row.rows == rows) {
                return true;
            }
        }
        return false;
    };
    ShareDatabase db;
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.NoteStation(QStringLiteral("watched"), QStringLiteral("installation-1"),
                             QStringLiteral("COM3"), 0),
              QString());
    ASSERT_TRUE(WaitUntil([&] { return has("watched", 0); }, 8000));
    // A new impulse: told by the notice, well before the list's own 5 s round.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(db.Send({MakeSharedImpulse(QStringLiteral("watched"), QStringLiteral("run-1"), 1,
                                         QDateTime::currentDateTimeUtc(), I(42))}),
              1);
    ASSERT_TRUE(WaitUntil([&] { return has("watched", 1); }, 8000));
    EXPECT_LT(clock.elapsed(), 3000);
    for (const StationRow& row : shown) {
        if (row.station == QLatin1String("watched")) {
            EXPECT_EQ(row.link, QStringLiteral("COM3"));
            EXPECT_EQ(row.lastNumber, 42);
            EXPECT_EQ(row.lastChannel, 2);
            EXPECT_TRUE(row.lastReceivedAt.isValid());
            EXPECT_LT(row.secondsSinceSeen, 30);
        }
    }
}

TEST_F(ShareSenderTest, TheStationsRowSaysItsDevicesClockAgainstTheServers) {
    RaceJournal journal(Folder());
    journal.KeepForSharing(true);
    ASSERT_TRUE(journal.Open());
    auto sender = Sender(QString(), QStringLiteral("sender-clock"));
    QStringList news;
    QObject::connect(sender.get(), &ShareSender::news, [&](const QString& line) { news << line; });
    // Before the device's first impulse: the computer's clock only.
    sender->SetStationNote({QStringLiteral("COM1"), 0, std::nullopt, 4});
    sender->Start();
    const QString row = QStringLiteral(
        "SELECT concat_ws('|', coalesce(device_offset_ms::text, 'null'), computer_offset_ms, "
        "offset_error_ms) FROM harvel.stations WHERE station = 'sender-clock'");
    ASSERT_TRUE(WaitUntil([&] { return Office(row).count(u'|') == 2; }, 10000))
        << Office(row).toStdString();
    EXPECT_TRUE(Office(row).startsWith(QStringLiteral("null|")));

    // The device 3 s behind this computer, whose clock is the server's (one machine).
    sender->SetStationNote({QStringLiteral("COM1"), 1, -3000.0, 4});
    ASSERT_TRUE(WaitUntil([&] { return !Office(row).startsWith(QStringLiteral("null")); }, 10000));
    const QStringList values = Office(row).split(u'|');
    ASSERT_EQ(values.size(), 3);
    const int error = values[2].toInt();
    EXPECT_GE(error, 5);  // the device's 4 ms and at least 1 of the round trip
    EXPECT_LE(std::abs(values[0].toInt() + 3000), error);
    EXPECT_LE(std::abs(values[1].toInt()), error);
    EXPECT_TRUE(news.filter(QStringLiteral("this computer's clock is")).size() == 1)
        << news.join(u'\n').toStdString();
    sender->Stop();
}

TEST_F(ShareSenderTest, TheStationsBoardReadsTheStationsWhileSomebodyLooks) {
    ShareDatabase db;
    ASSERT_EQ(db.Connect(QString()), QString());
    const StationClocks clocks{-3000, 0, 4};
    ASSERT_EQ(db.NoteStation(QStringLiteral("board-finish"), QStringLiteral("installation-1"),
                             QStringLiteral("COM2"), 0, nullptr, &clocks),
              QString());
    StationsBoard board;
    auto shows = [&] {
        for (const StationsBoard::Line& line : board.Lines(std::chrono::steady_clock::now())) {
            if (line.station == QLatin1String("board-finish")) {
                return line.clock == QLatin1String("device 3.0 s behind");
            }
        }
        return false;
    };
    board.Watch(true);  // sharing not set up: nobody is asked
    EXPECT_FALSE(board.Watching());
    board.SetSharing(true, QString());
    EXPECT_FALSE(board.Watching());
    board.Watch(true);
    ASSERT_TRUE(board.Watching());
    ASSERT_TRUE(WaitUntil(shows, 8000));
    board.Watch(false);
    EXPECT_FALSE(board.Watching());
    // Another connection: what the last one read is not shown as its.
    board.SetSharing(true, QStringLiteral("dbname=another"));
    EXPECT_TRUE(board.Lines(std::chrono::steady_clock::now()).empty());
}

TEST(ShareConnection, APasswordIsNeverStoredAndABadStringSaysWhy) {
    const struct {
        const char* connection;
        const char* words;  // "" : may be stored
    } cases[] = {
        {"host=office dbname=race user=finish sslmode=verify-full", ""},
        {"service=race", ""},
        {"", ""},
        {"host=office password=Secret-1", "~/.pgpass"},
        {"postgresql://finish:Secret-2@office/race", "~/.pgpass"},
        {"host='office", "quote"},
    };
    for (const auto& c : cases) {
        const QString why = ConnectionProblem(QString::fromUtf8(c.connection));
        EXPECT_EQ(why.isEmpty(), c.words[0] == '\0') << c.connection << ": " << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String(c.words))) << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("Secret"))) << why.toStdString();
    }
}

}  // namespace
}  // namespace harvel
