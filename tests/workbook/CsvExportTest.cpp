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

// The header line names the columns; every line is as wide as the wider of it and the
// data, and a heading is quoted as a field would be.
TEST(CsvExport, TheHeaderLineNamesTheColumns) {
    SheetData sheet;
    sheet.cells = {{1, 2, QStringLiteral("7")}, {2, 4, QStringLiteral("x")}};
    const struct {
        QStringList header;
        const char* csv;
    } cases[] = {
        {{}, ",7,,\r\n,,,x\r\n"},
        {{QStringLiteral("Info"), QStringLiteral("Number")}, "Info,Number,,\r\n,7,,\r\n,,,x\r\n"},
        {{QStringLiteral("C0"), QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3"),
          QStringLiteral("C4")},
         "C0,C1,C2,C3,C4\r\n,7,,,\r\n,,,x,\r\n"},
        {{QStringLiteral("a,b"), QStringLiteral("=1")}, "\"a,b\",'=1,,\r\n,7,,\r\n,,,x\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SheetCsv(sheet, u',', c.header), QByteArray(c.csv)) << c.csv;
    }
    EXPECT_EQ(SheetCsv(SheetData{}, u',', {QStringLiteral("Info")}), QByteArray("Info\r\n"))
        << "an empty sheet still says its columns";
}

// A spreadsheet opening the file never takes a text for a formula; times and numbers, a
// negative difference among them, stay plain for a results program.
TEST(CsvExport, TextsThatLookLikeFormulasAreMadeInert) {
    const struct {
        const char16_t* cell;
        const char* field;
    } cases[] = {
        {u"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {u"+1+2", "'+1+2"},
        {u"-2+3", "'-2+3"},
        {u"@SUM(A1)", "'@SUM(A1)"},
        {u"\tcmd", "'\tcmd"},
        {u"\rcmd", "\"'\rcmd\""},
        {u"-0:00.0300", "-0:00.0300"},
        {u"10:15:30.1234", "10:15:30.1234"},
        {u"-42", "-42"},
        {u"42", "42"},
        {u"Finish", "Finish"},
        {u"a=b", "a=b"},
        {u"-", "'-"},
    };
    for (const auto& c : cases) {
        SheetData sheet;
        sheet.cells = {{1, 1, QString::fromUtf16(c.cell)}};
        EXPECT_EQ(SheetCsv(sheet, u','), QByteArray(c.field) + "\r\n") << c.field;
    }
}

// A field is the text the grid shows: an entry typed as text ('0042) without its leading
// apostrophe, a text of its own beginning with one ('01, kept as ''01) with it.
TEST(CsvExport, ATypedApostropheIsNoPartOfTheField) {
    const struct {
        const char16_t* entry;
        const char* field;
    } cases[] = {
        {u"'0042", "0042"},
        {u"''01", "'01"},
        {u"''+' operation", "'+' operation"},
        {u"'", ""},
        {u"'=1+2", "'=1+2"},  // typed as text, still never a formula
        {u"'-0:00.0300", "-0:00.0300"},
        {u"'a,b", "\"a,b\""},
        {u"x'", "x'"},
    };
    for (const auto& c : cases) {
        SheetData sheet;
        sheet.cells = {{1, 1, QString::fromUtf16(c.entry)}, {1, 2, QStringLiteral("z")}};
        EXPECT_EQ(SheetCsv(sheet, u','), QByteArray(c.field) + ",z\r\n") << c.field;
    }
}

}  // namespace
}  // namespace harvel
