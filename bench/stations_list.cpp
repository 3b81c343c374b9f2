// What one refresh of Options › Stations costs the server: harvel.impulses holding 100,000
// rows of two stations, the list read as the watch reads it (each row with its own count),
// against the earlier list that counted each station's rows at every refresh. Says the
// median round trip of each (a local socket: the server's time and a few microseconds)
// and the server's own execution time for both.
// Run inside a throw-away cluster:
//   pg_virtualenv build/release/bench/stations_list [--impulses 100000] [--reads 50]
#include <libpq-fe.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Median.h"
#include "device/Impulse.h"
#include "share/ShareDatabase.h"
#include "share/SharedImpulse.h"

using namespace harvel;

using harvel::bench::Median;

namespace {

// The earlier list: the same rows, each station's impulses counted.
const char* const kCountingList =
    "SELECT s.station, s.link, s.last_seen, s.impulses, "
    "(SELECT count(*) FROM harvel.impulses c WHERE c.station = s.station), "
    "i.received_at, i.number, i.channel, i.device_time, "
    "extract(epoch FROM now() - s.last_seen), "
    "(SELECT greatest(count(*), 1) FROM harvel.installations n WHERE n.station = "
    "s.station AND n.last_seen > now() - interval '10 minutes') "
    "FROM harvel.stations s LEFT JOIN LATERAL (SELECT received_at, number, channel, "
    "device_time FROM harvel.impulses x WHERE x.station = s.station "
    "ORDER BY x.station DESC, x.run DESC, x.seq DESC LIMIT 1) i ON true ORDER BY s.station";

// The server's execution time of `sql`, from its plan (ms).
double ServerTime(PGconn* admin, const QByteArray& sql) {
    // EXPLAIN ANALYZE runs the statement itself. With TIMING OFF and SUMMARY ON, only the
    // summary's "Execution Time:" row gives the number.
    PGresult* plan =
        PQexec(admin, ("EXPLAIN (ANALYZE, TIMING OFF, SUMMARY ON) " + sql).constData());
    // Stays -1 when no row starts with the label, as when the statement fails and the plan has no
    // rows.
    double ms = -1;
    for (int row = 0; row < PQntuples(plan); ++row) {
        const QByteArray line = PQgetvalue(plan, row, 0);
        if (line.startsWith("Execution Time:")) {
            // The label is 15 characters long and the first word after it is the time: "Execution
            // Time: 0.412 ms" gives 0.412.
            ms = line.mid(15).trimmed().split(' ').value(0).toDouble();
        }
    }
    PQclear(plan);
    return ms;
}

}  // namespace

