// The shared race's database client against a real PostgreSQL server: the test command
// runs this suite inside a throw-away cluster (pg_virtualenv), whose PG* variables say
// where it is and who may enter.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <QTimeZone>

#include "device/Impulse.h"
#include "race/ImpulsePlacement.h"
#include "share/ShareDatabase.h"
#include "tools/Separators.h"

namespace harvel {
namespace {

const QString kStationPassword = QStringLiteral("finish-line-7Qz");

// The administrator's side: plain libpq as the cluster's superuser.
class Admin {
public:
    Admin() : m_conn(PQconnectdb("")) {}
    ~Admin() { PQfinish(m_conn); }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;
    [[nodiscard]] bool Ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    void Run(const char* sql) {
        PGresult* result = PQexec(m_conn, sql);
        EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK ||
                    PQresultStatus(result) == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(m_conn);
        PQclear(result);
    }
    [[nodiscard]] QString Value(const char* sql) {
        PGresult* result = PQexec(m_conn, sql);
        QString value;
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
            value = QString::fromUtf8(PQgetvalue(result, 0, 0));
        } else {
            ADD_FAILURE() << sql << ": " << PQerrorMessage(m_conn);
        }
        PQclear(result);
        return value;
    }

private:
    PGconn* m_conn;
};

SharedImpulse Shared(const QString& run, qint64 seq, int number, int channel, int time) {
    Impulse impulse{' ', number, channel, 'M', time,
                    "\xa7" + std::to_string(number) + "  line\r"};
    return MakeSharedImpulse(QStringLiteral("finish"), run, seq,
                             QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0, 250),
                                       QTimeZone::utc()),
                             impulse);
}

class ShareDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(admin.Ok()) << "run inside pg_virtualenv";
        admin.Run("DROP SCHEMA IF EXISTS harvel CASCADE");
        admin.Run("DROP ROLE IF EXISTS station");
        admin.Run(QStringLiteral("CREATE ROLE station LOGIN PASSWORD '%1'")
                      .arg(kStationPassword)
                      .toUtf8()
                      .constData());
    }
    static QString AsStation(const QString& password = kStationPassword) {
        return QStringLiteral("user=station password=%1 dbname=%2")
            .arg(password, qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")));
    }

    Admin admin;
    ShareDatabase db;
};

TEST_F(ShareDatabaseTest, TheSchemaIsMadeOnceAndARoleThatMayOnlyReadAndInsertUsesIt) {
    // A station role without the right to create: told why, nothing made.
    ASSERT_EQ(db.Connect(AsStation()), QString());
    const QString refused = db.EnsureSchema();
    EXPECT_TRUE(refused.contains(QStringLiteral("permission denied"))) << refused.toStdString();

    // The owner makes it (twice is once); the administrator grants what a station needs.
    ShareDatabase owner;
    ASSERT_EQ(owner.Connect(QString()), QString());
    EXPECT_TRUE(owner.ServerVersion().startsWith(QStringLiteral("PostgreSQL")));
    ASSERT_EQ(owner.EnsureSchema(), QString());
    ASSERT_EQ(owner.EnsureSchema(), QString());
    admin.Run("GRANT USAGE ON SCHEMA harvel TO station;"
              "GRANT SELECT, INSERT ON harvel.impulses TO station;"
              "GRANT SELECT, INSERT, UPDATE ON harvel.stations TO station;"
              "GRANT SELECT ON harvel.times TO station");

    EXPECT_EQ(db.EnsureSchema(), QString());
    QString error;
    EXPECT_EQ(db.Send({Shared(QStringLiteral("run-1"), 1, 42, 1, 360000000)}, &error), 1)
        << error.toStdString();
    EXPECT_EQ(db.NoteStation(QStringLiteral("finish"), QStringLiteral("COM1"), 1), QString());
    EXPECT_EQ(admin.Value("SELECT count(*) FROM harvel.impulses"), QStringLiteral("1"));
}

