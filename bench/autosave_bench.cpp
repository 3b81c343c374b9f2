// What one autosave of a long race costs: a table of ROWS impulses (65,000 by default: the
// log sheet all but full), then SAVES times 10 new impulses and one save; then as often 10
// more and the table written whole, as saves wrote it before they kept their encoding. CPU time of
// the whole process (the saving thread included) and wall time of each save; medians and ranges,
// and the memory the last save keeps for the next.
//   autosave_bench [ROWS [SAVES]]
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "device/Impulse.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "tools/ZelLog.h"
#include "workbook/Biff8Stream.h"
#include "workbook/BiffSink.h"
#include "workbook/KeptWorkbook.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace {

// CPU time of the process so far, its threads together, in ms.
double CpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// User and system time of the process so far, in ms: counted in the kernel's ticks, so
// only their sums over many saves tell.
std::pair<double, double> UserSystemMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3,
            usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3};
}

harvel::Impulse ImpulseNumber(int n) {
    const int time = 360000000 + 26 * n;
    return harvel::Impulse{' ',   n % 10000,
                           n % 4, ' ',
                           time,  " " + std::to_string(n % 10000) + " 1 10:00:00.0000 00\r"};
}

void Report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s: median %.1f ms (range %.1f-%.1f)\n", what, values[values.size() / 2],
                values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", (dir.path() + QStringLiteral("/state")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::stoi(argv[1]) : 65000;
    const int saves = argc > 2 ? std::stoi(argv[2]) : 5;

    harvel::ZelLog log;
    harvel::RaceTable race(log);
    harvel::TableFile file(race, log, [&dir] { return dir.path(); });
    race.BeginStartUp();
    race.SetUpSheets(QStringLiteral("DayTime"), QStringLiteral("LastDetection"));
    race.WriteColumnHeaders();
    race.EndStartUp();
    int n = 0;
    while (n < rows) {
        race.Take(ImpulseNumber(++n));
    }
    const QString path = dir.path() + QStringLiteral("/race.xls");
    QString reason;
    const double first = CpuMs();
    if (!file.SaveTo(path, &reason)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(reason));
        return 1;
    }
    std::printf(
        "%d impulses: log sheet %d rows, pairing sheet %d rows; the first save "
        "(everything encoded): %.1f ms CPU\n",
        rows, race.Book().LastRow(2), race.Book().LastRow(1), CpuMs() - first);
    std::vector<double> cpu;
    std::vector<double> wall;
    const auto start = UserSystemMs();
    for (int run = 0; run < saves; ++run) {
        for (int i = 0; i < 10; ++i) {
            race.Take(ImpulseNumber(++n));
        }
        const double before = CpuMs();
        QElapsedTimer timer;
        timer.start();
        if (!file.SaveTo(path, &reason)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(reason));
            return 1;
        }
        wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(CpuMs() - before);
    }
    const auto end = UserSystemMs();
    Report("one autosave after 10 impulses, CPU", cpu);
    std::printf("  user / system over the saves and their impulses: %.0f / %.0f ms\n",
                end.first - start.first, end.second - start.second);
    Report("one autosave after 10 impulses, wall", wall);
    std::printf("kept for the next save: %.1f MiB\n",
                static_cast<double>(file.KeptForNextSave()) / (1 << 20));

    // The same table written as every save wrote it before: encoded whole from its snapshot.
    std::vector<double> whole;
    for (int run = 0; run < saves; ++run) {
        for (int i = 0; i < 10; ++i) {
            race.Take(ImpulseNumber(++n));
        }
        const double before = CpuMs();
        harvel::WriteXls(race.Book().Snapshot(), dir.path() + QStringLiteral("/whole.xls"));
        whole.push_back(CpuMs() - before);
    }
    Report("the same table written whole after 10 impulses, CPU", whole);

    // Encoding alone, nothing written: the whole table into an empty kept workbook (the
    // first save after a table is opened), and laid out afresh as a whole save lays it.
    const harvel::WorkbookData snapshot = race.Book().Snapshot();
    std::vector<double> kept;
    std::vector<double> fresh;
    for (int run = 0; run < 5; ++run) {
        double before = CpuMs();
        {
            harvel::KeptWorkbook encoding;
            encoding.Update(snapshot);
        }
        kept.push_back(CpuMs() - before);
        before = CpuMs();
        harvel::BiffSink sink([](const char*, std::size_t) {});
        harvel::Biff8Stream(snapshot).Write(sink);
        fresh.push_back(CpuMs() - before);
    }
    Report("the whole table encoded into an empty kept workbook, CPU", kept);
    Report("the whole table laid out and encoded afresh, CPU", fresh);
    return 0;
}
