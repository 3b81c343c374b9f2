#include <gtest/gtest.h>

#include <fcntl.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <set>

#include "support/Python.h"
#include "support/Spreadsheets.h"
#include "workbook/CsvExport.h"
#include "workbook/Workbook.h"
#include "workbook/XlsAnswer.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using test::RunPython;

// A file into the grid's model as Open puts it there: the file-type code; the model is
// changed only by a readable workbook.
int ReadInto(Workbook& book, const QString& path) {
    int fileType = kFileTypeUnreadable;
    try {
        WorkbookData data = ReadXls(path, &fileType);
        if (fileType != kFileTypeUnreadable) {
            book.Replace(data);
        }
    } catch (const XlsError&) {
        return kFileTypeUnreadable;
    }
    return fileType;
}

// Every sheet of a file as xlrd sees it: {"names": [...], "sheets": [[[row, col, text]...]...],
// "widths": [[col, width]...] of the first sheet}.
const char* const kXlrdDump = R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = {"names": [s.name for s in book.sheets()], "sheets": [], "widths": []}
for s in book.sheets():
    cells = []
    for r in range(s.nrows):
        for c in range(s.ncols):
            v = s.cell_value(r, c)
            if v != "":
                cells.append([r + 1, c + 1, v if isinstance(v, str) else repr(v)])
    out["sheets"].append(cells)
first = book.sheet_by_index(0)
out["widths"] = sorted([c, i.width] for c, i in first.colinfo_map.items())
print(json.dumps(out))
)";

QJsonObject XlrdDump(const QString& path) {
    const QString output = RunPython(QLatin1String(kXlrdDump), {path});
    return QJsonDocument::fromJson(output.toUtf8()).object();
}

WorkbookData Sample() {
    WorkbookData data;
    SheetData pairing;
    pairing.name = QStringLiteral("DayTime");
    pairing.cells = {{1, 1, QStringLiteral("10:15:30.1234")},
                     {1, 4, QStringLiteral("10:15:30.5000")},
                     {3, 26, QStringLiteral("Zürich – Ölrain ✓")},
                     {65536, 256, QStringLiteral("corner")}};
    pairing.widths.assign(26, 3450);
    SheetData log;
    log.name = QStringLiteral("LastDetection");
    log.cells = {{1, 1, QStringLiteral(" ")},
                 {1, 2, QStringLiteral("42")},
                 {1, 3, QStringLiteral("1")},
                 {1, 5, QStringLiteral("10:15:30.1234")},
                 {2, 2, QStringLiteral("'0042")}};
    log.widths = {2304, 2304, 2304, 2304, 3450};
    data.sheets = {pairing, log};
    return data;
}

