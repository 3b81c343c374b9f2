// Backup lines through the serial assemblers, cut into chunks of 1 to 64 bytes.
// A 115200-baud line (8N1, 11520 bytes/s) carries at most ~384 lines of 30 bytes a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BackupStream.h"
#include "device/SerialInputAssembler.h"
#include "device/UsbLineParser.h"

namespace {

// Each iteration's handler counts the impulses it gets, and a count other than this marks the run
// with an error.
constexpr int kLines = 1000000;

// Fixed seed 42, so every run cuts the stream at the same places. Sizes of 1 to 64 are drawn until
// their sum reaches the total, so the last chunk can reach past the end: for a 100-byte stream, 60
// and 50 sum to 110.
std::vector<std::size_t> MakeChunkSizes(std::size_t total) {
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> size(1, 64);
    std::vector<std::size_t> sizes;
    for (std::size_t used = 0; used < total;) {
        sizes.push_back(size(random));
        used += sizes.back();
    }
    return sizes;
}

void BM_BackupLinesThroughAssemblers(benchmark::State& state) {
    const std::string stream = harvel::bench::BackupStream(kLines, 137);
    const std::vector<std::size_t> sizes = MakeChunkSizes(stream.size());
    long long received = 0;
    for (auto _ : state) {
        // A fresh assembler for each iteration, so no half line is carried from one pass into the
        // next.
        harvel::SerialInputAssembler input;
        int count = 0;
        input.BackupLines().SetHandler([&](const harvel::Impulse& impulse) {
            benchmark::DoNotOptimize(impulse.Time);
            ++count;
        });
        std::size_t pos = 0;
        for (const std::size_t size : sizes) {
            // The sizes stop as soon as they cover the stream, and substr clamps the last chunk to
            // what is left.
            if (pos >= stream.size())
                break;
            input.Feed(std::string_view(stream).substr(pos, size));
            pos += size;
        }
        if (count != kLines) {
            state.SkipWithError("lines lost");
        }
        received += count;
    }
    state.SetItemsProcessed(received);
    // With kIsRate the value is divided by the measured seconds, giving how many times faster than
    // a 115200-baud line the assemblers run: 5,000,000 lines in 2 s is 5,000,000 / 384 / 2, about
    // 6510.
    state.counters["x_115200_baud"] =
        benchmark::Counter(static_cast<double>(received) / 384.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackupLinesThroughAssemblers)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_UsbParser(benchmark::State& state) {
    // Parsing one complete line alone, with no assembler or chunking around it.
    const std::string line = " 0042  1  10:15:30.1234   \r\n";
    for (auto _ : state) {
        auto impulse = harvel::ParseUsbText(line);
        benchmark::DoNotOptimize(impulse);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UsbParser);

}  // namespace
