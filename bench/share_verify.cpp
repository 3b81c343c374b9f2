// What the station's check of the database costs the server: one station's run of
// 100,000 impulses (and as many of other stations') in harvel.impulses, then the check
// as the sender makes it (Holds over the kept ranges), and the search for the pieces a
// restore lost (Present). Says the median round trip of each, and the server's plan for
// one range with the rows and pages it read.
// Run inside a throw-away cluster:
//   pg_virtualenv build/release/bench/share_verify [--impulses 100000] [--checks 50]
#include <libpq-fe.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Median.h"
#include "share/ShareDatabase.h"

using namespace harvel;

using harvel::bench::Median;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"impulses", "impulses of the station's run", "n", "100000"},
                       {"checks", "checks to time", "n", "50"}});
    parser.process(app);
    const long long impulses = parser.value("impulses").toLongLong();
    const int checks = parser.value("checks").toInt();

    ShareDatabase db;
    if (!db.Connect(QString()).isEmpty() || !db.EnsureSchema().isEmpty()) {
        std::fprintf(stderr, "no database: run inside pg_virtualenv\n");
        return 1;
    }
    PGconn* admin = PQconnectdb("");
    const QByteArray fill =
        QStringLiteral(
            "TRUNCATE harvel.impulses; INSERT INTO harvel.impulses SELECT st, 'run-1', s, now(), "
            "' ', s % 1000, s % 10, 'M', s, '\\x41' FROM generate_series(1, %1) s, "
            "unnest(ARRAY['finish', 'start']) st; VACUUM ANALYZE harvel.impulses")
            .arg(impulses)
            .toUtf8();
    for (const QByteArray& statement : fill.split(';')) {
        PQclear(PQexec(admin, statement.constData()));
    }
    const std::vector<SeqRange> kept{{QStringLiteral("run-1"), 1, impulses}};
    std::vector<qint64> counts;
    QString error;
    std::vector<double> times;
    for (int check = 0; check < checks; ++check) {
        QElapsedTimer clock;
        clock.start();
        if (!db.Holds(QStringLiteral("finish"), kept, counts, &error) || counts[0] != impulses) {
            std::fprintf(stderr, "check failed: %s\n", qPrintable(error));
            return 1;
        }
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("check (Holds) of %lld impulses: median %.2f ms a round trip over %d checks\n",
                impulses, Median(times), checks);
    // How the server reads one range: its plan with what it touched.
    PGresult* plan = PQexec(
        admin,
        "EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, SUMMARY ON) SELECT count(*) FROM "
        "harvel.impulses i WHERE i.station = 'finish' AND i.run = 'run-1' AND i.seq BETWEEN 1 "
        "AND 100000000");
    for (int row = 0; row < PQntuples(plan); ++row) {
        std::printf("  %s\n", PQgetvalue(plan, row, 0));
    }
    PQclear(plan);

    // A restore lost the last 100: the pieces the database still holds.
    PQclear(PQexec(admin, QStringLiteral("DELETE FROM harvel.impulses WHERE station = 'finish' AND "
                                         "seq > %1")
                              .arg(impulses - 100)
                              .toUtf8()
                              .constData()));
    times.clear();
    std::vector<SeqRange> present;
    for (int check = 0; check < checks; ++check) {
        QElapsedTimer clock;
        clock.start();
        if (!db.Present(QStringLiteral("finish"), kept[0], present, &error) ||
            present.size() != 1) {
            std::fprintf(stderr, "present failed: %s\n", qPrintable(error));
            return 1;
        }
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("the pieces held (Present) after 100 were lost: median %.2f ms\n", Median(times));
    PQfinish(admin);
    return 0;
}
