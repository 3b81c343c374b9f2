// What the journal costs at start-up and on the disk: the scan of the runs that did not
// close, with an empty run and with a race of 1,000,000 unsaved impulses, and the size of
// one run's file after a day at the line rate with autosave.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "device/Impulse.h"
#include "race/RaceJournal.h"

namespace {

harvel::Impulse ImpulseNumber(int n) {
    return harvel::Impulse{
        ' ', n % 10000,          n % 10,
        ' ', 360000000 + 26 * n, " " + std::to_string(n % 10000) + " 1 10:00:00.0000 00"};
}

// A run of `impulses` unsaved impulses left in `folder` as a kill leaves it.
void LeaveCrashedRun(const QString& folder, int impulses) {
    auto run = std::make_unique<harvel::RaceJournal>(folder);
    run->Open();
    for (int n = 1; n <= impulses; ++n) {
        run->AddImpulse(ImpulseNumber(n));
    }
    run->Sync();
    const QString path = run->FileName();
    QFile::copy(path, path + QStringLiteral(".kept"));
    run.reset();  // a run that closes removes its file: it comes back in its place
    QFile::rename(path + QStringLiteral(".kept"), path);
}

void BM_ScanAtStartUp(benchmark::State& state) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state/journal"));
    const int impulses = static_cast<int>(state.range(0));
    LeaveCrashedRun(folder, impulses);
    std::size_t offered = 0;
    for (auto _ : state) {
        harvel::RaceJournal next(folder);
        const auto runs = next.CrashedRuns();
        offered = runs.empty() ? 0 : runs.front().unsaved.size();
        benchmark::DoNotOptimize(offered);
    }
    state.counters["offered"] = static_cast<double>(offered);
}
BENCHMARK(BM_ScanAtStartUp)
    ->Arg(0)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A day at 115200 baud (384 impulses a second for 24 hours) saved every five seconds: the
// run's file at the end of it.
void BM_DayAtTheLineRate(benchmark::State& state) {
    constexpr long long kPerSecond = 384;
    constexpr long long kDay = 24LL * 3600 * kPerSecond;
    constexpr long long kEveryFiveSeconds = 5 * kPerSecond;
    double bytes = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        harvel::RaceJournal run(dir.filePath(QStringLiteral("state/journal")));
        run.Open();
        for (long long n = 1; n <= kDay; ++n) {
            run.AddImpulse(ImpulseNumber(static_cast<int>(n % 1000000)));
            if (n % kEveryFiveSeconds == 0) {
                run.AddCheckpoint({harvel::TableCheckpoint::Kind::Saved, n, true,
                                   QStringLiteral("/race.xls"), harvel::TableState{}});
            }
        }
        run.Sync();
        bytes = static_cast<double>(QFileInfo(run.FileName()).size());
    }
    state.counters["journal_bytes"] = bytes;
    state.counters["impulses"] = static_cast<double>(kDay);
}
BENCHMARK(BM_DayAtTheLineRate)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