// A compound file holding the given streams (libgsf writes it).
void WriteCompoundFile(const QString& path,
                       const std::vector<std::pair<const char*, QByteArray>>& streams) {
    gsf_init();
    GsfOutput* file = gsf_output_stdio_new(QFile::encodeName(path).constData(), nullptr);
    ASSERT_NE(file, nullptr);
    GsfOutfile* ole = gsf_outfile_msole_new(file);
    for (const auto& [name, bytes] : streams) {
        GsfOutput* child = gsf_outfile_new_child(ole, name, FALSE);
        gsf_output_write(child, static_cast<size_t>(bytes.size()),
                         reinterpret_cast<const guint8*>(bytes.constData()));
        gsf_output_close(child);
        g_object_unref(child);
    }
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    gsf_output_close(file);
    g_object_unref(file);
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Xls : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

TEST_F(Xls, RoundTripThroughOurWriterAndReader) {
    WorkbookData data = Sample();
    // Enough distinct strings to spread the string table over CONTINUE records, one of
    // them longer than a record, and one with characters beyond 8 bits.
    SheetData many;
    many.name = QStringLiteral("Many");
    for (int row = 1; row <= 3000; ++row) {
        many.cells.push_back({row, 1, QStringLiteral("row %1 of many").arg(row)});
    }
    many.cells.push_back({3001, 1, QString(20000, u'x')});
    many.cells.push_back({3002, 1, QString(20000, QChar(0x263A))});
    data.sheets.push_back(many);

    WriteXls(data, Path("round.xls"));
    int type = 0;
    const WorkbookData back = ReadXls(Path("round.xls"), &type);
    EXPECT_EQ(type, kFileTypeExcel97);
    ASSERT_EQ(back.sheets.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(back.sheets[s].name, data.sheets[s].name);
        ASSERT_EQ(back.sheets[s].cells.size(), data.sheets[s].cells.size()) << s;
        for (std::size_t i = 0; i < data.sheets[s].cells.size(); ++i) {
            EXPECT_EQ(back.sheets[s].cells[i].row, data.sheets[s].cells[i].row);
            EXPECT_EQ(back.sheets[s].cells[i].col, data.sheets[s].cells[i].col);
            EXPECT_EQ(back.sheets[s].cells[i].text, data.sheets[s].cells[i].text) << s << "/" << i;
        }
    }
}

TEST_F(Xls, IndependentReadersSeeNamesCellsAndWidths) {
    WriteXls(Sample(), Path("check.xls"));
    const QJsonObject dump = XlrdDump(Path("check.xls"));
    ASSERT_FALSE(dump.isEmpty()) << qPrintable(
        RunPython(QLatin1String(kXlrdDump), {Path("check.xls")}));
    EXPECT_EQ(dump[QStringLiteral("names")].toArray(),
              (QJsonArray{QStringLiteral("DayTime"), QStringLiteral("LastDetection")}));
    const QJsonArray first = dump[QStringLiteral("sheets")].toArray()[0].toArray();
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[2].toArray(), (QJsonArray{3, 26, QStringLiteral("Zürich – Ölrain ✓")}));
    EXPECT_EQ(first[3].toArray(), (QJsonArray{65536, 256, QStringLiteral("corner")}));
    const QJsonArray second = dump[QStringLiteral("sheets")].toArray()[1].toArray();
    // Typed as text: the apostrophe is the quote prefix, no part of the text.
    EXPECT_EQ(second[4].toArray(), (QJsonArray{2, 2, QStringLiteral("0042")}));
    const QJsonArray widths = dump[QStringLiteral("widths")].toArray();
    ASSERT_EQ(widths.size(), 26);
    EXPECT_EQ(widths[0].toArray(), (QJsonArray{0, 3450}));

    // Gnumeric's converter, one CSV per sheet.
    QProcess ssconvert;
    ssconvert.start(QStringLiteral("ssconvert"),
                    {QStringLiteral("-S"), Path("check.xls"), Path("check_%n.csv")});
    ASSERT_TRUE(ssconvert.waitForFinished(60000));
    const QString sheet0 = QString::fromUtf8(ReadAll(Path("check_0.csv")));
    const QString sheet1 = QString::fromUtf8(ReadAll(Path("check_1.csv")));
    EXPECT_TRUE(sheet0.startsWith(QStringLiteral("10:15:30.1234,,,10:15:30.5000")))
        << qPrintable(sheet0.left(200));
    EXPECT_TRUE(sheet0.contains(QStringLiteral("Zürich – Ölrain ✓")));
    EXPECT_TRUE(sheet1.startsWith(QStringLiteral("\" \",42,1,,10:15:30.1234")))
        << qPrintable(sheet1.left(200));
}

TEST_F(Xls, OpensWhatXlwtWrites) {
    const QString written = RunPython(QStringLiteral(R"(
import sys, xlwt
for count in (1, 2, 3):
    book = xlwt.Workbook()
    for s in range(count):
        sheet = book.add_sheet("Sheet %d" % (s + 1))
        sheet.write(0, 0, "10:00:00.0000")
        sheet.write(0, 1, 42)
        sheet.write(0, 2, 3.25)
        sheet.write(4, 0, "after empty rows")
    book.save(sys.argv[1] + "/xlwt%d.xls" % count)
print("ok")
)"),
                                      {dir.path()});
    ASSERT_EQ(written.trimmed(), QStringLiteral("ok")) << qPrintable(written);
    for (int count = 1; count <= 3; ++count) {
        Workbook book;
        EXPECT_EQ(ReadInto(book, dir.filePath(QStringLiteral("xlwt%1.xls").arg(count))),
                  kFileTypeExcel97);
        ASSERT_EQ(book.NumSheets(), count);
        EXPECT_EQ(book.SheetName(count), QStringLiteral("Sheet %1").arg(count));
        EXPECT_EQ(book.TextAt(count, 1, 1), QStringLiteral("10:00:00.0000"));
        EXPECT_EQ(book.TextAt(count, 1, 2), QStringLiteral("42"));
        EXPECT_EQ(book.TextAt(count, 1, 3), QStringLiteral("3.25"));
        EXPECT_EQ(book.TextAt(count, 2, 1), QString());
        EXPECT_EQ(book.TextAt(count, 5, 1), QStringLiteral("after empty rows"));
    }
}

