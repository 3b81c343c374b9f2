// Writing and reading a full table: a log sheet of 65536 rows x 5 columns and a pairing
// sheet of 65536 rows x 10 columns of table texts. bench/xls_python_compare.py does the
// same with python3-xlwt and python3-xlrd for comparison. Where libfreexl is installed,
// its bare reading of the same file is measured too, as a yardstick.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "FullTable.h"
#include "workbook/BiffReader.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

#ifdef HARVEL_BENCH_FREEXL
#include <freexl.h>
#endif

namespace {

using harvel::bench::FullTable;

void BM_WriteFullTable(benchmark::State& state) {
    const harvel::WorkbookData data = FullTable();
    QTemporaryDir dir;
    for (auto _ : state) {
        harvel::WriteXls(data, dir.filePath(QStringLiteral("full.xls")));
    }
}
BENCHMARK(BM_WriteFullTable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// What an autosave and an Open do on the user-interface thread around the file work: the
// table taken as plain data, and a read table put in place.
void BM_SnapshotFullTable(benchmark::State& state) {
    harvel::Workbook book;
    book.Replace(FullTable());
    for (auto _ : state) {
        auto data = book.Snapshot();
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_SnapshotFullTable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// An autosave of a full table that a race goes on filling: the cells of the last save are
// kept and only the rows changed since are taken again. The second case is a save that
// comes while the last one is still being written and holds its cells: they are copied.
void BM_SnapshotFullTableAgain(benchmark::State& state) {
    const bool held = state.range(0) != 0;
    harvel::Workbook book;
    book.Replace(FullTable());
    harvel::WorkbookData last = book.Snapshot();
    int row = harvel::Workbook::kMaxRow - 1000;
    for (auto _ : state) {
        state.PauseTiming();
        if (!held) {
            last = {};
        }
        for (int i = 0; i < 20; ++i, ++row) {  // a few seconds of a race
            book.SetTextAt(2, row, 1, QStringLiteral("12:00:00.0000"));
        }
        state.ResumeTiming();
        auto data = book.Snapshot();
        benchmark::DoNotOptimize(data);
        state.PauseTiming();
        last = std::move(data);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SnapshotFullTableAgain)
    ->ArgName("whileHeld")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ReplaceFullTable(benchmark::State& state) {
    const harvel::WorkbookData data = FullTable();
    harvel::Workbook book;
    for (auto _ : state) {
        book.Replace(data);
    }
}
BENCHMARK(BM_ReplaceFullTable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

const QString& FullTableFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("full.xls"));
        harvel::WriteXls(FullTable(), file);
        return file;
    }();
    return path;
}

// What the program does: the helper process reads, the program decodes its answer.
void BM_ReadFullTable(benchmark::State& state) {
    const QString& path = FullTableFile();
    for (auto _ : state) {
        auto data = harvel::ReadXls(path);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_ReadFullTable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The reading alone: container and records to cell texts, in this process.
void BM_ReadFullTableInProcess(benchmark::State& state) {
    const QString& path = FullTableFile();
    for (auto _ : state) {
        auto data = harvel::DecodeBiff(harvel::WorkbookStream(path));
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_ReadFullTableInProcess)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

#ifdef HARVEL_BENCH_FREEXL
// libfreexl visiting every cell of the same file, converting nothing.
void BM_ReadFullTableLibfreexl(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(FullTableFile());
    for (auto _ : state) {
        const void* handle = nullptr;
        if (freexl_open(path.constData(), &handle) != FREEXL_OK) {
            state.SkipWithError("freexl_open failed");
            break;
        }
        unsigned int sheets = 0;
        freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
        std::size_t texts = 0;
        for (unsigned short s = 0; s < sheets; ++s) {
            unsigned int rows = 0;
            unsigned short cols = 0;
            freexl_select_active_worksheet(handle, s);
            freexl_worksheet_dimensions(handle, &rows, &cols);
            for (unsigned int r = 0; r < rows; ++r) {
                for (unsigned short c = 0; c < cols; ++c) {
                    FreeXL_CellValue cell{};
                    if (freexl_get_cell_value(handle, r, c, &cell) == FREEXL_OK &&
                        cell.type == FREEXL_CELL_SST_TEXT) {
                        ++texts;
                    }
                }
            }
        }
        freexl_close(handle);
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(BM_ReadFullTableLibfreexl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
#endif

}  // namespace
