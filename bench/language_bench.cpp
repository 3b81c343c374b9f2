// Reading language files: the shipped German file, and files far larger than any
// language file (20,000 lines; one 1 MB line) that a user might pick by mistake.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "translation/LanguageEntries.h"
#include "tools/ZelString.h"

namespace {

// The path is returned even when the file could not be opened; Read then measures a missing file.
QString Write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QLatin1String(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

void Read(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        const QStringList entries = harvel::LanguageEntries::Read(path);
        benchmark::DoNotOptimize(entries.size());
    }
}

void ShippedGermanFile(benchmark::State& state) {
    // HARVEL_LANGUAGES is a string literal macro joined to the file name at compile time.
    Read(state, QStringLiteral(HARVEL_LANGUAGES "/Deutsch.lng"));
}
BENCHMARK(ShippedGermanFile)->Unit(benchmark::kMicrosecond);

void TwentyThousandLines(benchmark::State& state) {
    QTemporaryDir dir;
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i) {
        // Numbered lines ending in CRLF, so no two lines are alike.
        bytes += "Zugeh\xF6rige Zeit " + QByteArray::number(i) + "\r\n";
    }
    Read(state, Write(dir, "many.lng", bytes));
}
BENCHMARK(TwentyThousandLines)->Unit(benchmark::kMillisecond);

void OneMegabyteLine(benchmark::State& state) {
    QTemporaryDir dir;
    // Three leading bytes and then 1 << 20 (1,048,576) 'x' with no line break, so the whole file
    // is one line.
    Read(state, Write(dir, "long.lng", QByteArray("\xEF\xBB\xBF") + QByteArray(1 << 20, 'x')));
}
BENCHMARK(OneMegabyteLine)->Unit(benchmark::kMillisecond);

}  // namespace