// A text typed with a leading apostrophe ('0042) is its text without it, marked with the
// quote prefix, for every other reader; a text of a file that begins with an apostrophe
// itself keeps it in the grid, the saved file and the export. Open, type, Save, Open again
// and Export, as the timekeeper does.
TEST_F(Xls, ATypedApostropheIsTheQuotePrefixAndATextsOwnApostropheStays) {
    const QString written = RunPython(QStringLiteral(R"(
import sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("S")
for c, text in enumerate(["'01", "'+' operation", "0042", "plain"]):
    sheet.write(0, c, text)
book.save(sys.argv[1])
print("ok")
)"),
                                      {Path("foreign.xls")});
    ASSERT_EQ(written.trimmed(), QStringLiteral("ok")) << qPrintable(written);
    Workbook book;
    ASSERT_EQ(ReadInto(book, Path("foreign.xls")), kFileTypeExcel97);
    book.SetTextAt(1, 2, 1, QStringLiteral("'0042"));
    book.SetTextAt(1, 2, 2, QStringLiteral("'"));
    book.SetTextAt(1, 2, 3, QStringLiteral("'=1+2"));
    book.SetTextAt(1, 2, 4, QStringLiteral("''x"));
    // What the grid shows, and what a spreadsheet shows of the saved file.
    const test::CellMap shown = {{{1, 1}, "'01"},   {{1, 2}, "'+' operation"}, {{1, 3}, "0042"},
                                 {{1, 4}, "plain"}, {{2, 1}, "0042"},          {{2, 3}, "=1+2"},
                                 {{2, 4}, "'x"}};
    for (int row = 1; row <= 2; ++row) {
        for (int col = 1; col <= 4; ++col) {
            const auto found = shown.find({row, col});
            EXPECT_EQ(book.TextAt(1, row, col), found != shown.end() ? found->second : QString())
                << row << "/" << col;
        }
    }

    WriteXls(book.Snapshot(), Path("saved.xls"));
    const QString dump = RunPython(QStringLiteral(R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = book.sheet_by_index(0)
print(json.dumps([[r + 1, c + 1, s.cell(r, c).value,
                   book.xf_list[s.cell_xf_index(r, c)].lotus_123_prefix]
                  for r in range(s.nrows) for c in range(s.ncols)]))
)"),
                                   {Path("saved.xls")});
    // Row, column, text, quote prefix.
    const auto cell = [](int row, int col, const char* text, int prefix) {
        return QJsonArray{row, col, QString::fromUtf8(text), prefix};
    };
    const QJsonArray quoted = {cell(1, 1, "'01", 1),  cell(1, 2, "'+' operation", 1),
                               cell(1, 3, "0042", 0), cell(1, 4, "plain", 0),
                               cell(2, 1, "0042", 1), cell(2, 2, "", 1),
                               cell(2, 3, "=1+2", 1), cell(2, 4, "'x", 1)};
    EXPECT_EQ(QJsonDocument::fromJson(dump.toUtf8()).array(), quoted) << qPrintable(dump);

    // Opened again, every cell holds what it held.
    Workbook again;
    ASSERT_EQ(ReadInto(again, Path("saved.xls")), kFileTypeExcel97);
    for (int row = 1; row <= 2; ++row) {
        for (int col = 1; col <= 4; ++col) {
            EXPECT_EQ(again.EntryAt(1, row, col), book.EntryAt(1, row, col)) << row << "/" << col;
        }
    }
    EXPECT_EQ(SheetCsv(again.Snapshot().sheets[0], u','),
              QByteArray("'01,'+' operation,0042,plain\r\n0042,,'=1+2,'x\r\n"));

    if (!test::HasTool("soffice")) {
        GTEST_SKIP() << "LibreOffice is not installed";
    }
    ASSERT_EQ(test::LibreOfficeCsv(dir.filePath(QStringLiteral("office")), {Path("saved.xls")},
                                   dir.path()),
              QString());
    EXPECT_EQ(test::ReadCsv(Path("saved-S.csv")), shown);
}

