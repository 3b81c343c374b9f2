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

// Password that SetUp gives the station role; AsStation uses it by default, and the failure test
// passes a different one to get a refusal.
const QString kStationPassword = QStringLiteral("finish-line-7Qz");

// The administrator's side: plain libpq as the cluster's superuser.
class Admin {
public:
    // An empty conninfo makes libpq take host, port, user and database from the PG* environment
    // variables, so this connects as the cluster's own superuser; Ok reports whether that worked.
    Admin() : m_conn(PQconnectdb("")) {}
    ~Admin() { PQfinish(m_conn); }
    // Copying is deleted because two copies would each PQfinish the same connection.
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;
    [[nodiscard]] bool Ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    // Runs a statement whose result the test does not read; any status but a command or row result
    // is recorded as a non-fatal gtest failure, with the SQL and the server's message, and the
    // test goes on.
    void Run(const char* sql) {
        PGresult* result = PQexec(m_conn, sql);
        // With several statements in one string, PQexec reports the status of the last one, so a
        // multi-statement setup is judged by its final statement.
        EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK ||
                    PQresultStatus(result) == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(m_conn);
        // Every PGresult must be cleared, whatever its status, or it stays allocated.
        PQclear(result);
    }
    // Returns the first column of the first row as libpq's text form; on an error or an empty
    // result it records a failure and returns an empty QString, so the caller's comparison fails
    // too.
    [[nodiscard]] QString Value(const char* sql) {
        PGresult* result = PQexec(m_conn, sql);
        QString value;
        // The row count is checked because PQgetvalue on a result with no rows would index past
        // its end.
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

// Builds an impulse for station "finish" with one fixed receipt time, so tests vary only run, seq,
// number, channel and device time; the line's text embeds the number, so stored bytes can be
// checked against it.
SharedImpulse Shared(const QString& run, qint64 seq, int number, int channel, int time) {
    Impulse impulse{' ', number, channel, 'M', time, "\xa7" + std::to_string(number) + "  line\r"};
    return MakeSharedImpulse(QStringLiteral("finish"), run, seq,
                             QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0, 250), QTimeZone::utc()),
                             impulse);
}

// Each test starts with the harvel schema dropped and the station role created afresh, so no test
// depends on another's leftovers; db starts unconnected and each test connects it itself.
class ShareDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside pg_virtualenv the empty conninfo finds no server, and the ASSERT stops the test
        // before it runs against nothing.
        ASSERT_TRUE(admin.Ok()) << "run inside pg_virtualenv";
        // The schema is dropped before the roles because DROP ROLE refuses a role that still holds
        // privileges on objects, and CASCADE takes the schema's tables, views and triggers with
        // it.
        admin.Run("DROP SCHEMA IF EXISTS harvel CASCADE");
        admin.Run("DROP ROLE IF EXISTS station");
        admin.Run("DROP ROLE IF EXISTS other");
        // arg splices the password into the SQL literally, so it must contain no single quote.
        admin.Run(QStringLiteral("CREATE ROLE station LOGIN PASSWORD '%1'")
                      .arg(kStationPassword)
                      .toUtf8()
                      .constData());
    }
    // Leaves out host and port so libpq still takes them from PGHOST and PGPORT; the database
    // falls back to postgres when PGDATABASE is unset.
    static QString AsStation(const QString& password = kStationPassword) {
        return QStringLiteral("user=station password=%1 dbname=%2")
            .arg(password, qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")));
    }

    Admin admin;
    ShareDatabase db;
};

