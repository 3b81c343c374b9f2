#pragma once

#include <QString>
#include <utility>

#include "workbook/WorkbookData.h"

namespace harvel::bench {

// The full table of both sheets as the program fills them: a log sheet of 65536 rows x 5
// columns and a pairing sheet of 65536 rows x 10 columns of table times.
inline QString TimeText(int row, int col) {
    const int t = 360000000 + row * 2500 + col * 37;
    // H:MM:SS.dddd, digit by digit: a million texts through printf or arg() would take
    // longer than the save being measured. The hours stay below 24.
    const int hours = t / 36000000;
    const int minutes = t / 600000 % 60;
    const int seconds = t / 10000 % 60;
    const int fraction = t % 10000;
    char text[16];
    char* out = text;
    if (hours >= 10) {
        *out++ = static_cast<char>('0' + hours / 10);
    }
    *out++ = static_cast<char>('0' + hours % 10);
    for (const int two : {minutes, seconds}) {
        *out++ = ':';
        *out++ = static_cast<char>('0' + two / 10);
        *out++ = static_cast<char>('0' + two % 10);
    }
    *out++ = '.';
    for (int divisor = 1000; divisor > 0; divisor /= 10) {
        *out++ = static_cast<char>('0' + fraction / divisor % 10);
    }
    return QString::fromLatin1(text, out - text);
}

inline WorkbookData FullTable() {
    WorkbookData data;
    SheetData pairing{QStringLiteral("DayTime"), {}, std::vector<int>(26, 3450)};
    SheetData log{QStringLiteral("LastDetection"), {}, {2304, 2304, 2304, 2304, 3450}};
    pairing.cells.reserve(65536 * 10);
    log.cells.reserve(65536 * 5);
    for (int row = 1; row <= 65536; ++row) {
        for (int col = 1; col <= 10; ++col) {
            pairing.cells.push_back({row, col, TimeText(row, col)});
        }
        log.cells.push_back({row, 1, QStringLiteral(" ")});
        log.cells.push_back({row, 2, QString::number(row % 10000)});
        log.cells.push_back({row, 3, QString::number(row % 10)});
        log.cells.push_back({row, 4, QStringLiteral(" ")});
        log.cells.push_back({row, 5, TimeText(row, 0)});
    }
    data.sheets.push_back(std::move(pairing));
    data.sheets.push_back(std::move(log));
    return data;
}

}  // namespace harvel::bench