TEST_F(Xls, FilesThatAreNoWorkbookGiveCodeEightAndChangeNothing) {
    WriteXls(Sample(), Path("good.xls"));
    const QByteArray good = ReadAll(Path("good.xls"));
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"truncated.xls", good.left(good.size() / 2)},
        {"text.xls", "Info;Number;Channel\n 0042;1;10:15:30\n"},
        {"empty.xls", ""},
        {"header_only.xls", good.left(512)},
    };
    for (const auto& c : cases) {
        QFile file(Path(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        Workbook book;
        book.SetTextAt(1, 1, 1, QStringLiteral("kept"));
        EXPECT_EQ(ReadInto(book, Path(c.name)), kFileTypeUnreadable) << c.name;
        EXPECT_EQ(book.TextAt(1, 1, 1), QStringLiteral("kept")) << c.name;
    }
    Workbook book;
    EXPECT_EQ(ReadInto(book, Path("missing.xls")), kFileTypeUnreadable);
}

// A compound file's stream names compare without regard to case, and a BIFF8 workbook is
// sometimes stored as "Book": the stream is known by its BOF, a BIFF8 one before an older.
TEST_F(Xls, TheWorkbookStreamIsFoundByAnyCaseOfItsNameAndKnownByItsBof) {
    const QByteArray biff8 = Biff8Workbook(Sample());
    QByteArray biff5 = biff8;
    biff5[4] = 0x00;  // BOF version 0x0500
    biff5[5] = 0x05;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> streams;
        bool reads;
        const char* says;
    };
    for (const Case& test : {
             Case{"WORKBOOK", {{"WORKBOOK", biff8}}, true, ""},
             Case{"workbook", {{"workbook", biff8}}, true, ""},
             Case{"Book holding BIFF8", {{"Book", biff8}}, true, ""},
             Case{"BOOK holding BIFF8", {{"BOOK", biff8}}, true, ""},
             Case{"BIFF5 Book beside a BIFF8 Workbook",
                  {{"Book", biff5}, {"Workbook", biff8}},
                  true,
                  ""},
             Case{"no workbook", {{"Notes", biff8}}, false, "no workbook stream"},
             // The reader has sent the first sheet when it finds the second cut off:
             // its reason stands, not a half table.
             Case{"second sheet without its end",
                  {{"Workbook", biff8.chopped(4)}},
                  false,
                  "a sheet has no end"},
         }) {
        SCOPED_TRACE(test.name);
        const QString path = Path("streams.xls");
        QFile::remove(path);
        WriteCompoundFile(path, test.streams);
        try {
            const WorkbookData data = ReadXls(path);
            EXPECT_TRUE(test.reads);
            ASSERT_EQ(data.sheets.size(), 2u);
            const WorkbookData sample = Sample();
            ASSERT_EQ(data.sheets[0].cells.size(), sample.sheets[0].cells.size());
            for (std::size_t i = 0; i < sample.sheets[0].cells.size(); ++i) {
                EXPECT_EQ(data.sheets[0].cells[i].text, sample.sheets[0].cells[i].text);
            }
        } catch (const XlsError& error) {
            EXPECT_FALSE(test.reads) << error.what();
            EXPECT_TRUE(QString::fromLocal8Bit(error.what()).contains(QLatin1String(test.says)))
                << error.what();
            // The container library's own warnings never reach the user's box.
            EXPECT_FALSE(QString::fromLocal8Bit(error.what()).contains(QLatin1String("WARNING")))
                << error.what();
        }
    }
}

