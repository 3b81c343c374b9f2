// Stations at the line rate into one PostgreSQL server on this machine: each station a
// journal fed at the rate and a sender over it, as the program runs them. Says how far
// the database is behind (the oldest unsent impulse's age, sampled twice a second) and
// the CPU the senders' threads spend, per station.
// Run inside a throw-away cluster:
//   pg_virtualenv build/release/bench/share_stations [--stations 10] [--rate 384]
//                                                    [--seconds 30]
#include <dirent.h>
#include <libpq-fe.h>

#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Median.h"
#include "device/Impulse.h"
#include "race/JournalOutbox.h"
#include "race/RaceJournal.h"
#include "share/ShareDatabase.h"
#include "share/ShareSender.h"

using namespace harvel;

using harvel::bench::Median;

namespace {

// CPU seconds (user, system) of this process's threads other than the main one.
std::pair<double, double> OtherThreadsCpu() {
    // Clock ticks a second, the unit of the per-thread times in stat.
    const long ticks = sysconf(_SC_CLK_TCK);
    const pid_t self = getpid();
    double user = 0;
    double system = 0;
    // One entry for each thread. The main thread's id equals the process id, so it is skipped
    // below, along with "." and "..", whose atoi is 0.
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        const int tid = atoi(entry->d_name);
        if (tid <= 0 || tid == self) {
            continue;
        }
        std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The thread's name in parentheses may hold spaces, so fields are read from after the last
        // ')'; close + 2 skips ") ".
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long values[15] = {};
        // After the ')' the first field is the state, field 3 of stat, so indices 11 and 12 are
        // fields 14 and 15: user and system time in ticks.
        for (int i = 0; i < 13 && fields >> field; ++i) {
            if (i >= 11) {
                values[i] = std::stol(field);
            }
        }
        user += static_cast<double>(values[11]) / static_cast<double>(ticks);
        system += static_cast<double>(values[12]) / static_cast<double>(ticks);
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return {user, system};
}

// One number the server answers; -1 when it does not.
double Ask(PGconn* conn, const char* sql) {
    // -1 on a failed query, a row count other than one, or a null value. The result is cleared in
    // every case.
    PGresult* result = PQexec(conn, sql);
    const double value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                                 PQgetisnull(result, 0, 0) == 0
                             ? std::atof(PQgetvalue(result, 0, 0))
                             : -1;
    PQclear(result);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"stations", "Stations.", "n", "10"},
                       {"rate", "Impulses a second at each.", "n", "384"},
                       {"seconds", "Measured span.", "s", "30"}});
    parser.process(app);
    const int stations = parser.value("stations").toInt();
    const int rate = parser.value("rate").toInt();
    const double seconds = parser.value("seconds").toDouble();

    QTemporaryDir dir;
    std::vector<std::unique_ptr<RaceJournal>> journals;
    std::vector<std::unique_ptr<ShareSender>> senders;
    for (int i = 0; i < stations; ++i) {
        const QString folder = dir.path() + QStringLiteral("/s%1/journal").arg(i);
        const QString name = QStringLiteral("bench-%1").arg(i);
        auto journal = std::make_unique<RaceJournal>(folder);
        // Sharing is switched on before Open.
        journal->KeepForSharing(true);
        journal->Open();
        auto sender = std::make_unique<ShareSender>(ShareSender::Settings{QString(), name, name},
                                                    std::make_unique<JournalOutbox>(folder, name));
        RaceJournal* own = journal.get();
        // Confirmations name a run; only those for this journal's current run reach it.
        QObject::connect(sender.get(), &ShareSender::confirmed,
                         [own](const QString& run, qint64 line) {
                             if (run == own->RunName()) {
                                 own->Confirmed(line);
                             }
                         });
        sender->Start();
        journals.push_back(std::move(journal));
        senders.push_back(std::move(sender));
    }
    // Wait for every sender's first connection before the clock starts.
    QElapsedTimer clock;
    clock.start();
    // Waits at most 20 s; after that the measurement starts even if some senders are not
    // connected.
    while (clock.elapsed() < 20000 &&
           !std::all_of(senders.begin(), senders.end(),
                        [](const auto& s) { return s->Status().connected; })) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    long long added = 0;
    double owed = 0;
    int number = 0;
    QElapsedTimer feed;
    feed.start();
    qint64 lastFeed = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const qint64 now = feed.elapsed();
        // Fractions are carried between ticks. At 384 a second a 5 ms tick owes 1.92: one impulse,
        // 0.92 left; the next tick has 2.84, two impulses, 0.84 left.
        owed += static_cast<double>(now - lastFeed) * rate / 1000.0;
        lastFeed = now;
        while (owed >= 1) {
            owed -= 1;
            ++number;
            const Impulse impulse{' ', number % 10000,          number % 10,
                                  'M', 360000000 + number * 26, "a bench line\r"};
            // The same impulse goes to every journal, so added counts impulses per station.
            for (auto& journal : journals) {
                journal->AddImpulse(impulse);
            }
            ++added;
        }
    });
    feeder.start(5);

    // How far the database is behind: the age of each station's newest row by the
    // server's clock (through the primary key, newest run and number first), the worst.
    PGconn* probe = PQconnectdb("");
    const char* const kBehind =
        "SELECT max(extract(epoch FROM now() - (SELECT received_at FROM harvel.impulses i "
        "WHERE i.station = s.station ORDER BY station DESC, run DESC, seq DESC LIMIT 1))) "
        "FROM harvel.stations s WHERE s.station LIKE 'bench-%'";
    std::vector<double> behind;
    const auto cpu0 = OtherThreadsCpu();
    QElapsedTimer span;
    span.start();
    qint64 nextSample = 500;
    while (span.elapsed() < static_cast<qint64>(seconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (span.elapsed() >= nextSample) {
            nextSample += 500;
            const double worst = Ask(probe, kBehind);
            // Samples from the first 5 s and failed answers (-1) are dropped.
            if (worst >= 0 && span.elapsed() > 5000) {  // the stations' rows are there
                behind.push_back(worst);
            }
        }
    }
    // Read before the feed stops, so the CPU covers only the measured span.
    const auto cpu1 = OtherThreadsCpu();
    const double user = cpu1.first - cpu0.first;
    const double system = cpu1.second - cpu0.second;
    const double cpu = user + system;
    const double measured = static_cast<double>(span.elapsed()) / 1000.0;
    feeder.stop();
    for (auto& journal : journals) {
        journal->Sync();
    }
    // Everything arrives: the senders finish the rest.
    clock.restart();
    // Every station got every impulse: 30 s at 384 a second is 11,520 each, 115,200 rows for 10
    // stations.
    const double wanted = static_cast<double>(added) * stations;
    double sent = 0;
    // Polls for up to 30 s, running the event loop between counts so the senders keep sending.
    while (sent < wanted && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        sent = Ask(probe, "SELECT count(*) FROM harvel.impulses WHERE station LIKE 'bench-%'");
    }
    // Exact equality, so extra rows count as a failure too, just as missing ones do.
    const bool all = sent == wanted;
    const double drained = static_cast<double>(clock.elapsed()) / 1000.0;
    PQfinish(probe);
    const double worstBehind = behind.empty() ? 0 : *std::max_element(behind.begin(), behind.end());
    std::printf(
        "%d stations at %d impulses/s for %.0f s: %lld impulses each, %.0f rows in the "
        "database (%s)\n",
        stations, rate, measured, added, sent, all ? "every one, once" : "NOT all");
    std::printf(
        "behind (the newest row's age by the server's clock, worst station, every 0.5 s): "
        "median %.2f s, worst %.2f s; the rest in %.2f s after the feed stopped\n",
        Median(behind), worstBehind, drained);
    // CPU seconds over measured seconds, as a percentage of one core.
    std::printf(
        "senders' CPU: %.2f %% of a core in all, %.3f %% per station (user %.3f, "
        "system %.3f)\n",
        100 * cpu / measured, 100 * cpu / measured / stations, 100 * user / measured / stations,
        100 * system / measured / stations);
    for (auto& sender : senders) {
        sender->Stop();
    }
    // The exit status fails unless every row arrived.
    return all ? 0 : 1;
}