TEST_F(ShareDatabaseTest, TheOfficeMakesTheSchemaAndAStationInTheGroupRoleUsesIt) {
    // A station role without the right to create: told what to do, nothing made, and the
    // connection stays (a refusal, not a lost link).
    ASSERT_EQ(db.Connect(AsStation()), QString());
    // A role that may not create the schema gets a message pointing to harvel.sql instead of a
    // half-made schema.
    const QString refused = db.EnsureSchema();
    EXPECT_TRUE(refused.contains(QStringLiteral("harvel.sql"))) << refused.toStdString();
    EXPECT_TRUE(db.Connected());
    // Connected and Refused together tell a refused statement apart from a lost link.
    EXPECT_TRUE(db.Refused());

    // The office makes it (twice is once) and puts the station in the group role.
    ShareDatabase owner;
    // The empty conninfo makes owner the environment's superuser, the only role here allowed to
    // create the schema.
    ASSERT_EQ(owner.Connect(QString()), QString());
    EXPECT_TRUE(owner.ServerVersion().startsWith(QStringLiteral("PostgreSQL")));
    ASSERT_EQ(owner.EnsureSchema(), QString());
    // A second call on an existing schema must also succeed, so EnsureSchema can run at every
    // start.
    ASSERT_EQ(owner.EnsureSchema(), QString());
    // harvel_station is not created in SetUp; it exists at this point only through the owner's
    // EnsureSchema.
    admin.Run("GRANT harvel_station TO station");

    // The same session that was refused now succeeds: the grant takes effect without reconnecting.
    EXPECT_EQ(db.EnsureSchema(), QString());
    // 36 is the length of a UUID written with hyphens.
    EXPECT_EQ(db.RaceId().size(), 36);
    EXPECT_EQ(db.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                             QStringLiteral("COM1"), 1),
              QString());
    QString error;
    EXPECT_EQ(db.Send({Shared(QStringLiteral("run-1"), 1, 42, 1, 360000000)}, &error), 1)
        << error.toStdString();
    EXPECT_EQ(admin.Value("SELECT count(*) FROM harvel.impulses"), QStringLiteral("1"));

    // Sending needs nothing the station does not write: the view may go.
    admin.Run("DROP VIEW harvel.times");
    ShareDatabase again;
    ASSERT_EQ(again.Connect(AsStation()), QString());
    EXPECT_EQ(again.EnsureSchema(), QString());
    EXPECT_EQ(again.Send({Shared(QStringLiteral("run-1"), 2, 43, 1, 360000001)}, &error), 1)
        << error.toStdString();
}

TEST_F(ShareDatabaseTest, AnEarlierVersionsSchemaIsBroughtUpToDateByItsOwner) {
    // Builds the earlier layout by hand: no role column, no stored count and no clock columns,
    // with one station row and one impulse already in it.
    admin.Run(
        "CREATE SCHEMA harvel;"
        "CREATE TABLE harvel.impulses (station text NOT NULL, run text NOT NULL, seq bigint"
        " NOT NULL, received_at timestamptz NOT NULL, info text NOT NULL, number integer"
        " NOT NULL, channel smallint NOT NULL, mode text NOT NULL, device_time integer"
        " NOT NULL, line bytea NOT NULL, PRIMARY KEY (station, run, seq));"
        "CREATE TABLE harvel.stations (station text PRIMARY KEY, last_seen timestamptz NOT"
        " NULL, link text NOT NULL DEFAULT '', impulses bigint NOT NULL DEFAULT 0);"
        "INSERT INTO harvel.stations VALUES ('finish', now(), 'COM1', 7);"
        "INSERT INTO harvel.impulses VALUES ('finish', 'run-0', 1, now(), ' ', 1, 1, 'M',"
        " 1, '\\x41')");
    ASSERT_EQ(db.Connect(QString()), QString());
    // The owner's EnsureSchema must add the new columns without losing rows; the new role column
    // is NULL for the existing station.
    ASSERT_EQ(db.EnsureSchema(), QString());
    // What the earlier version wrote stays; the row nobody claimed yet goes to the first.
    EXPECT_EQ(admin.Value("SELECT count(*) FROM harvel.impulses"), QStringLiteral("1"));
    // coalesce is needed because Value would turn a NULL into an empty string, indistinguishable
    // from an empty role name.
    EXPECT_EQ(admin.Value("SELECT coalesce(role::text, 'nobody') FROM harvel.stations"),
              QStringLiteral("nobody"));
    admin.Run("GRANT harvel_station TO station");
    ShareDatabase station;
    ASSERT_EQ(station.Connect(AsStation()), QString());
    // The first role to note an unclaimed name takes it: the role column becomes station and the
    // link is overwritten.
    EXPECT_EQ(station.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                                  QStringLiteral("USB"), 8),
              QString());
    EXPECT_EQ(admin.Value("SELECT role || '|' || link FROM harvel.stations"),
              QStringLiteral("station|USB"));
    // The earlier rows are counted once; the clocks wait for the station to measure them.
    EXPECT_EQ(admin.Value("SELECT concat_ws('|', stored, coalesce(device_offset_ms::text, "
                          "'null')) FROM harvel.stations"),
              QStringLiteral("1|null"));
}

