#include "workbook/CsvExport.h"

#include <gtest/gtest.h>

namespace harvel {
namespace {

TEST(CsvExport, FieldsLinesAndTheSeparatorOfTheUsersNumbers) {
    SheetData sheet;
    sheet.cells = {{1, 2, QStringLiteral("10:15:30,1234")},
                   {1, 4, QStringLiteral("a;b")},
                   {3, 1, QStringLiteral("say \"hi\"")},
                   {3, 3, QStringLiteral("two\nlines")}};
    const struct {
        QChar decimal;
        const char* csv;
    } cases[] = {
        // Numbers with a comma: fields part at ';', so the times stay whole.
        {u',', ";10:15:30,1234;;\"a;b\"\r\n;;;\r\n\"say \"\"hi\"\"\";;\"two\nlines\";\r\n"},
        {u'.', ",\"10:15:30,1234\",,a;b\r\n,,,\r\n\"say \"\"hi\"\"\",,\"two\nlines\",\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SheetCsv(sheet, CsvSeparatorFor(c.decimal)), QByteArray(c.csv)) << c.csv;
    }
    EXPECT_EQ(SheetCsv(SheetData{}, u','), QByteArray());
}

}  // namespace
}  // namespace harvel
