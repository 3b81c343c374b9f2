/*
 * Writes a BIFF8 workbook stream in two phases. The constructor sizes each sheet's records and
 * lays out the globals with every BOUNDSHEET offset already filled in. Write then emits the
 * globals, the shared string table with its closing EOF, and each sheet, checking the sink's
 * position against the planned offsets. Sheet::Bytes must agree exactly with what WriteSheetStart,
 * WriteBlock and WriteSheetEnd emit, so a change to any record's size must change both.
 */
#include "workbook/Biff8Stream.h"

#include <QString>
#include <algorithm>
#include <array>

#include "workbook/Biff8Layout.h"
#include "workbook/BiffRecords.h"
#include "workbook/BiffSink.h"
#include "workbook/BiffText.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using biff8::FixedRecord;
using biff8::kCellXf;

// Fixed sizes of a sheet's records, headers included.
constexpr qint64 kBofBytes = 4 + 16;
// Each body is twice the word count its FixedRecord writes: COLINFO 6, DIMENSIONS 7, WINDOW2 9.
// BOF is the 16-byte body Bof() builds.
constexpr qint64 kColInfoBytes = 4 + 12;
constexpr qint64 kDimensionsBytes = 4 + 14;
constexpr qint64 kWindow2Bytes = 4 + 18;
constexpr qint64 kEofBytes = 4;