TEST_F(ShareDatabaseTest, EachStationWritesOnlyUnderTheNameItsRoleHolds) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    // Both roles join the same group role, so their table rights are equal and only the stations
    // row's role column tells them apart.
    admin.Run(
        "DROP ROLE IF EXISTS other; CREATE ROLE other LOGIN PASSWORD 'other-pw-1';"
        "GRANT harvel_station TO station, other");
    ShareDatabase finish;
    ShareDatabase forger;
    ASSERT_EQ(finish.Connect(AsStation()), QString());
    ASSERT_EQ(
        forger.Connect(QStringLiteral("user=other password=other-pw-1 dbname=%1")
                           .arg(qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")))),
        QString());
    ASSERT_EQ(finish.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                                 QStringLiteral("COM1"), 1),
              QString());

    // Another role can neither take the name, nor write its row, nor send under it.
    const QString taken = forger.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-2"),
                                             QStringLiteral("USB"), 99);
    // NoteStation reports the refusal as text and keeps the connection usable.
    EXPECT_TRUE(taken.contains(QStringLiteral("belongs to another role"))) << taken.toStdString();
    EXPECT_TRUE(forger.Connected());
    QString error;
    // Send returns -1 when the statement fails; the server's row-level security policy rejects
    // rows under a name another role holds.
    EXPECT_EQ(forger.Send({Shared(QStringLiteral("run-1"), 1, 666, 1, 1)}, &error), -1);
    EXPECT_TRUE(error.contains(QStringLiteral("row-level security"))) << error.toStdString();
    // The row still shows finish's link and count (1), not the forger's USB and 99.
    EXPECT_EQ(admin.Value("SELECT link || '|' || impulses FROM harvel.stations"),
              QStringLiteral("COM1|1"));
    // The forger's failed send stored nothing, so the same run and seq is new for finish.
    EXPECT_EQ(finish.Send({Shared(QStringLiteral("run-1"), 1, 7, 1, 1)}, &error), 1)
        << error.toStdString();

    // The office gives the name to the other role; then only that one writes under it.
    admin.Run("UPDATE harvel.stations SET role = 'other' WHERE station = 'finish'");
    EXPECT_FALSE(finish
                     .NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                                  QStringLiteral("COM1"), 2)
                     .isEmpty());
    EXPECT_EQ(forger.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-2"),
                                 QStringLiteral("USB"), 3),
              QString());
}