// Times, in order: the list read as the program reads it against kCountingList at each refresh,
// then the server's own time for both, then a batch send with the count's trigger on and off.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"impulses", "rows in harvel.impulses", "n", "100000"},
                       {"reads", "refreshes to time", "n", "50"}});
    parser.process(app);
    const long long impulses = parser.value("impulses").toLongLong();
    const int reads = parser.value("reads").toInt();

    ShareDatabase db;
    if (!db.Connect(QString()).isEmpty() || !db.EnsureSchema().isEmpty()) {
        std::fprintf(stderr, "no database: run inside pg_virtualenv\n");
        return 1;
    }
    // Both stations must be in harvel.stations before the reads, which expect exactly two rows.
    for (const char* station : {"finish", "start"}) {
        (void)db.NoteStation(QString::fromLatin1(station), QStringLiteral("laptop"),
                             QStringLiteral("COM1"), impulses / 2);
    }
    PGconn* admin = PQconnectdb("");
    // Each of the two stations gets impulses / 2 rows, so the table holds impulses rows: 100000
    // gives 50000 each.
    const QByteArray fill =
        QStringLiteral(
            "TRUNCATE harvel.impulses; INSERT INTO harvel.impulses SELECT st, 'run-1', s, now(), "
            "' ', s % 1000, s % 10, 'M', s, '\\x41' FROM generate_series(1, %1) s, "
            "unnest(ARRAY['finish', 'start']) st; VACUUM ANALYZE harvel.impulses")
            .arg(impulses / 2)
            .toUtf8();
    // Sent one statement at a time because PostgreSQL runs several statements of one PQexec in a
    // single transaction, where VACUUM is refused. Splitting on ';' works only while no literal
    // contains one.
    for (const QByteArray& statement : fill.split(';')) {
        PQclear(PQexec(admin, statement.constData()));
    }
    std::vector<StationRow> rows;
    std::vector<double> list;
    std::vector<double> counting;
    for (int read = 0; read < reads; ++read) {
        QElapsedTimer clock;
        clock.start();
        // The first row's count must equal impulses / 2, the number each station was given. A
        // wrong or empty list ends the run before its time is kept.
        if (!db.Stations(rows).isEmpty() || rows.size() != 2 || rows[0].rows != impulses / 2) {
            std::fprintf(stderr, "the list is wrong\n");
            return 1;
        }
        list.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        // The same clock then times the counting statement alone, right after the list, so both
        // see the table in the same state.
        clock.restart();
        PQclear(PQexec(admin, kCountingList));
        counting.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%lld rows in harvel.impulses, %d refreshes each:\n", impulses, reads);
    std::printf("  the list (each row keeps its count): median %.3f ms a round trip\n",
                Median(list));
    std::printf("  the earlier list (count(*) per station): median %.3f ms a round trip\n",
                Median(counting));
    std::vector<double> server;
    std::vector<double> serverCounting;
    // The server times use this shorter statement for the list: each station's stored count and
    // its latest impulse, found by the lateral LIMIT 1 along (station, run, seq) descending.
    const QByteArray keeps =
        "SELECT s.station, s.stored, i.number FROM harvel.stations s LEFT JOIN LATERAL "
        "(SELECT number FROM harvel.impulses x WHERE x.station = s.station ORDER BY x.station "
        "DESC, x.run DESC, x.seq DESC LIMIT 1) i ON true ORDER BY s.station";
    for (int read = 0; read < 11; ++read) {
        server.push_back(ServerTime(admin, keeps));
        serverCounting.push_back(ServerTime(admin, kCountingList));
    }
    std::printf(
        "  server's execution time: %.3f ms (rows' own count) against %.3f ms "
        "(counting), medians of 11 plans\n",
        Median(server), Median(serverCounting));

    // What keeping the count costs each batch a station sends: 1,000 rows, with the
    // count's trigger and without it.
    auto batches = [&](const QString& run) {
        std::vector<double> times;
        // Sequence numbers run batch * 1000 + n, so batches never overlap: batch 0 holds 1 to 1000
        // and batch 39 holds 39001 to 40000.
        for (int batch = 0; batch < 40; ++batch) {
            std::vector<SharedImpulse> rows;
            for (int n = 1; n <= 1000; ++n) {
                rows.push_back(
                    MakeSharedImpulse(QStringLiteral("finish"), run, batch * 1000 + n,
                                      QDateTime::currentDateTimeUtc(),
                                      Impulse{' ', n, 1, ' ', n, "0001  1  10:00:00.0000   \r"}));
            }
            // Only Send is timed; building the rows stays outside the clock. A short send is
            // reported, but its time is still kept.
            QElapsedTimer clock;
            clock.start();
            QString error;
            if (db.Send(rows, &error) != 1000) {
                std::fprintf(stderr, "send failed: %s\n", qPrintable(error));
            }
            times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        return Median(times);
    };
    // Each pass uses its own run name, so the second pass's sequence numbers never meet the
    // first's.
    const double counted = batches(QStringLiteral("run-counted"));
    // With impulses_stored disabled, the rows go in without the count's upkeep; the trigger is
    // enabled again right after the pass.
    PQclear(PQexec(admin, "ALTER TABLE harvel.impulses DISABLE TRIGGER impulses_stored"));
    const double uncounted = batches(QStringLiteral("run-uncounted"));
    PQclear(PQexec(admin, "ALTER TABLE harvel.impulses ENABLE TRIGGER impulses_stored"));
    std::printf(
        "  a batch of 1,000 impulses sent: median %.2f ms with the count kept, %.2f ms "
        "without, over 40 batches\n",
        counted, uncounted);
    PQfinish(admin);
    return 0;
}
