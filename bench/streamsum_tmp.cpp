/*
 * Builds two workbooks, the bench's full table and a three-sheet mix, encodes each with
 * Biff8Workbook and prints its byte size and SHA-256, so two builds' output can be compared byte
 * for byte. The mix has a sheet name with a colon, an empty sheet and a repeated sheet name.
 */
#include <QCryptographicHash>
#include <cstdio>
#include "FullTable.h"
#include "workbook/XlsFile.h"
using namespace harvel;
int main() {
    std::vector<WorkbookData> books;
    books.push_back(bench::FullTable());
    WorkbookData mixed;
    SheetData a; a.name = QStringLiteral("Läufe");
    for (int r = 1; r <= 3000; ++r) {
        a.cells.push_back({r, 1, QString::number(r % 97)});
        a.cells.push_back({r, 3, r % 50 == 0 ? QStringLiteral("'00%1").arg(r) : QStringLiteral("Zeit \u263a %1").arg(r)});
        // Rows 700, 1400, 2100 and 2800 get texts of 9700 to 11800 characters in column 256; rows
        // 900, 1800 and 2700 get 20900 to 22700 characters in column 200.
        if (r % 700 == 0) a.cells.push_back({r, 256, QString(9000 + r, QChar(u'\u00e9'))});
        if (r % 900 == 0) a.cells.push_back({r, 200, QString(20000 + r, QChar(u'\u4e2d'))});
    }
    a.widths = {2304, 4000, 4000};
    SheetData b; b.name = QStringLiteral("x:y");
    SheetData c; c.name = QStringLiteral("Läufe");
    for (int r = 1; r <= 500; ++r) c.cells.push_back({r * 100 % 65536 + 1, r % 256 + 1, QString::number(r % 97)});
    c.cells.SortKeepingLast();
    mixed.sheets = {a, b, c};
    books.push_back(mixed);
    for (auto& d : books) {
        const QByteArray s = Biff8Workbook(d);
        std::printf("%lld %s\n", (long long)s.size(), QCryptographicHash::hash(s, QCryptographicHash::Sha256).toHex().constData());
    }
}