TEST_F(ShareDatabaseTest, TwoInstallationsUnderOneNameAreSeen) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    // Starting at -1 makes an out-parameter that NoteStation never set fail the check.
    int others = -1;
    ASSERT_EQ(db.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                             QStringLiteral("COM1"), 200, &others),
              QString());
    EXPECT_EQ(others, 0);
    ASSERT_EQ(db.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-2"),
                             QStringLiteral("USB"), 200, &others),
              QString());
    // others counts the installations under the name other than the caller's: 0 for the first
    // laptop, 1 for the second.
    EXPECT_EQ(others, 1);
    std::vector<StationRow> rows;
    ASSERT_EQ(db.Stations(rows), QString());
    ASSERT_EQ(rows.size(), 1U);
    // Two laptops under one name stay one row, whose installations field counts both.
    EXPECT_EQ(rows[0].installations, 2);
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
    // Impulses whose station, run and seq are already held with the same content are skipped; the
    // return counts only rows added, so 1 here and 0 on the next resend.
    EXPECT_EQ(db.Send(again, &error), 1) << error.toStdString();
    EXPECT_EQ(db.Send(again, &error), 0);
    EXPECT_EQ(admin.Value("SELECT count(*) FROM harvel.impulses"), QStringLiteral("4"));

    // Every field as it was sent; the line's bytes whole (an 8-bit byte, the CR).
    EXPECT_EQ(admin.Value("SELECT concat_ws('|', station, run, seq, number, channel, info, mode,"
                          " device_time, to_char(received_at AT TIME ZONE 'UTC',"
                          " 'YYYY-MM-DD HH24:MI:SS.MS')) FROM harvel.impulses"
                          " WHERE run = 'run-1' AND seq = 2"),
              QStringLiteral("finish|run-1|2|8|2| |M|2000|2026-12-15 10:00:00.250"));
    // Comparing hex compares bytes exactly, with no text encoding applied to the high byte or the
    // CR.
    EXPECT_EQ(admin.Value("SELECT encode(line, 'hex') FROM harvel.impulses"
                          " WHERE run = 'run-1' AND seq = 2"),
              QString::fromLatin1(QByteArray("\xa7"
                                             "8  line\r")
                                      .toHex()));

    // One row past kMostRows makes Send refuse the whole batch with -1 and an error message.
    EXPECT_EQ(db.Send(std::vector<SharedImpulse>(ShareDatabase::kMostRows + 1,
                                                 Shared(QStringLiteral("run-3"), 1, 1, 1, 1)),
                      &error),
              -1);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ShareDatabaseTest, AnIdentityHeldWithOtherContentIsAClashKeptApart) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    // Another race's dump holds the station's next identity.
    admin.Run(
        "INSERT INTO harvel.impulses VALUES ('finish', 'run-1', 2, now(), ' ', 999, 9,"
        " 'M', 5, '\\x41')");
    // The row inserted above holds run-1 seq 2 with other content, so seq 2 clashes while seq 1 is
    // new.
    const std::vector<SharedImpulse> batch{Shared(QStringLiteral("run-1"), 1, 7, 1, 1000),
                                           Shared(QStringLiteral("run-1"), 2, 8, 2, 2000)};
    QString error;
    std::vector<ShareDatabase::Clash> clashes;
    // Only seq 1 counts as added; the clash is reported with its run and seq.
    EXPECT_EQ(db.Send(batch, &error, &clashes), 1) << error.toStdString();
    EXPECT_EQ(clashes, (std::vector<ShareDatabase::Clash>{{QStringLiteral("run-1"), 2}}));
    // The station's own impulse is in the database all the same, once.
    EXPECT_EQ(admin.Value("SELECT concat_ws('|', count(*), max(number), max(device_time))"
                          " FROM harvel.clashes"),
              QStringLiteral("1|8|2000"));
    clashes.clear();
    // Resending reports the clash again but adds no second clashes row.
    EXPECT_EQ(db.Send(batch, &error, &clashes), 0);
    EXPECT_EQ(clashes.size(), 1U);
    EXPECT_EQ(admin.Value("SELECT count(*) FROM harvel.clashes"), QStringLiteral("1"));
    // The same content again is no clash.
    clashes.clear();
    // Content identical to the held row is a plain duplicate, not a clash.
    EXPECT_EQ(db.Send({batch[0]}, &error, &clashes), 0);
    EXPECT_TRUE(clashes.empty());
}

