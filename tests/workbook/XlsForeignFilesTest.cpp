// Workbooks written by other programs (xlwt, gnumeric's ssconvert, LibreOffice), read by
// ReadXls and compared cell by cell with LibreOffice's csv export of the same file.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "support/Python.h"
#include "support/Spreadsheets.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using test::CellMap;

// Formats whose LibreOffice display is what the grid shows: general numbers, H:MM:SS.dddd
// times, ISO dates. Times are day fractions, since xlwt drops a time's fraction.
const char* const kMakeFiles = R"py(
import sys, xlwt
out = sys.argv[1]
day = 86400.0
time = xlwt.easyxf(num_format_str="h:mm:ss.0000")
hours = xlwt.easyxf(num_format_str="[h]:mm:ss.0000")
date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
stamp = xlwt.easyxf(num_format_str="YYYY-MM-DD h:mm:ss.0000")
smile = "\U0001F600"


def three(path, long_wide):
    book = xlwt.Workbook()
    s = book.add_sheet("Numbers")
    for r, v in enumerate([42, -7, 3.25, -42.5, 0.1 + 0.2, 1 / 3, 12345678901, 123456789012345,
                           0.0001, -1e-7, 2.5e-10, 65536 * 32768]):
        s.write(r, 0, v)
    for r, (v, f) in enumerate([(42, "0"), (3.25, "0.00"), (-42.5, "0.0"), (12.75, "#,##0.00"),
                                (1234.5, '[Red]0.0;\\-0.0')]):
        s.write(r, 1, v, xlwt.easyxf(num_format_str=f))
    s.write(0, 2, True)
    s.write(1, 2, False)
    s = book.add_sheet("Times")
    for r, (v, st) in enumerate([((10 * 3600 + 15 * 60 + 30.1234) / day, time),
                                 ((9 * 3600 + 5 * 60) / day, time), (300.5 / day, time),
                                 (0.9999 / day, time), (1.5, hours), (100.25 / 24, hours),
                                 (45351, date), (1, date), (45351 + 0.5 + 0.0001 / day, stamp),
                                     (1.25, time)]):
        s.write(r, 0, v, st)
    s = book.add_sheet("Texts")
    s.write(0, 0, "plain")
    s.write(1, 0, "Z\u00fcrich \u2013 \u00d6lrain \u2713")
    s.write(2, 0, smile + " beyond " + smile)
    s.write(3, 0, "x" * 20000)
    s.write(4, 0, long_wide)
    s.write(5, 0, " leading and trailing ")
    s.write_merge(6, 7, 0, 2, "merged")
    s.write(6, 4, "beside")
    # Texts that begin with an apostrophe of their own, no quote prefix.
    s.write(8, 0, "'01")
    s.write(9, 0, "'+' operation")
    book.save(path)


three(out + "/xlwt_three.xls", ("\u263a" * 9999 + smile) * 2)
# gnumeric splits a character beyond the BMP at a record boundary (it warns so), which
# breaks its file: its copy has the long wide text without them.
three(out + "/gnumeric_source.xls", "\u263a" * 20002)

book = xlwt.Workbook()
s = book.add_sheet("Only")
s.write(0, 0, "one sheet")
s.write(3, 5, 5)
book.save(out + "/xlwt_one.xls")

book = xlwt.Workbook()
book.add_sheet("Empty first")
book.add_sheet("Full").write(0, 0, "between")
book.add_sheet("Empty last")
book.save(out + "/xlwt_empty.xls")

book = xlwt.Workbook()
s = book.add_sheet("Formulas")
s.write(0, 0, 6)
for r, f in enumerate(["A1*7", "A1/4", '"t"&"ext"', "1/0", "NA()", "A1>1", "A1<1", '"x"+1']):
    s.write(r, 1, xlwt.Formula(f))
book.save(out + "/formulas_source.xls")

# 65536 rows of distinct texts, every other one in UTF-16: a string table of some 9 MB
# whose continuations fall everywhere, the character size changing between strings.
book = xlwt.Workbook()
s = book.add_sheet("Big")
for r in range(65536):
    s.write(r, 0, ("row %05d \u2713 " if r % 2 else "row %05d ") % r + "-" * (r % 97) + "=" * 60)
book.save(out + "/xlwt_big.xls")
print("ok")
)py";