// Little-endian, as all BIFF fields are.
void Put16(QByteArray& out, quint32 value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(QByteArray& out, quint32 value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Header: the record type, then the body length, then the body.
void Record(QByteArray& out, quint16 type, const QByteArray& body) {
    Put16(out, type);
    Put16(out, static_cast<quint32>(body.size()));
    out.append(body);
}

void Record(BiffSink& sink, quint16 type, const QByteArray& body) {
    char* out = sink.Room(4);
    biff::Store16(out, type);
    biff::Store16(out + 2, static_cast<quint32>(body.size()));
    sink.Commit(4);
    sink.Append(body.constData(), static_cast<std::size_t>(body.size()));
}

// A short string with an 8-bit length (sheet and font names).
QByteArray ShortString(const QString& text) {
    // Compressible text is stored one byte a character with flag 0, otherwise as UTF-16 with flag
    // 1. The length byte counts characters, which SheetNames keeps to 31.
    const bool compressed = biff::Compressible(text);
    QByteArray out(2 + text.size() * (compressed ? 1 : 2), Qt::Uninitialized);
    out[0] = static_cast<char>(text.size());
    out[1] = compressed ? '\0' : '\1';
    biff::PutChars(out.data() + 2, text, compressed);
    return out;
}

// Version, substream kind, then fixed fields: 2 + 2 + 2 + 2 + 4 + 4 = 16 bytes, as kBofBytes
// counts.
QByteArray Bof(quint16 kind) {
    QByteArray body;
    Put16(body, biff::kBiff8);
    Put16(body, kind);
    Put16(body, 0x0DBB);
    Put16(body, 0x07CC);
    Put32(body, 0);
    Put32(body, 0x00000006);
    return body;
}

QByteArray Font() {
    QByteArray body;
    Put16(body, 200);     // 10 points
    Put16(body, 0);       // plain
    Put16(body, 0x7FFF);  // automatic colour
    Put16(body, 400);     // normal weight
    Put16(body, 0);
    body.append('\0');  // no underline
    body.append('\0');  // family
    body.append('\0');  // character set
    body.append('\0');
    body.append(ShortString(QStringLiteral("Arial")));
    return body;
}

// Builds one of three XFs: a style XF, the plain cell XF, or the cell XF with the quote prefix.
QByteArray Xf(bool style, bool quoted = false) {
    QByteArray body;
    Put16(body, 0);  // font
    Put16(body, 0);  // number format "General"
    // Locked; style XFs have no parent. Bit 3 is the quote prefix.
    Put16(body, style ? 0xFFF5 : quoted ? 0x0009 : 0x0001);
    body.append('\x20');  // bottom aligned
    body.append('\0');
    body.append('\0');
    body.append(style ? '\xF4' : '\0');  // attributes taken from the style
    Put32(body, 0);
    Put32(body, 0);
    Put16(body, 0x20C0);  // pattern colours: automatic
    return body;
}

// Valid, unique sheet names, as Excel requires them.
std::vector<QString> SheetNames(const WorkbookData& data) {
    // For example, "Q1/Q2" becomes "Q1_Q2", and a blank name becomes "Sheet" plus its 1-based
    // position. Duplicates, compared case-insensitively, get "(2)", "(3)" and so on, with the base
    // cut so the whole stays within 31: "Data" then "data" gives "Data" and "data(2)".
    std::vector<QString> names;
    for (std::size_t i = 0; i < data.sheets.size(); ++i) {
        QString name = data.sheets[i].name;
        for (const QChar bad : {u':', u'\\', u'/', u'?', u'*', u'[', u']'}) {
            name.replace(bad, u'_');
        }
        name = biff::CutText(name, 31).toString();
        if (name.trimmed().isEmpty()) {
            name = QStringLiteral("Sheet%1").arg(i + 1);
        }
        const QString base = name;
        for (int n = 2; std::any_of(names.begin(), names.end(),
                                    [&](const QString& other) {
                                        return other.compare(name, Qt::CaseInsensitive) == 0;
                                    });
             ++n) {
            const QString suffix = QStringLiteral("(%1)").arg(n);
            name = biff::CutText(base, 31 - suffix.size()).toString() + suffix;
        }
        names.push_back(name);
    }
    return names;
}

std::vector<Biff8Stream::Sheet> SheetsOf(const WorkbookData& data) {
    // Each SheetData becomes a Sheet, whose constructor checks its cells and throws on bad ones.
    if (data.sheets.empty()) {
        throw XlsError("A workbook needs at least one sheet");
    }
    return std::vector<Biff8Stream::Sheet>(data.sheets.begin(), data.sheets.end());
}

}  // namespace

namespace biff8 {

qint64 LayOut(const WorkbookData& data, const std::vector<Biff8Stream::Sheet>& sheets, bool quoted,
              qint64 sstBytes, QByteArray& globals, std::vector<qint64>& offsets) {
    // Order: BOF, CODEPAGE, WINDOW1, DATEMODE, four FONTs and sixteen XFs. The first 15 XFs are
    // style XFs, so the 16th, a cell XF, has index 15, which is kCellXf. The optional quoted XF
    // comes next at index 16, kQuotedXf. Then STYLE and one BOUNDSHEET per sheet.
    globals.clear();
    offsets.clear();
    qint64 bytes = 0;
    Record(globals, biff::kBof, Bof(biff::kGlobalsKind));
    QByteArray codepage;
    Put16(codepage, 1200);  // UTF-16
    Record(globals, biff::kCodePage, codepage);
    QByteArray window1;
    Put16(window1, 0);
    Put16(window1, 0);
    Put16(window1, 0x4000);
    Put16(window1, 0x2000);
    Put16(window1, 0x0038);
    Put16(window1, 0);
    Put16(window1, 0);
    Put16(window1, 1);
    Put16(window1, 0x0258);
    Record(globals, biff::kWindow1, window1);
    QByteArray datemode;
    Put16(datemode, 0);
    Record(globals, biff::kDateMode, datemode);
    for (int i = 0; i < 4; ++i) {
        Record(globals, biff::kFont, Font());
    }
    for (int i = 0; i < 16; ++i) {
        Record(globals, biff::kXf, Xf(i < 15));
    }
    // Only a workbook that needs it has the quoted texts' XF: the others stay as they were.
    if (quoted) {
        Record(globals, biff::kXf, Xf(false, true));
    }
    Record(globals, biff::kStyle, QByteArray("\x00\x80\x00\xFF", 4));  // built-in style Normal

    std::vector<qsizetype> positions;
    for (const QString& name : SheetNames(data)) {
        QByteArray boundsheet;
        // Points at the 4-byte offset field, just past the record header.
        positions.push_back(globals.size() + 4);
        Put32(boundsheet, 0);  // filled in below
        Put16(boundsheet, 0);  // visible worksheet
        boundsheet.append(ShortString(name));
        Record(globals, biff::kBoundSheet, boundsheet);
    }
    // The first sheet starts after the globals, the string table and the EOF that closes the
    // globals. For example, 600 bytes of globals and a 1000-byte table put it at 1604.
    bytes = globals.size() + sstBytes + kEofBytes;
    // Each sheet's offset is the sum of the sizes before it, patched into its BOUNDSHEET.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        offsets.push_back(bytes);
        biff::Store32(globals.data() + positions[i], static_cast<quint32>(bytes));
        bytes += sheets[i].Bytes();
    }
    return bytes;
}

void WriteSheetStart(BiffSink& sink, const Biff8Stream::Sheet& plan) {
    Record(sink, biff::kBof, Bof(biff::kWorksheetKind));
    for (const Biff8Stream::Sheet::Columns& run : plan.columns) {
        // Widths are clamped into 16 bits.
        FixedRecord<6>(sink, biff::kColInfo,
                       {static_cast<quint16>(run.first), static_cast<quint16>(run.last),
                        static_cast<quint16>(std::clamp(run.width, 0, 0xFFFF)), kCellXf, 0, 0});
    }
    // First row, then last row + 1 as a 32-bit value, then first column and last column + 1. Cells
    // on rows 3-10 give 2 and 10. A sheet without cells gives zeros, since lastRow is -1.
    FixedRecord<7>(sink, biff::kDimensions,
                   {static_cast<quint16>(plan.lastRow < 0 ? 0 : plan.firstRow), 0,
                    static_cast<quint16>((plan.lastRow + 1) & 0xFFFF),
                    static_cast<quint16>((plan.lastRow + 1) >> 16),
                    static_cast<quint16>(plan.lastCol < 0 ? 0 : plan.firstCol),
                    static_cast<quint16>(plan.lastCol + 1), 0});
}

void WriteSheetEnd(BiffSink& sink, std::size_t index) {
    FixedRecord<9>(sink, biff::kWindow2,
                   {static_cast<quint16>(index == 0 ? 0x06B6 : 0x00B6),  // first sheet selected
                    0, 0, 0x40, 0, 0, 0, 0, 0});
    Record(sink, biff::kEof, {});
}

void WriteStreamStart(BiffSink& sink, const QByteArray& globals) {
    sink.Append(globals.constData(), static_cast<std::size_t>(globals.size()));
}

void WriteStringsEnd(BiffSink& sink) {
    Record(sink, biff::kEof, {});
}

}  // namespace biff8