TEST_F(ShareDatabaseTest, WhatTheDatabaseHoldsIsCountedAndItsGapsFound) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    std::vector<SharedImpulse> batch;
    // Seq 5, 6 and 9 are left out to make gaps.
    for (const qint64 seq : {1, 2, 3, 4, 7, 8, 10}) {
        batch.push_back(Shared(QStringLiteral("run-1"), seq, static_cast<int>(seq), 1, 1));
    }
    batch.push_back(Shared(QStringLiteral("run-2"), 1, 1, 1, 1));
    QString error;
    ASSERT_EQ(db.Send(batch, &error), 8) << error.toStdString();
    std::vector<qint64> counts;
    // Holds counts held rows per inclusive range: run-1 1..10 holds 7, run-2 1..5 holds 1, run-3
    // holds none.
    ASSERT_TRUE(db.Holds(QStringLiteral("finish"),
                         {{QStringLiteral("run-1"), 1, 10},
                          {QStringLiteral("run-2"), 1, 5},
                          {QStringLiteral("run-3"), 1, 5}},
                         counts, &error))
        << error.toStdString();
    EXPECT_EQ(counts, (std::vector<qint64>{7, 1, 0}));
    std::vector<SeqRange> present;
    // Present returns the held seqs inside 2..10 as maximal unbroken ranges; seq 1 is outside the
    // asked range and the gaps split the rest.
    ASSERT_TRUE(
        db.Present(QStringLiteral("finish"), {QStringLiteral("run-1"), 2, 10}, present, &error));
    EXPECT_EQ(present, (std::vector<SeqRange>{{QStringLiteral("run-1"), 2, 4},
                                              {QStringLiteral("run-1"), 7, 8},
                                              {QStringLiteral("run-1"), 10, 10}}));
    // counts held three values before, so an empty request must clear the vector, not append to
    // it.
    EXPECT_TRUE(db.Holds(QStringLiteral("finish"), {}, counts, &error));
    EXPECT_TRUE(counts.empty());
}

TEST_F(ShareDatabaseTest, ARefusedStatementKeepsTheConnection) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    admin.Run("GRANT harvel_station TO station");
    ShareDatabase station;
    ASSERT_EQ(station.Connect(AsStation()), QString());
    ASSERT_EQ(
        station.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"), QString(), 0),
        QString());
    // Revoking INSERT makes the next send fail on permissions while the connection stays up.
    admin.Run("REVOKE INSERT ON harvel.impulses FROM harvel_station");
    QString error;
    EXPECT_EQ(station.Send({Shared(QStringLiteral("run-1"), 1, 7, 1, 1)}, &error), -1);
    EXPECT_TRUE(error.contains(QStringLiteral("permission denied"))) << error.toStdString();
    EXPECT_TRUE(station.Connected());
    EXPECT_TRUE(station.Refused());
    admin.Run("GRANT INSERT ON harvel.impulses TO harvel_station");
    EXPECT_EQ(station.Send({Shared(QStringLiteral("run-1"), 1, 7, 1, 1)}, &error), 1)
        << error.toStdString();
    // Refused follows the latest statement: one successful send clears it.
    EXPECT_FALSE(station.Refused());
}

TEST_F(ShareDatabaseTest, TheTimesViewShowsEachTimeAsTheTableDoes) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    // The list mixes zero, small values, values near larger boundaries and negatives, so the
    // view's formatting is checked against the client's at each edge.
    const int times[] = {0,        5,         123456,    9999,      600000,  610000, 35999999,
                         36000000, 453123456, 863999999, 900000000, -610000, -5};
    std::vector<SharedImpulse> batch;
    for (const int time : times) {
        // seq is the index plus one, so each row can be looked up by seq below.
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
        // The view's text must equal TableTimeText with 4 digits and the ':' and '.' separators
        // for every time.
        EXPECT_EQ(admin.Value(sql.constData()), TableTimeText(times[i], 4, Separators{':', '.'}))
            << times[i];
    }
}

