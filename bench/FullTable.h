#pragma once

#include <QString>
#include <cstdio>

#include "platform/WorkbookData.h"

namespace harvel::bench {

// The full table of both sheets as the program fills them: a log sheet of 65536 rows x 5
// columns and a pairing sheet of 65536 rows x 10 columns of table times.
inline QString TimeText(int row, int col) {
    const int t = 360000000 + row * 2500 + col * 37;
    // H:MM:SS.dddd, filled in place: building a million of them with arg() would take
    // longer than the save being measured.
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d:%02d:%02d.%04d", t / 36000000,
                                     t / 600000 % 60, t / 10000 % 60, t % 10000);
    return QString::fromLatin1(text, length);
}

inline WorkbookData FullTable() {
    WorkbookData data;
    SheetData pairing{QStringLiteral("DayTime"), {}, std::vector<int>(26, 3450)};
    SheetData log{QStringLiteral("LastDetection"), {}, {2304, 2304, 2304, 2304, 3450}};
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
    data.sheets = {pairing, log};
    return data;
}

}  // namespace harvel::bench
