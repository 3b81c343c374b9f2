#pragma once

#include <QString>
#include <utility>

#include "workbook/WorkbookData.h"

namespace harvel::bench {

// The full table of both sheets as the program fills them: a log sheet of 65536 rows x 5
// columns and a pairing sheet of 65536 rows x 10 columns of table times.
// A text made in place, as the program's snapshot copies a cell's characters: no heap block
// of its own.
struct ShortText {
    char16_t chars[16];
    qsizetype size = 0;
    [[nodiscard]] QStringView View() const { return {chars, size}; }
};

inline ShortText TimeText(int row, int col) {
    const int t = 360000000 + row * 2500 + col * 37;
    // H:MM:SS.dddd, digit by digit: a million texts through printf or arg() would take
    // longer than the save being measured. The hours stay below 24.
    const int hours = t / 36000000;
    const int minutes = t / 600000 % 60;
    const int seconds = t / 10000 % 60;
    const int fraction = t % 10000;
    ShortText text;
    char16_t* out = text.chars;
    if (hours >= 10) {
        *out++ = static_cast<char16_t>(u'0' + hours / 10);
    }
    *out++ = static_cast<char16_t>(u'0' + hours % 10);
    for (const int two : {minutes, seconds}) {
        *out++ = u':';
        *out++ = static_cast<char16_t>(u'0' + two / 10);
        *out++ = static_cast<char16_t>(u'0' + two % 10);
    }
    *out++ = u'.';
    for (int divisor = 1000; divisor > 0; divisor /= 10) {
        *out++ = static_cast<char16_t>(u'0' + fraction / divisor % 10);
    }
    text.size = out - text.chars;
    return text;
}

inline ShortText NumberText(int number) {
    ShortText text;
    char16_t digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0) {
        text.chars[text.size++] = digits[--count];
    }
    return text;
}

inline WorkbookData FullTable() {
    WorkbookData data;
    SheetData pairing{QStringLiteral("DayTime"), {}, std::vector<int>(26, 3450)};
    SheetData log{QStringLiteral("LastDetection"), {}, {2304, 2304, 2304, 2304, 3450}};
    pairing.cells.reserve(65536 * 10, 65536 * 10 * 13);
    log.cells.reserve(65536 * 5, 65536 * 20);
    for (int row = 1; row <= 65536; ++row) {
        for (int col = 1; col <= 10; ++col) {
            pairing.cells.push_back({row, col, TimeText(row, col).View()});
        }
        log.cells.push_back({row, 1, QStringLiteral(" ")});
        log.cells.push_back({row, 2, NumberText(row % 10000).View()});
        log.cells.push_back({row, 3, NumberText(row % 10).View()});
        log.cells.push_back({row, 4, QStringLiteral(" ")});
        log.cells.push_back({row, 5, TimeText(row, 0).View()});
    }
    data.sheets.push_back(std::move(pairing));
    data.sheets.push_back(std::move(log));
    return data;
}

}  // namespace harvel::bench