TEST_F(ShareDatabaseTest, AStationIsOneRowThatSaysItsLatest) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    const QString laptop = QStringLiteral("laptop-1");
    EXPECT_EQ(db.NoteStation(QStringLiteral("start"), laptop, QStringLiteral("COM1"), 10),
              QString());
    EXPECT_EQ(db.NoteStation(QStringLiteral("start"), laptop, QStringLiteral("USB"), 12),
              QString());
    // One station and laptop noted twice leaves one row holding the second call's link and count.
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
         QStringLiteral("host=127.0.0.1 port=1 connect_timeout=2 password=Secret-66"), "127.0.0.1"},
        {"a string libpq cannot use", QStringLiteral("password=Secret-77 port=notaport"), "port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Connect returns the reason as text, which must point to the cause and must not repeat
        // the password from the connection string.
        const QString why = db.Connect(c.connection);
        EXPECT_FALSE(db.Connected());
        EXPECT_TRUE(why.contains(QLatin1String(c.words))) << why.toStdString();
        EXPECT_FALSE(why.contains(QStringLiteral("Secret"))) << why.toStdString();
        QString error;
        // After a failed connect Send must fail with -1 and a message.
        EXPECT_EQ(db.Send({Shared(QStringLiteral("r"), 1, 1, 1, 1)}, &error), -1);
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(ShareDatabaseTest, EachStationsRowKeepsItsOwnCountWhichOnlyTheDatabaseWrites) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    admin.Run("GRANT harvel_station TO station");
    ShareDatabase station;
    ASSERT_EQ(station.Connect(AsStation()), QString());
    ASSERT_EQ(station.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                                  QStringLiteral("COM1"), 3),
              QString());
    QString error;
    const std::vector<SharedImpulse> three{Shared(QStringLiteral("run-1"), 1, 7, 1, 1000),
                                           Shared(QStringLiteral("run-1"), 2, 8, 1, 2000),
                                           Shared(QStringLiteral("run-2"), 1, 9, 1, 3000)};
    ASSERT_EQ(station.Send(three, &error), 3) << error.toStdString();
    ASSERT_EQ(station.Send(three, &error), 0) << error.toStdString();  // a resend adds none
    // Returns -1 unless exactly one station row exists, so a wrong row count shows up as a wrong
    // stored value.
    auto stored = [&] {
        std::vector<StationRow> rows;
        EXPECT_EQ(station.Stations(rows), QString());
        return rows.size() == 1 ? rows[0].rows : -1;
    };
    EXPECT_EQ(stored(), 3);

    // The office's own changes count too, and a station cannot forge the count.
    admin.Run("DELETE FROM harvel.impulses WHERE run = 'run-2'");
    // A delete made by the office lowers the count too, so the database itself keeps it.
    EXPECT_EQ(stored(), 2);
    // Plain libpq as the station role, to try the update that ShareDatabase never makes.
    PGconn* forger = PQconnectdb(AsStation().toUtf8().constData());
    PGresult* result = PQexec(forger, "UPDATE harvel.stations SET stored = 99");
    // The station role has no right to update stored, so the count cannot be forged.
    EXPECT_EQ(PQresultStatus(result), PGRES_FATAL_ERROR);
    EXPECT_NE(std::string(PQerrorMessage(forger)).find("permission denied"), std::string::npos)
        << PQerrorMessage(forger);
    PQclear(result);
    PQfinish(forger);
    EXPECT_EQ(stored(), 2);
    admin.Run("TRUNCATE harvel.impulses");
    // Row-level delete triggers do not fire on TRUNCATE in PostgreSQL, so reaching 0 needs the
    // schema to handle TRUNCATE separately.
    EXPECT_EQ(stored(), 0);
}

TEST_F(ShareDatabaseTest, AStationsClocksAgainstTheServersAreInItsRow) {
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    EXPECT_TRUE(db.HasClockColumns());
    // Eight samples give BestOffset several round trips to choose the shortest from.
    std::vector<ClockSample> samples(8);
    QString error;
    for (ClockSample& sample : samples) {
        ASSERT_TRUE(db.ReadServerClock(sample, &error)) << error.toStdString();
        // An answer time before the send time would make BestOffset reject that sample.
        EXPECT_LE(sample.sentUs, sample.answeredUs);
    }
    // One machine, one clock: the server read it within the round trip, so the offset is
    // no more than the error the measurement states.
    const std::optional<ClockOffset> offset = BestOffset(samples);
    ASSERT_TRUE(offset);
    // Client and server share one clock here, so any measured offset must lie within the stated
    // error.
    EXPECT_LE(std::abs(offset->computerMinusServerUs), offset->errorUs);

    // Device offset, computer offset and error in milliseconds, matching the row fields checked
    // below.
    const StationClocks measured{-3000, 2, 5};
    ASSERT_EQ(db.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                             QStringLiteral("COM1"), 4, nullptr, &measured),
              QString());
    ASSERT_EQ(db.NoteStation(QStringLiteral("start"), QStringLiteral("laptop-2"),
                             QStringLiteral("USB"), 0),
              QString());
    std::vector<StationRow> rows;
    ASSERT_EQ(db.Stations(rows), QString());
    ASSERT_EQ(rows.size(), 2U);
    // The test relies on Stations returning finish before start.
    EXPECT_EQ(rows[0].station, QStringLiteral("finish"));
    EXPECT_EQ(rows[0].deviceOffsetMs, -3000);
    EXPECT_EQ(rows[0].computerOffsetMs, 2);
    EXPECT_EQ(rows[0].offsetErrorMs, 5);
    // A station that measured nothing gets NULL, so an unmeasured clock is never shown as 0.
    EXPECT_EQ(rows[1].deviceOffsetMs, std::nullopt);  // not measured: NULL, not 0
    EXPECT_EQ(admin.Value("SELECT count(*) FROM harvel.stations WHERE device_offset_ms IS NULL"),
              QStringLiteral("1"));
}