class ForeignFiles : public ::testing::Test {
protected:
    // Made once per suite run: the big file and LibreOffice's start take seconds.
    static void SetUpTestSuite() {
        // The directory is created before any check can return early, so it exists for
        // TearDownTestSuite whichever way setup ends.
        s_dir = std::make_unique<QTemporaryDir>();
        // The first missing tool is recorded and setup stops there; SetUp then skips every test
        // instead of failing it.
        for (const char* tool : {"ssconvert", "soffice"}) {
            if (!test::HasTool(tool)) {
                s_missing = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
                return;
            }
        }
        // RunPython output starting with ERROR is taken to mean the import failed, which skips the
        // suite like a missing tool.
        if (test::RunPython(QStringLiteral("import xlwt")).startsWith(QStringLiteral("ERROR"))) {
            s_missing = QStringLiteral("python3-xlwt is not installed");
            return;
        }
        const QString dir = s_dir->path();
        // The script gets the directory as its first argument and prints ok only after saving
        // every workbook, so any other output, such as a Python traceback, is kept as the error
        // that fails each test.
        const QString made = test::RunPython(QLatin1String(kMakeFiles), {dir});
        if (made.trimmed() != QStringLiteral("ok")) {
            s_error = made;
            return;
        }
        // gnumeric recalculates, so its formulas carry their results.
        for (const auto& [from, to] : {std::pair{"formulas_source.xls", "gnumeric_formulas.xls"},
                                       std::pair{"gnumeric_source.xls", "gnumeric_three.xls"},
                                       std::pair{"xlwt_empty.xls", "gnumeric_empty.xls"}}) {
            // Each conversion re-saves a source as BIFF8 with --recalc; gnumeric_source.xls
            // becomes gnumeric_three.xls, the copy whose long wide text has no characters beyond
            // the BMP.
            QProcess ssconvert;
            ssconvert.start(QStringLiteral("ssconvert"),
                            {QStringLiteral("--recalc"), QStringLiteral("-T"),
                             QStringLiteral("Gnumeric_Excel:excel_biff8"),
                             dir + u'/' + QLatin1String(from), dir + u'/' + QLatin1String(to)});
            // A run is given 120000 ms; a timeout or a nonzero exit ends setup with an error
            // naming the source file.
            if (!ssconvert.waitForFinished(120000) || ssconvert.exitCode() != 0) {
                s_error = QStringLiteral("ssconvert failed on %1").arg(QLatin1String(from));
                return;
            }
        }
        // The re-saved copies keep their input names, so they are written into lo first, where
        // they cannot overwrite the sources in the main directory.
        QDir(dir).mkdir(QStringLiteral("lo"));
        // An empty returned string means success; any other text is kept as the suite's error.
        s_error = test::LibreOfficeConvert(
            dir + QStringLiteral("/office"),
            {dir + QStringLiteral("/xlwt_three.xls"),
             dir + QStringLiteral("/gnumeric_formulas.xls"), dir + QStringLiteral("/xlwt_one.xls")},
            QStringLiteral("xls:MS Excel 97"), dir + QStringLiteral("/lo"));
        if (!s_error.isEmpty()) {
            return;
        }
        // Each copy moves up with a prefix, so lo/xlwt_one.xls becomes libreoffice_xlwt_one.xls,
        // the name Files() lists.
        for (const QString& name : QDir(dir + QStringLiteral("/lo")).entryList(QDir::Files)) {
            QFile::rename(dir + QStringLiteral("/lo/") + name,
                          dir + QStringLiteral("/libreoffice_") + name);
        }
        // Every listed file, foreign or re-saved, gets a csv export under csv, from which
        // OfficeSheet reads each sheet.
        QStringList files;
        for (const QString& name : Files()) {
            files << dir + u'/' + name;
        }
        s_error = test::LibreOfficeCsv(dir + QStringLiteral("/office"), files,
                                       dir + QStringLiteral("/csv"));
    }
    // Resetting the pointer deletes the temporary directory with all generated workbooks and csv
    // files.
    static void TearDownTestSuite() { s_dir.reset(); }

    // Ten names, matched one to one by the cases table in the test, which asserts the two counts
    // agree.
    static QStringList Files() {
        return {QStringLiteral("xlwt_three.xls"),
                QStringLiteral("xlwt_one.xls"),
                QStringLiteral("xlwt_empty.xls"),
                QStringLiteral("xlwt_big.xls"),
                QStringLiteral("gnumeric_formulas.xls"),
                QStringLiteral("gnumeric_three.xls"),
                QStringLiteral("gnumeric_empty.xls"),
                QStringLiteral("libreoffice_xlwt_three.xls"),
                QStringLiteral("libreoffice_gnumeric_formulas.xls"),
                QStringLiteral("libreoffice_xlwt_one.xls")};
    }