// A damaged container makes the library warn on standard error; the user's box gets the
// reader's own one line, never those warnings.
TEST_F(Xls, TheContainerLibrarysWarningsStayOutOfTheReason) {
    WriteXls(Sample(), Path("good.xls"));
    const QByteArray good = ReadAll(Path("good.xls"));
    for (const auto& [at, value] :
         {std::pair<int, QByteArray>{0x4C, QByteArray("\x05\0\0\0", 4)},
          std::pair<int, QByteArray>{0x30, QByteArray("\xff\xff\0\0", 4)}}) {
        QByteArray damaged = good;
        for (int i = at; i + 4 <= (at == 0x4C ? 0x200 : at + 4); i += 4) {
            damaged.replace(i, 4, value);
        }
        QFile file(Path("damaged.xls"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        try {
            (void)ReadXls(Path("damaged.xls"));
        } catch (const XlsError& error) {
            const QString reason = QString::fromLocal8Bit(error.what());
            EXPECT_FALSE(reason.contains(QLatin1String("WARNING"))) << error.what();
            EXPECT_FALSE(reason.contains(u'\n')) << error.what();
            EXPECT_TRUE(reason.contains(QLatin1String("damaged.xls"))) << error.what();
        }
    }
}

TEST_F(Xls, FailedSaveLeavesThePreviousFileAsItWas) {
    WriteXls(Sample(), Path("keep.xls"));
    const QByteArray before = ReadAll(Path("keep.xls"));
    WorkbookData bigger = Sample();
    for (int row = 1; row <= 20000; ++row) {
        bigger.sheets[1].cells.push_back({row + 2, 1, QStringLiteral("line %1").arg(row)});
    }
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(before.size());
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(WriteXls(bigger, Path("keep.xls")), XlsError);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(ReadAll(Path("keep.xls")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keep.xls")});

    // A read-only file is not replaced, even for a user who could.
    QFile::setPermissions(Path("keep.xls"), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    EXPECT_THROW(WriteXls(bigger, Path("keep.xls")), XlsError);
    EXPECT_EQ(ReadAll(Path("keep.xls")), before);
    EXPECT_THROW(WriteXls(Sample(), Path("no/such/folder.xls")), XlsError);
}

// Every sheet's cells as xlrd reads them, and the names: [[names], [[[row, col, text]...]...]].
const char* const kXlrdCells = R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
print(json.dumps([[s.name for s in book.sheets()],
                  [[[r + 1, c + 1, s.cell_value(r, c)] for r in range(s.nrows)
                    for c in range(s.ncols) if s.cell_value(r, c) != ""]
                   for s in book.sheets()]]))
)";

// The three cuts a writer makes (cell text, sheet name, string-table continuation) never
// leave half a surrogate pair, which xlrd refuses; cells keep up to 32767 characters,
// which xlrd, LibreOffice and our reader all take.
TEST_F(Xls, CutsKeepSurrogatePairsWholeAndCellsTake32767Characters) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The first string of the table starts 11 bytes into its record: 4106 UTF-16 units
    // fit, so a pair at 4105-4106 would straddle the continuation.
    const QString straddling = QString(4105, QChar(0x263A)) + smile + QStringLiteral("end");
    const QString overlong = QString(32766, u'a') + smile + QString(100, u'b');
    const QString widest = QString(40000, QChar(0x263A));
    WorkbookData data;
    data.sheets.push_back({QString(30, u'n') + smile + QStringLiteral("tail"),
                           {{1, 1, straddling}, {2, 1, overlong}, {3, 1, widest}},
                           {}});
    WriteXls(data, Path("cuts.xls"));

    const QStringList expected = {straddling, QString(32766, u'a'), QString(32767, QChar(0x263A))};
    const WorkbookData ours = ReadXls(Path("cuts.xls"));
    ASSERT_EQ(ours.sheets.size(), 1u);
    EXPECT_EQ(ours.sheets[0].name, QString(30, u'n'));
    ASSERT_EQ(ours.sheets[0].cells.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ours.sheets[0].cells[i].text, expected[i]) << i;
    }

    const QString dump = RunPython(QLatin1String(kXlrdCells), {Path("cuts.xls")});
    const QJsonArray xlrd = QJsonDocument::fromJson(dump.toUtf8()).array();
    ASSERT_EQ(xlrd.size(), 2) << qPrintable(dump.left(300));
    EXPECT_EQ(xlrd[0].toArray(), QJsonArray{QString(30, u'n')});
    const QJsonArray cells = xlrd[1].toArray()[0].toArray();
    ASSERT_EQ(cells.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cells[i].toArray()[2].toString(), expected[i]) << i;
    }

    if (!test::HasTool("soffice")) {
        GTEST_SKIP() << "LibreOffice is not installed";
    }
    ASSERT_EQ(test::LibreOfficeCsv(dir.filePath(QStringLiteral("office")), {Path("cuts.xls")},
                                   dir.path()),
              QString());
    const test::CellMap office = test::ReadCsv(Path("cuts-nnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.csv"));
    ASSERT_EQ(office.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(office.at({i + 1, 1}), expected[i]) << i;
    }
}

// The string table holds each text once, however far apart its cells (other sheets, after
// the table has grown many times, a text cut to 32767 characters, then the same text
// uncut); the file holds the same stream as Biff8Workbook, though written in pieces.
TEST_F(Xls, TheStringTableHoldsEachTextOnceAndTheFileHoldsTheStream) {
    WorkbookData data;
    SheetData first{QStringLiteral("First"), {}, {}};
    for (int row = 1; row <= 5000; ++row) {
        first.cells.push_back({row, 1 + row % 3, QStringLiteral("t%1").arg(row % 2500)});
    }
    const QString longest(32767, u'x');
    SheetData second{QStringLiteral("Second"),
                     {{1, 1, QStringLiteral("t7")},
                      {2, 1, QString(40000, u'x')},
                      {3, 1, longest},
                      {4, 1, QStringLiteral(" ")}},
                     {}};
    data.sheets = {first, second};

    const QByteArray stream = Biff8Workbook(data);
    qsizetype at = 0;
    while (at + 4 <= stream.size() &&
           (static_cast<uchar>(stream[at]) | static_cast<uchar>(stream[at + 1]) << 8) != 0x00FC) {
        at += 4 + (static_cast<uchar>(stream[at + 2]) | static_cast<uchar>(stream[at + 3]) << 8);
    }
    ASSERT_LE(at + 12, stream.size()) << "no string table";
    const auto word = [&](qsizetype from) {
        quint32 value = 0;
        for (int i = 3; i >= 0; --i) {
            value = value << 8 | static_cast<uchar>(stream[from + i]);
        }
        return value;
    };
    EXPECT_EQ(word(at + 4), 5004u);  // cells
    EXPECT_EQ(word(at + 8), 2502u);  // texts: 2500 of the first sheet, the x's, the space

    WriteXls(data, Path("once.xls"));
    EXPECT_EQ(WorkbookStream(Path("once.xls")), stream);
    const WorkbookData back = ReadXls(Path("once.xls"));
    ASSERT_EQ(back.sheets.size(), 2u);
    ASSERT_EQ(back.sheets[0].cells.size(), 5000u);
    EXPECT_EQ(back.sheets[0].cells[4999].text, QStringLiteral("t0"));
    ASSERT_EQ(back.sheets[1].cells.size(), 4u);
    EXPECT_EQ(back.sheets[1].cells[0].text, QStringLiteral("t7"));
    EXPECT_EQ(back.sheets[1].cells[1].text, longest);
    EXPECT_EQ(back.sheets[1].cells[2].text, longest);
    EXPECT_EQ(back.sheets[1].cells[3].text, QStringLiteral(" "));
}

// Open, then Save: the widths of the file come back, so a time column is never cut short.
TEST_F(Xls, ColumnWidthsOfAnOpenedFileAreWrittenBack) {
    const QString written = RunPython(QStringLiteral(R"(
import sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("Widths")
sheet.write(0, 0, "10:15:30.1234")
sheet.col(0).width = 5000
sheet.col(2).width = 9000
book.save(sys.argv[1])
print("ok")
)"),
                                      {Path("widths.xls")});
    ASSERT_EQ(written.trimmed(), QStringLiteral("ok")) << qPrintable(written);
    const WorkbookData read = ReadXls(Path("widths.xls"));
    ASSERT_EQ(read.sheets.size(), 1u);
    ASSERT_GE(read.sheets[0].widths.size(), 3u);
    EXPECT_EQ(read.sheets[0].widths[0], 5000);
    EXPECT_EQ(read.sheets[0].widths[2], 9000);

    Workbook book;
    ASSERT_EQ(ReadInto(book, Path("widths.xls")), kFileTypeExcel97);
    EXPECT_EQ(book.NumSheets(), 1);
    EXPECT_EQ(book.WidthAt(1, 1), 5000);
    WriteXls(book.Snapshot(), Path("saved.xls"));
    const QJsonArray widths = XlrdDump(Path("saved.xls"))[QStringLiteral("widths")].toArray();
    ASSERT_GE(widths.size(), 3);
    EXPECT_EQ(widths[0].toArray(), (QJsonArray{0, 5000}));
    EXPECT_EQ(widths[2].toArray(), (QJsonArray{2, 9000}));
}

// A file whose content outgrows the reading process's memory ends in XlsError, promptly;
// within the usual limits the same file reads.
TEST_F(Xls, AFileBeyondTheReadersMemoryLimitIsRefused) {
    WorkbookData data;
    SheetData sheet;
    sheet.name = QStringLiteral("Heavy");
    // One shared string of 64 KB, 2000 times: a small file, 128 MB of cell texts.
    const QString wide(32767, QChar(0x263A));
    for (int row = 1; row <= 2000; ++row) {
        sheet.cells.push_back({row, 1, wide});
    }
    data.sheets.push_back(sheet);
    WriteXls(data, Path("heavy.xls"));
    ASSERT_LT(QFileInfo(Path("heavy.xls")).size(), 200000);

    XlsReadLimits tight;
    tight.memoryBytes = qint64{64} << 20;
    tight.cpuSeconds = 10;
    try {
        (void)ReadXls(Path("heavy.xls"), nullptr, tight);
        ADD_FAILURE() << "read beyond the memory limit";
    } catch (const XlsError& error) {
        const QString why = QString::fromUtf8(error.what());
        EXPECT_TRUE(why.contains(QLatin1String("heavy.xls is too large to read")))
            << why.toStdString();
    }
    // Within the usual limits the program still refuses it: one text in every cell would
    // be held once per cell (65 million characters), far more than a race table.
    try {
        (void)ReadXls(Path("heavy.xls"));
        ADD_FAILURE() << "65 million characters taken";
    } catch (const XlsError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("more than 32 million")))
            << error.what();
    }
    // Below the bound the same shape reads whole.
    SheetData lighter;
    lighter.name = sheet.name;
    for (int row = 1; row <= 900; ++row) {
        lighter.cells.push_back({row, 1, wide});
    }
    data.sheets[0] = lighter;
    WriteXls(data, Path("lighter.xls"));
    const WorkbookData read = ReadXls(Path("lighter.xls"));
    ASSERT_EQ(read.sheets[0].cells.size(), 900u);
    EXPECT_EQ(read.sheets[0].cells[899].text, wide);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The value of one row of /proc/PID/limits ("Max cpu time  7  7  seconds" gives "7").