TEST_F(ShareDatabaseTest, AnEarlierSchemaWithoutClocksStillTakesAStationsImpulses) {
    // The office ran an earlier harvel.sql; this station's role may not change it.
    ASSERT_EQ(db.Connect(QString()), QString());
    ASSERT_EQ(db.EnsureSchema(), QString());
    // Returns the schema to the earlier layout: no count triggers, no clock or stored columns, and
    // the direct INSERT and UPDATE rights that layout gave stations.
    admin.Run(
        "DROP TRIGGER impulses_stored ON harvel.impulses;"
        "DROP TRIGGER impulses_gone ON harvel.impulses;"
        "DROP TRIGGER impulses_truncated ON harvel.impulses;"
        "ALTER TABLE harvel.stations DROP COLUMN stored, DROP COLUMN device_offset_ms,"
        " DROP COLUMN computer_offset_ms, DROP COLUMN offset_error_ms;"
        "GRANT INSERT, UPDATE ON harvel.stations TO harvel_station;"
        "GRANT harvel_station TO station");
    ShareDatabase station;
    ASSERT_EQ(station.Connect(AsStation()), QString());
    ASSERT_EQ(station.EnsureSchema(), QString());
    // With the columns gone, NoteStation must still succeed and leave the clocks out instead of
    // failing.
    EXPECT_FALSE(station.HasClockColumns());
    const StationClocks measured{-3000, 2, 5};
    ASSERT_EQ(station.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                                  QStringLiteral("COM1"), 1, nullptr, &measured),
              QString());
    QString error;
    ASSERT_EQ(station.Send({Shared(QStringLiteral("run-1"), 1, 7, 1, 1000)}, &error), 1)
        << error.toStdString();
    std::vector<StationRow> rows;
    ASSERT_EQ(station.Stations(rows), QString());
    ASSERT_EQ(rows.size(), 1U);
    // Stations reports no device offset when the column is missing.
    EXPECT_EQ(rows[0].deviceOffsetMs, std::nullopt);

    // The office runs harvel.sql: the rows so far are counted, the clocks come.
    ShareDatabase owner;
    ASSERT_EQ(owner.Connect(QString()), QString());
    // The owner's rerun restores the columns and triggers and counts the rows already held.
    ASSERT_EQ(owner.EnsureSchema(), QString());
    EXPECT_TRUE(owner.HasClockColumns());
    ShareDatabase later;
    // A fresh station connection, whose EnsureSchema now finds the clock columns.
    ASSERT_EQ(later.Connect(AsStation()), QString());
    ASSERT_EQ(later.EnsureSchema(), QString());
    ASSERT_EQ(later.NoteStation(QStringLiteral("finish"), QStringLiteral("laptop-1"),
                                QStringLiteral("COM1"), 1, nullptr, &measured),
              QString());
    ASSERT_EQ(later.Stations(rows), QString());
    ASSERT_EQ(rows.size(), 1U);
    // The impulse sent while the triggers were gone is counted by the owner's rebuild, and the
    // clocks are written now that their columns exist.
    EXPECT_EQ(rows[0].rows, 1);
    EXPECT_EQ(rows[0].deviceOffsetMs, -3000);
}

}  // namespace
}  // namespace harvel