// Rows 1-65536, columns 1-256 and non-empty text, else XlsError. firstRow is the first cell's row,
// and rowRecords counts each change of row; both match WriteBlock's ROW records when cells come
// sorted by row.
Biff8Stream::Sheet::Sheet(const SheetData& sheet) : cells(sheet.cells.size()) {
    int previousRow = 0;
    for (const auto& cell : sheet.cells) {
        if (cell.row < 1 || cell.row > 65536 || cell.col < 1 || cell.col > 256 ||
            cell.text.isEmpty()) {
            throw XlsError("A cell lies outside the sheet or is empty");
        }
        if (lastRow < 0) {
            firstRow = cell.row - 1;
        }
        lastRow = std::max(lastRow, cell.row - 1);
        firstCol = std::min(firstCol, cell.col - 1);
        lastCol = std::max(lastCol, cell.col - 1);
        rowRecords += cell.row != previousRow ? 1 : 0;
        previousRow = cell.row;
        quoted = quoted || biff::QuotePrefixed(cell.text);
    }
    columns = ColumnRuns(sheet.widths);
}

std::vector<Biff8Stream::Sheet::Columns> Biff8Stream::Sheet::ColumnRuns(
    const std::vector<int>& widths) {
    std::vector<Columns> columns;
    // Adjacent equal widths merge into one run, up to 256 columns. For example, {2560, 2560, 3000}
    // gives (0, 1, 2560) and (2, 2, 3000).
    for (std::size_t c = 0; c < widths.size() && c < 256;) {
        std::size_t last = c;
        while (last + 1 < widths.size() && last + 1 < 256 && widths[last + 1] == widths[c]) {
            ++last;
        }
        columns.push_back({static_cast<int>(c), static_cast<int>(last), widths[c]});
        c = last + 1;
    }
    return columns;
}

// Must equal the bytes WriteSheet emits, since LayOut builds the BOUNDSHEET offsets from it.
qint64 Biff8Stream::Sheet::Bytes() const {
    return kBofBytes + kColInfoBytes * static_cast<qint64>(columns.size()) + kDimensionsBytes +
           biff8::kRowBytes * static_cast<qint64>(rowRecords) +
           biff8::kLabelSstBytes * static_cast<qint64>(cells) + kWindow2Bytes + kEofBytes;
}

Biff8Stream::Biff8Stream(const WorkbookData& data)
    : data_(data), sheets_(SheetsOf(data)), strings_(data) {
    // The quoted XF is written only when some sheet has a quote-prefixed text.
    const bool quoted =
        std::any_of(sheets_.begin(), sheets_.end(), [](const Sheet& s) { return s.quoted; });
    bytes_ = biff8::LayOut(data, sheets_, quoted, strings_.Bytes(), globals_, offsets_);
}

void Biff8Stream::Write(BiffSink& sink) const {
    biff8::WriteStreamStart(sink, globals_);
    strings_.Write(sink);
    biff8::WriteStringsEnd(sink);
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        // A mismatch means a size formula and the records written disagree; the BOUNDSHEET offsets
        // would point at the wrong place, so it throws.
        if (sink.Position() != offsets_[i]) {
            throw XlsError("The workbook stream came out otherwise than laid out");
        }
        WriteSheet(sink, i);
    }
    if (sink.Position() != bytes_) {
        throw XlsError("The workbook stream came out otherwise than laid out");
    }
}

void Biff8Stream::WriteSheet(BiffSink& sink, std::size_t index) const {
    const auto& cells = data_.sheets[index].cells;
    biff8::WriteSheetStart(sink, sheets_[index]);
    // Blocks of up to 32 rows: their ROW records, then their cells.
    const quint32* indexes = strings_.Indexes(index);
    std::size_t next = 0;
    // Each WriteBlock returns the first cell past its 32-row block.
    while (next < cells.size()) {
        next = biff8::WriteBlock(sink, cells, next, [indexes](std::size_t i) { return indexes[i]; });
    }
    biff8::WriteSheetEnd(sink, index);
}

}  // namespace harvel