    // Runs before each test: a missing tool skips it, a setup error fails it, and the ASSERT keeps
    // the test body from running on files that were never made.
    void SetUp() override {
        if (!s_missing.isEmpty()) {
            GTEST_SKIP() << qPrintable(s_missing);
        }
        ASSERT_TRUE(s_error.isEmpty()) << qPrintable(s_error);
    }

    // LibreOffice's csv of one sheet; a sheet it leaves empty may have no file at all.
    static CellMap OfficeSheet(const QString& file, const QString& sheet) {
        // completeBaseName drops only the last suffix, so xlwt_empty.xls with sheet Empty first
        // reads csv/xlwt_empty-Empty first.csv.
        const QString base = QFileInfo(file).completeBaseName();
        return test::ReadCsv(s_dir->path() + QStringLiteral("/csv/") + base + u'-' + sheet +
                             QStringLiteral(".csv"));
    }

    // Shared by every test: s_missing set means skip, s_error set means fail, and both empty means
    // all files and csv exports exist.
    static std::unique_ptr<QTemporaryDir> s_dir;
    static QString s_missing;
    static QString s_error;
};

std::unique_ptr<QTemporaryDir> ForeignFiles::s_dir;
QString ForeignFiles::s_missing;
QString ForeignFiles::s_error;

