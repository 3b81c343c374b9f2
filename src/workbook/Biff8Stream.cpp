#include "workbook/Biff8Stream.h"

#include <QString>
#include <algorithm>
#include <array>

#include "workbook/BiffRecords.h"
#include "workbook/BiffSink.h"
#include "workbook/BiffText.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

constexpr quint16 kCellXf = 15;
// The cell XF of texts typed with a leading apostrophe: kCellXf with the quote prefix.
constexpr quint16 kQuotedXf = 16;

// Fixed sizes of a sheet's records, headers included.
constexpr qint64 kBofBytes = 4 + 16;
constexpr qint64 kColInfoBytes = 4 + 12;
constexpr qint64 kDimensionsBytes = 4 + 14;
constexpr qint64 kRowBytes = 4 + 16;
constexpr qint64 kLabelSstBytes = 4 + 10;
constexpr qint64 kWindow2Bytes = 4 + 18;
constexpr qint64 kEofBytes = 4;

void Put16(QByteArray& out, quint32 value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(QByteArray& out, quint32 value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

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

// A record written straight into the sink: the hot path of a full table.
template <std::size_t N>
void FixedRecord(BiffSink& sink, quint16 type, const std::array<quint16, N>& words) {
    char* out = sink.Room(4 + 2 * N);
    biff::Store16(out, type);
    biff::Store16(out + 2, 2 * N);
    for (std::size_t i = 0; i < N; ++i) {
        biff::Store16(out + 4 + 2 * i, words[i]);
    }
    sink.Commit(4 + 2 * N);
}

// A short string with an 8-bit length (sheet and font names).
QByteArray ShortString(const QString& text) {
    const bool compressed = biff::Compressible(text);
    QByteArray out(2 + text.size() * (compressed ? 1 : 2), Qt::Uninitialized);
    out[0] = static_cast<char>(text.size());
    out[1] = compressed ? '\0' : '\1';
    biff::PutChars(out.data() + 2, text, compressed);
    return out;
}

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
    if (data.sheets.empty()) {
        throw XlsError("A workbook needs at least one sheet");
    }
    return std::vector<Biff8Stream::Sheet>(data.sheets.begin(), data.sheets.end());
}

}  // namespace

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
    const auto& widths = sheet.widths;
    for (std::size_t c = 0; c < widths.size() && c < 256;) {
        std::size_t last = c;
        while (last + 1 < widths.size() && last + 1 < 256 && widths[last + 1] == widths[c]) {
            ++last;
        }
        columns.push_back({static_cast<int>(c), static_cast<int>(last), widths[c]});
        c = last + 1;
    }
}

qint64 Biff8Stream::Sheet::Bytes() const {
    return kBofBytes + kColInfoBytes * static_cast<qint64>(columns.size()) + kDimensionsBytes +
           kRowBytes * static_cast<qint64>(rowRecords) +
           kLabelSstBytes * static_cast<qint64>(cells) + kWindow2Bytes + kEofBytes;
}

Biff8Stream::Biff8Stream(const WorkbookData& data)
    : data_(data), sheets_(SheetsOf(data)), strings_(data) {
    Record(globals_, biff::kBof, Bof(biff::kGlobalsKind));
    QByteArray codepage;
    Put16(codepage, 1200);  // UTF-16
    Record(globals_, biff::kCodePage, codepage);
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
    Record(globals_, biff::kWindow1, window1);
    QByteArray datemode;
    Put16(datemode, 0);
    Record(globals_, biff::kDateMode, datemode);
    for (int i = 0; i < 4; ++i) {
        Record(globals_, biff::kFont, Font());
    }
    for (int i = 0; i < 16; ++i) {
        Record(globals_, biff::kXf, Xf(i < 15));
    }
    // Only a workbook that needs it has the quoted texts' XF: the others stay as they were.
    if (std::any_of(sheets_.begin(), sheets_.end(), [](const Sheet& s) { return s.quoted; })) {
        Record(globals_, biff::kXf, Xf(false, true));
    }
    Record(globals_, biff::kStyle, QByteArray("\x00\x80\x00\xFF", 4));  // built-in style Normal

    std::vector<qsizetype> positions;
    for (const QString& name : SheetNames(data)) {
        QByteArray boundsheet;
        positions.push_back(globals_.size() + 4);
        Put32(boundsheet, 0);  // filled in below
        Put16(boundsheet, 0);  // visible worksheet
        boundsheet.append(ShortString(name));
        Record(globals_, biff::kBoundSheet, boundsheet);
    }
    bytes_ = globals_.size() + strings_.Bytes() + kEofBytes;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        offsets_.push_back(bytes_);
        biff::Store32(globals_.data() + positions[i], static_cast<quint32>(bytes_));
        bytes_ += sheets_[i].Bytes();
    }
}

void Biff8Stream::Write(BiffSink& sink) const {
    sink.Append(globals_.constData(), static_cast<std::size_t>(globals_.size()));
    strings_.Write(sink);
    Record(sink, biff::kEof, {});
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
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
    const Sheet& plan = sheets_[index];
    const auto& cells = data_.sheets[index].cells;
    Record(sink, biff::kBof, Bof(biff::kWorksheetKind));
    for (const Sheet::Columns& run : plan.columns) {
        FixedRecord<6>(sink, biff::kColInfo,
                       {static_cast<quint16>(run.first), static_cast<quint16>(run.last),
                        static_cast<quint16>(std::clamp(run.width, 0, 0xFFFF)), kCellXf, 0, 0});
    }
    FixedRecord<7>(sink, biff::kDimensions,
                   {static_cast<quint16>(plan.lastRow < 0 ? 0 : plan.firstRow), 0,
                    static_cast<quint16>((plan.lastRow + 1) & 0xFFFF),
                    static_cast<quint16>((plan.lastRow + 1) >> 16),
                    static_cast<quint16>(plan.lastCol < 0 ? 0 : plan.firstCol),
                    static_cast<quint16>(plan.lastCol + 1), 0});

    // Blocks of up to 32 rows: their ROW records, then their cells.
    const quint32* indexes = strings_.Indexes(index);
    std::size_t next = 0;
    while (next < cells.size()) {
        const int blockStart = (cells[next].row - 1) / 32 * 32;
        std::size_t end = next;
        while (end < cells.size() && cells[end].row - 1 < blockStart + 32) {
            ++end;
        }
        for (std::size_t i = next; i < end;) {
            const int row = cells[i].row;
            std::size_t j = i;
            while (j < end && cells[j].row == row) {
                ++j;
            }
            FixedRecord<8>(sink, biff::kRow,
                           {static_cast<quint16>(row - 1), static_cast<quint16>(cells[i].col - 1),
                            static_cast<quint16>(cells[j - 1].col), 0x00FF, 0, 0, 0x0100, kCellXf});
            i = j;
        }
        for (std::size_t i = next; i < end; ++i) {
            const quint32 string = indexes[i];
            FixedRecord<5>(
                sink, biff::kLabelSst,
                {static_cast<quint16>(cells[i].row - 1), static_cast<quint16>(cells[i].col - 1),
                 biff::QuotePrefixed(cells[i].text) ? kQuotedXf : kCellXf,
                 static_cast<quint16>(string & 0xFFFF), static_cast<quint16>(string >> 16)});
        }
        next = end;
    }

    FixedRecord<9>(sink, biff::kWindow2,
                   {static_cast<quint16>(index == 0 ? 0x06B6 : 0x00B6),  // first sheet selected
                    0, 0, 0x40, 0, 0, 0, 0, 0});
    Record(sink, biff::kEof, {});
}

}  // namespace harvel