QString Limit(pid_t pid, const char* row) {
    QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(row)) {
            return QString::fromLatin1(line.mid(26).simplified().split(' ').value(0));
        }
    }
    return {};
}

std::pair<dev_t, ino_t> Identity(const QByteArray& path) {
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 ? std::pair{info.st_dev, info.st_ino}
                                                : std::pair<dev_t, ino_t>{};
}

// The reading process starts with what the program had open (a log file, a pipe, none
// of them close-on-exec) and keeps none of it; it runs under the limits it is given.
// It is looked at while it waits for the program to take the rest of its answer.
TEST_F(Xls, TheReaderProcessHoldsNothingOfTheProgramsAndKeepsItsLimits) {
    WorkbookData data;
    SheetData sheet;
    sheet.name = QStringLiteral("Big");
    for (int row = 1; row <= 20000; ++row) {
        sheet.cells.push_back({row, 1, QStringLiteral("impulse %1").arg(row)});
    }
    data.sheets.push_back(sheet);
    WriteXls(data, Path("big.xls"));

    const QByteArray logPath = QFile::encodeName(Path("program.log"));
    const int log = ::open(logPath.constData(), O_WRONLY | O_CREAT, 0600);
    int inherited[2] = {-1, -1};
    int answer[2] = {-1, -1};
    ASSERT_GE(log, 0);
    ASSERT_EQ(::pipe(inherited), 0);
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);

    const QByteArray helper = HARVEL_XLSREAD;
    const QByteArray file = QFile::encodeName(Path("big.xls"));
    char* argv[] = {const_cast<char*>(helper.constData()), const_cast<char*>("--memory-mb=300"),
                    const_cast<char*>("--cpu-seconds=7"), const_cast<char*>(file.constData()),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, helper.constData(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(answer[1]);

    // The first piece of the answer is there: the reader is past its start.
    pollfd ready{answer[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30000), 1);
    const std::set<std::pair<dev_t, ino_t>> ours = {
        Identity(logPath),
        Identity(QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(inherited[0])),
        Identity(QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(inherited[1]))};
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    QStringList open = descriptors.entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open.join(u' ').toStdString(), "0 1 2");
    for (const QString& fd : open) {
        EXPECT_EQ(ours.count(Identity(QFile::encodeName(descriptors.filePath(fd)))), 0u)
            << "descriptor " << fd.toStdString() << " is one of the program's";
    }
    EXPECT_EQ(Limit(pid, "Max cpu time"), QStringLiteral("7"));
    EXPECT_EQ(Limit(pid, "Max address space"),
              kAddressSanitizer ? QStringLiteral("unlimited") : QStringLiteral("314572800"));

    QByteArray bytes;
    char piece[65536];
    for (ssize_t got = 0; (got = ::read(answer[0], piece, sizeof piece)) != 0;) {
        if (got > 0) {
            bytes.append(piece, got);
        } else if (errno != EINTR) {
            break;
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(DecodeWorkbook(bytes, nullptr).sheets.at(0).cells.size(), 20000u);
    for (const int fd : {log, inherited[0], inherited[1], answer[0]}) {
        ::close(fd);
    }
}

// A save makes its temporary beside the target with the mode a new file gets (or the
// replaced file had), and clears our own temporaries that an interrupted save left.
TEST_F(Xls, SaveSetsTheModeAndRemovesOnlyOurStaleTemporaries) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    WriteXls(Sample(), Path("mode.xls"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(Path("mode.xls")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    ::chmod(QFile::encodeName(Path("mode.xls")).constData(), 0640);
    WriteXls(Sample(), Path("mode.xls"));
    ASSERT_EQ(::stat(QFile::encodeName(Path("mode.xls")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    const auto make = [&](const char* name, int ageSeconds) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.close();
        const timespec times[2] = {{::time(nullptr) - ageSeconds, 0},
                                   {::time(nullptr) - ageSeconds, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(Path(name)).constData(), times, 0);
    };
    make(".mode.xls.a1B2c3", 3600);    // stale: removed
    make(".mode.xls.fresh1", 10);      // perhaps a save running now: kept
    make(".mode.xls.tooLong1", 3600);  // not a name of ours: kept
    make(".other.xls.a1B2c3", 3600);   // another file's: kept
    make("target", 3600);
    ::symlink(QFile::encodeName(Path("target")).constData(),
              QFile::encodeName(Path(".mode.xls.link01")).constData());
    WriteXls(Sample(), Path("mode.xls"));
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{".mode.xls.fresh1", ".mode.xls.link01", ".mode.xls.tooLong1",
                                 ".other.xls.a1B2c3", "mode.xls", "target"}));
}

// At the start no save of ours runs: what a killed one left goes whatever its age, and
// nothing else does.
TEST_F(Xls, LeftoverTemporariesOfOurSavesGoAtTheStart) {
    const auto make = [&](const char* name) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
    };
    for (const char* name :
         {".race.xls.a1B2c3", ".Race.XLS.Zz9Yy8", ".race.xls.tooLong1", ".notes.txt.a1B2c3",
          "race.xls.a1B2c3", ".race.xls.a-B2c3", "target"}) {
        make(name);
    }
    ::symlink(QFile::encodeName(Path("target")).constData(),
              QFile::encodeName(Path(".link.xls.link01")).constData());
    QDir(dir.path()).mkdir(QStringLiteral(".folder.xls.abcdef"));
    QStringList removed = RemoveLeftoverTemporaries(dir.path());
    removed.sort();
    EXPECT_EQ(removed, (QStringList{".Race.XLS.Zz9Yy8", ".race.xls.a1B2c3"}));
    QStringList left =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left,
              (QStringList{".folder.xls.abcdef", ".link.xls.link01", ".notes.txt.a1B2c3",
                           ".race.xls.a-B2c3", ".race.xls.tooLong1", "race.xls.a1B2c3", "target"}));
    EXPECT_TRUE(RemoveLeftoverTemporaries(Path("no-such-folder")).isEmpty());
}

TEST(XlsSheetNames, AreMadeValidAndUnique) {
    QTemporaryDir dir;
    WorkbookData data;
    for (const QString& name : {QStringLiteral("a/b:c?d*e[f]g\\h"), QString(40, u'n'),
                                QStringLiteral("Same"), QStringLiteral("same"), QString()}) {
        SheetData sheet;
        sheet.name = name;
        data.sheets.push_back(sheet);
    }
    WriteXls(data, dir.filePath(QStringLiteral("names.xls")));
    const WorkbookData back = ReadXls(dir.filePath(QStringLiteral("names.xls")));
    ASSERT_EQ(back.sheets.size(), 5u);
    EXPECT_EQ(back.sheets[0].name, QStringLiteral("a_b_c_d_e_f_g_h"));
    EXPECT_EQ(back.sheets[1].name, QString(31, u'n'));
    EXPECT_EQ(back.sheets[2].name, QStringLiteral("Same"));
    EXPECT_EQ(back.sheets[3].name, QStringLiteral("same(2)"));
    EXPECT_EQ(back.sheets[4].name, QStringLiteral("Sheet5"));
}

}  // namespace
}  // namespace harvel