TEST_F(ForeignFiles, ReadCellForCellAsLibreOfficeShowsThemWithTheirValues) {
    // One row per file in Files(): the file, its expected sheet names in order, and at most one
    // cell whose cached result LibreOffice replaces. {3, 2} is the third row of the second column,
    // where the formula joins "t" and "ext", in the 1-based coordinates ReadXls gives (the checks
    // at the end read it as text).
    const struct {
        const char* file;
        QStringList sheets;
        // A cell LibreOffice recalculates where the file's cached result differs: its own
        // .xls export stores 0 as the result of a formula giving a text.
        std::pair<int, int> cachedZero = {0, 0};
    } cases[] = {
        {"xlwt_three.xls", {"Numbers", "Times", "Texts"}},
        {"gnumeric_three.xls", {"Numbers", "Times", "Texts"}},
        {"libreoffice_xlwt_three.xls", {"Numbers", "Times", "Texts"}},
        {"xlwt_one.xls", {"Only"}},
        {"libreoffice_xlwt_one.xls", {"Only"}},
        {"xlwt_empty.xls", {"Empty first", "Full", "Empty last"}},
        {"gnumeric_empty.xls", {"Empty first", "Full", "Empty last"}},
        {"gnumeric_formulas.xls", {"Formulas"}},
        {"libreoffice_gnumeric_formulas.xls", {"Formulas"}, {3, 2}},
        {"xlwt_big.xls", {"Big"}},
    };
    // Keeps the table in step with setup, so a file added to Files() needs a case here.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(Files().size()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int type = 0;
        // The detected file type comes back through the pointer, separately from the sheets.
        const WorkbookData book = ReadXls(s_dir->path() + u'/' + QLatin1String(c.file), &type);
        EXPECT_EQ(type, kFileTypeExcel97);
        QStringList names;
        for (const SheetData& sheet : book.sheets) {
            names << sheet.name;
        }
        // Names and their order must match, so sheets without cells, as in the empty workbooks,
        // still count.
        ASSERT_EQ(names, c.sheets);
        std::size_t cells = 0;
        for (const SheetData& sheet : book.sheets) {
            SCOPED_TRACE(qPrintable(sheet.name));
            // What the grid shows: an entry's leading apostrophe marks a text typed as text.
            CellMap ours;
            // Drops one leading apostrophe: xlwt's text '01 is stored as ''01 and compared as '01,
            // which is what LibreOffice shows.
            for (const auto& cell : sheet.cells) {
                ours[{cell.row, cell.col}] =
                    cell.text.mid(cell.text.startsWith(u'\'') ? 1 : 0).toString();
            }
            CellMap office = OfficeSheet(QLatin1String(c.file), sheet.name);
            // The override applies only when LibreOffice has the cell and we read exactly 0 there;
            // otherwise both sides are compared as they are.
            if (office.count(c.cachedZero) == 1 && ours[c.cachedZero] == QStringLiteral("0")) {
                office[c.cachedZero] = ours[c.cachedZero];
            }
            // LibreOffice shows a boolean cell of an .xls without a boolean format as 1 or 0.
            for (auto& [at, text] : office) {
                // Only the two pairings TRUE/1 and FALSE/0 are rewritten, and only for cells we
                // also read; any other mismatch still fails below.
                const auto found = ours.find(at);
                if (found != ours.end() &&
                    ((found->second == QStringLiteral("TRUE") && text == QStringLiteral("1")) ||
                     (found->second == QStringLiteral("FALSE") && text == QStringLiteral("0")))) {
                    text = found->second;
                }
            }
            // Totalled over all sheets so the check after the loop fails a file from which nothing
            // at all was read.
            cells += ours.size();
            // The comparison runs both ways: first cells we read that LibreOffice leaves empty,
            // then cells it shows that we miss or read differently. Output is cut to 60 characters
            // because some texts are 20000 long.
            for (const auto& [at, text] : ours) {
                EXPECT_TRUE(office.count(at) == 1)
                    << "row " << at.first << " col " << at.second << ": we read "
                    << qPrintable(text.left(60)) << ", LibreOffice shows nothing";
            }
            for (const auto& [at, text] : office) {
                const auto found = ours.find(at);
                EXPECT_TRUE(found != ours.end() && found->second == text)
                    << "row " << at.first << " col " << at.second << ": LibreOffice shows "
                    << qPrintable(text.left(60)) << ", we read "
                    << (found == ours.end() ? "nothing" : qPrintable(found->second.left(60)));
            }
        }
        EXPECT_GT(cells, 0u);
    }

    // What each kind of cell shows, beyond agreeing with LibreOffice: the texts the grid
    // needs. (One test: the files are made once per run of the suite.)
    const WorkbookData three = ReadXls(s_dir->path() + QStringLiteral("/gnumeric_three.xls"));
    ASSERT_EQ(three.sheets.size(), 3u);
    // Scans the cells linearly; a missing cell yields an empty string, so an absent cell fails the
    // comparison instead of stopping the test.
    const auto text = [](const SheetData& sheet, int row, int col) {
        for (const auto& cell : sheet.cells) {
            if (cell.row == row && cell.col == col) {
                return cell.text.toString();
            }
        }
        return QString();
    };
    // Times A1 is (10*3600 + 15*60 + 30.1234) / 86400 of a day, shown as 10:15:30.1234.
    EXPECT_EQ(text(three.sheets[1], 1, 1), QStringLiteral("10:15:30.1234"));
    // Times row 5 holds 1.5 days in an [h] format, so the hours run past 24: 1.5 * 24 = 36, giving
    // 36:00:00.0000.
    EXPECT_EQ(text(three.sheets[1], 5, 1), QStringLiteral("36:00:00.0000"));
    EXPECT_EQ(text(three.sheets[0], 1, 3), QStringLiteral("TRUE"));
    // The 20000-character text spans several records, so this checks that its continuations are
    // joined.
    EXPECT_EQ(text(three.sheets[2], 4, 1), QString(20000, u'x'));
    // gnumeric's copy has 20002 wide characters, each one UTF-16 unit, so size counts every piece
    // across the record boundaries.
    EXPECT_EQ(text(three.sheets[2], 5, 1).size(), 20002);
    // Row 9 of Texts, the text '01, is stored with a prefix apostrophe, ''01, which the grid
    // comparison above strips.
    EXPECT_EQ(text(three.sheets[2], 9, 1), QStringLiteral("''01"));
    // Widths as the file has them: gnumeric stores 2961 for every column (so xlrd reads).
    ASSERT_EQ(three.sheets[0].widths.size(), 256u);
    // Both the first and the last of the 256 columns carry gnumeric's stored width unchanged.
    EXPECT_EQ(three.sheets[0].widths[0], 2961);
    EXPECT_EQ(three.sheets[0].widths[255], 2961);

    // A1 is 6, so the cached results are 6*7 = 42, 6/4 = 1.5, the joined text, the errors for 1/0
    // and NA(), 6 > 1 TRUE, 6 < 1 FALSE, and #VALUE! for adding 1 to "x".
    const WorkbookData formulas = ReadXls(s_dir->path() + QStringLiteral("/gnumeric_formulas.xls"));
    QStringList results;
    for (int row = 1; row <= 8; ++row) {
        results << text(formulas.sheets[0], row, 2);
    }
    EXPECT_EQ(results,
              (QStringList{"42", "1.5", "text", "#DIV/0!", "#N/A", "TRUE", "FALSE", "#VALUE!"}));
}

}  // namespace
}  // namespace harvel