TEST_F(ShareDatabaseTest, AnImpulseIsKeptOnceHoweverOftenItIsSent) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    const std::vector<SharedImpulse> first{Shared(QStringLiteral("run-1"), 1, 7, 1, 1000),
                                           Shared(QStringLiteral("run-1"), 2, 8, 2, 2000),
                                           Shared(QStringLiteral("run-2"), 1, 9, 1, 3000)};
    QString error;
    ASSERT_EQ(db.Send(first, &error), 3) << error.toStdString();
    // The same again, with one new: only the new one is added.
    std::vector<SharedImpulse> again = first;
    again.push_back(Shared(QStringLiteral("run-2"), 2, 10, 3, 4000));
    EXPECT_EQ(db.Send(again, &error), 1) << error.toStdString();
    EXPECT_EQ(db.Send(again, &error), 0);
    EXPECT_EQ(admin.Value("SELECT count(*) FROM harvel.impulses"), QStringLiteral("4"));

    // Every field as it was sent; the line's bytes whole (an 8-bit byte, the CR).
    EXPECT_EQ(admin.Value("SELECT concat_ws('|', station, run, seq, number, channel, info, mode,"
                          " device_time, to_char(received_at AT TIME ZONE 'UTC',"
                          " 'YYYY-MM-DD HH24:MI:SS.MS')) FROM harvel.impulses"
                          " WHERE run = 'run-1' AND seq = 2"),
              QStringLiteral("finish|run-1|2|8|2| |M|2000|2026-12-15 10:00:00.250"));
    EXPECT_EQ(admin.Value("SELECT encode(line, 'hex') FROM harvel.impulses"
                          " WHERE run = 'run-1' AND seq = 2"),
              QString::fromLatin1(QByteArray("\xa7" "8  line\r").toHex()));

    EXPECT_EQ(db.Send(std::vector<SharedImpulse>(ShareDatabase::kMostRows + 1,
                                                 Shared(QStringLiteral("run-3"), 1, 1, 1, 1)),
                      &error),
              -1);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ShareDatabaseTest, TheTimesViewShowsEachTimeAsTheTableDoes) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    const int times[] = {0,          5,          123456,     9999,       600000,
                         610000,     35999999,   36000000,   453123456,  863999999,
                         900000000,  -610000,    -5};
    std::vector<SharedImpulse> batch;
    for (const int time : times) {
        batch.push_back(Shared(QStringLiteral("times"), static_cast<qint64>(batch.size()) + 1,
                               static_cast<int>(batch.size()) + 1, 1, time));
    }
    QString error;
    ASSERT_EQ(db.Send(batch, &error), static_cast<long long>(batch.size())) << error.toStdString();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const QByteArray sql =
            QStringLiteral("SELECT time_text FROM harvel.times WHERE run = 'times' AND seq = %1")
                .arg(i + 1)
                .toUtf8();
        EXPECT_EQ(admin.Value(sql.constData()),
                  TableTimeText(times[i], 4, Separators{':', '.'}))
            << times[i];
    }
}

TEST_F(ShareDatabaseTest, AStationIsOneRowThatSaysItsLatest) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    EXPECT_EQ(db.NoteStation(QStringLiteral("start"), QStringLiteral("COM1"), 10), QString());
    EXPECT_EQ(db.NoteStation(QStringLiteral("start"), QStringLiteral("USB"), 12), QString());
    EXPECT_EQ(admin.Value("SELECT concat_ws('|', count(*), max(link), max(impulses))"
                          " FROM harvel.stations"),
              QStringLiteral("1|USB|12"));
}

TEST_F(ShareDatabaseTest, AFailedConnectionSaysWhyAndNeverThePassword) {
    const struct {
        const char* what;
        QString connection;
        const char* words;
    } cases[] = {
        {"a wrong password", AsStation(QStringLiteral("wrong-Secret-55")), "password"},
        {"nobody listening",
         QStringLiteral("host=127.0.0.1 port=1 connect_timeout=2 password=Secret-66"),
         "127.0.0.1"},
        {"a string libpq cannot use", QStringLiteral("password=Secret-77 port=notaport"),
         "port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString why = db.Connect(c.connection);
        EXPECT_FALSE(db.Connected());
        EXPECT_TRUE(why.contains(QLatin1String(c.words))) << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("Secret"))) << why.toStdString();
        QString error;
        EXPECT_EQ(db.Send({Shared(QStringLiteral("r"), 1, 1, 1, 1)}, &error), -1);
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
}  // namespace harvel
