#pragma once

// The race with its file and its recovery as the station makes them, and a run of the
// program started, ended and killed.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "device/Impulse.h"
#include "race/ImpulsePlacement.h"
#include "race/JournalLines.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "support/FileBytes.h"
#include "support/ScratchEnvironment.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel::race_test {

using test::ReadBytes;
using test::WriteBytes;

inline constexpr int kMaxRow = Workbook::kMaxRow;
inline constexpr int kTen = 360000000;  // 10:00:00

// Impulse n of a stream: 0.07 s apart, inside the pairing window of its channel.
inline Impulse I(int number, int channel = 1, int time = -1) {
    return Impulse{' ',
                   number,
                   channel,
                   ' ',
                   time < 0 ? kTen + 700 * number : time,
                   "line " + std::to_string(number)};
}

// Start numbers in the log sheet, in row order.
inline std::vector<int> LogNumbers(const WorkbookData& data) {
    std::vector<int> numbers;
    if (data.sheets.size() < 2) {
        return numbers;
    }
    for (const auto& cell : data.sheets[1].cells) {
        if (cell.col == 2) {
            numbers.push_back(cell.text.toInt());
        }
    }
    return numbers;
}

inline std::vector<int> FileNumbers(const QString& path) {
    return LogNumbers(ReadXls(path));
}

inline std::vector<int> Range(int from, int to) {
    std::vector<int> numbers(static_cast<std::size_t>(std::max(0, to - from + 1)));
    std::iota(numbers.begin(), numbers.end(), from);
    return numbers;
}

inline std::vector<int> Joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<std::tuple<int, int, std::string>> Cells(const SheetData& sheet) {
    std::vector<std::tuple<int, int, std::string>> cells;
    for (const auto& cell : sheet.cells) {
        cells.emplace_back(cell.row, cell.col, cell.text.toString().toStdString());
    }
    return cells;
}

// Every cell of `before` is in `after` as it was; `after` only adds cells below.
inline void ExpectTableGoesOnFrom(const WorkbookData& before, const WorkbookData& after) {
    ASSERT_EQ(before.sheets.size(), after.sheets.size());
    for (std::size_t s = 0; s < before.sheets.size(); ++s) {
        SCOPED_TRACE("sheet " + std::to_string(s + 1));
        const auto a = Cells(before.sheets[s]);
        auto b = Cells(after.sheets[s]);
        ASSERT_GE(b.size(), a.size());
        b.resize(a.size());
        EXPECT_EQ(a, b);
    }
}

class RaceFixture : public ::testing::Test {
protected:
    RaceFixture() : docs(Path("docs")) { QDir().mkpath(docs); }

    // A run of the program: start-up as the main window does it; `previousLog` is what
    // the last run left in the debug log.
    void Start(const QByteArray& previousLog = {}) {
        Stop();
        log = std::make_unique<ZelLog>();
        race = std::make_unique<RaceTable>(*log);
        tableFile = std::make_unique<TableFile>(*race, *log, [this] { return docs; });
        recovery = std::make_unique<RaceRecovery>(*race, *tableFile, *log);
        race->BeginStartUp();
        recovery->Begin(previousLog);
        race->SetUpSheets(QStringLiteral("DayTime"), QStringLiteral("LastDetection"));
        race->WriteColumnHeaders();
        race->EndStartUp();
    }
    // A proper end: the log gets its closing line.
    void Stop() {
        recovery.reset();
        tableFile.reset();
        race.reset();
        log.reset();
    }
    // A killed program: the log as it stood, without the closing line.
    void Crash() {
        const QByteArray bytes = ReadBytes(ZelLog::DefaultPath());
        Stop();
        WriteBytes(ZelLog::DefaultPath(), bytes);
    }
    // What the next start reads before it writes: the log's backup, then the log.
    [[nodiscard]] static QByteArray PreviousLog() {
        return ReadBytes(ZelLog::DefaultPath() + QStringLiteral(".bak")) +
               ReadBytes(ZelLog::DefaultPath());
    }

    [[nodiscard]] QString Path(const QString& name) const { return env.Root() + u'/' + name; }
    [[nodiscard]] QString Path(const char* name) const { return Path(QString::fromUtf8(name)); }
    Workbook& Book() { return race->Book(); }
    [[nodiscard]] std::vector<int> TableNumbers() const {
        return LogNumbers(race->Book().Snapshot());
    }
    void Take(int number, int channel = 1, int time = -1) { race->Take(I(number, channel, time)); }
    void TakeRange(int from, int to) {
        for (int n = from; n <= to; ++n) {
            Take(n);
        }
    }
    // The log sheet filled with negative numbers from `from` up to `rowsLeft` rows before
    // its end, as after opening a long race.
    void FillLogSheet(int rowsLeft, int from = 1) {
        for (int row = from; row <= kMaxRow - rowsLeft; ++row) {
            Book().SetTextAt(kLogSheet, row, 2, QString::number(-row));
        }
        race->Table().LastDetectionRow = kMaxRow - rowsLeft + 1;
    }
    [[nodiscard]] static std::vector<int> Filler(int from, int to) {
        std::vector<int> numbers;
        for (int row = from; row <= to; ++row) {
            numbers.push_back(-row);
        }
        return numbers;
    }
    [[nodiscard]] static QString DebugLog() {
        return QString::fromUtf8(ReadBytes(ZelLog::DefaultPath()));
    }
    [[nodiscard]] static QString LogLine(int number) {
        return QString::fromStdString(ImpulseLogLine(I(number)));
    }
    [[nodiscard]] static QStringList Files(const QString& folder, const QString& pattern) {
        return QDir(folder).entryList({pattern}, QDir::Files);
    }

    test::ScratchEnvironment env;
    QString docs;
    std::unique_ptr<ZelLog> log;
    std::unique_ptr<RaceTable> race;
    std::unique_ptr<TableFile> tableFile;
    std::unique_ptr<RaceRecovery> recovery;
};

}  // namespace harvel::race_test
