/*
 * Turns sorted sheet cells into CSV text and writes chosen sheets to files. SheetCsv sets the line
 * width from the header and the highest column, then walks the cells row by row, filling missing
 * columns and rows with bare separators. Each field is made inert by InertCsvText and then quoted
 * as needed. WriteCsvFiles takes its file names from CsvFileNames and keeps both in step by a
 * counter of valid sheet indexes.
 */
#include "workbook/CsvExport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <string_view>

#include "workbook/XlsFile.h"

namespace harvel {

QChar CsvSeparatorFor(QChar decimalSeparator) {
    return decimalSeparator == u',' ? u';' : u',';
}

// Examples: "-42" and "1,5" pass. "-", "1." and "12a" fail, and "+1" fails because only '-' is
// skipped.
bool IsPlainNumberOrTime(QStringView text) {
    // Digits parted by '.', ',' or ':', after at most one '-': "-0:01.2500", "42".
    if (text.startsWith(u'-')) {
        text = text.mid(1);
    }
    if (text.isEmpty() || !text.front().isDigit() || !text.back().isDigit()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar ch) {
        return (ch >= u'0' && ch <= u'9') || ch == u'.' || ch == u',' || ch == u':';
    });
}

// Examples: "=SUM(A1)" becomes "'=SUM(A1)" and "-x" becomes "'-x", while "-5" and "" stay as they
// are.
QString InertCsvText(QStringView text) {
    static constexpr char16_t kFormulaStart[] = u"=+-@\t\r";
    if (text.isEmpty() ||
        std::u16string_view(kFormulaStart).find(text.front().unicode()) ==
            std::u16string_view::npos ||
        IsPlainNumberOrTime(text)) {
        return text.toString();
    }
    return u'\'' + text.toString();
}

QByteArray SheetCsv(const SheetData& sheet, QChar separator, const QStringList& header) {
    // Starting from the header's count lets a header wider than the data widen every line.
    int lastCol = static_cast<int>(header.size());
    for (const auto& cell : sheet.cells) {
        lastCol = std::max(lastCol, cell.col);
    }
    const auto field = [separator](QStringView cell) {
        // The text the grid shows (a typed leading apostrophe is none of it); a spreadsheet
        // that opens the file must never take it for a formula.
        const QString text = InertCsvText(cell.startsWith(u'\'') ? cell.mid(1) : cell);
        if (!text.contains(separator) && !text.contains(u'"') && !text.contains(u'\n') &&
            !text.contains(u'\r')) {
            return text;
        }
        QString quoted = text;
        quoted.replace(u'"', QStringLiteral("\"\""));
        return u'"' + quoted + u'"';
    };
    QString out;
    if (!header.isEmpty()) {
        for (int col = 1; col <= lastCol; ++col) {
            if (col > 1) {
                out += separator;
            }
            if (col <= header.size()) {
                out += field(header[col - 1]);
            }
        }
        out += QStringLiteral("\r\n");
    }
    int row = 1;
    std::size_t at = 0;
    // The walk assumes cells ordered by row, then column: the last cell gives the last row, and
    // each row takes a contiguous run.
    const int lastRow = sheet.cells.empty() ? 0 : sheet.cells.back().row;
    for (; row <= lastRow; ++row) {
        int col = 1;
        for (; at < sheet.cells.size() && sheet.cells[at].row == row; ++at) {
            // `col` stays on the last written column, so the separators added equal the gap. For
            // example, a lone cell at column 3 with lastCol 4 gives ",,x,": four fields. A row
            // with no cells gives lastCol - 1 separators.
            for (; col < sheet.cells[at].col; ++col) {
                out += separator;
            }
            out += field(sheet.cells[at].text);
        }
        for (; col < lastCol; ++col) {
            out += separator;
        }
        out += QStringLiteral("\r\n");
    }
    // UTF-8 without a byte order mark.
    return out.toUtf8();
}

QStringList CsvFileNames(const WorkbookData& data, const std::vector<int>& sheets,
                         const QString& path) {
    QStringList names;
    const QFileInfo target(path);
    // completeBaseName drops only the last suffix. With "/out/race.csv", a later sheet "Men/Open"
    // becomes "/out/race-Men_Open.csv".
    const QString stem = target.path() + u'/' + target.completeBaseName();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const int index = sheets[i];
        // Invalid indexes get no name, so names line up with the valid sheets only.
        if (index < 0 || static_cast<std::size_t>(index) >= data.sheets.size()) {
            continue;
        }
        QString name = data.sheets[static_cast<std::size_t>(index)].name;
        name.replace(u'/', u'_').replace(u'\\', u'_');
        names << (names.isEmpty() ? path : QStringLiteral("%1-%2.csv").arg(stem, name));
    }
    return names;
}

QStringList WriteCsvFiles(const WorkbookData& data, const std::vector<int>& sheets,
                          const QString& path, QChar separator,
                          const std::vector<QStringList>& headers) {
    QStringList written;
    const QStringList files = CsvFileNames(data, sheets, path);
    std::size_t next = 0;
    for (const int index : sheets) {
        if (index < 0 || static_cast<std::size_t>(index) >= data.sheets.size()) {
            continue;
        }
        const SheetData& sheet = data.sheets[static_cast<std::size_t>(index)];
        // `next` advances only for valid sheets, so it indexes both the headers and the names from
        // CsvFileNames. An invalid index therefore shifts later headers down.
        const QStringList header = next < headers.size() ? headers[next] : QStringList();
        const QString& file = files[static_cast<qsizetype>(next++)];
        // QSaveFile commits each file separately: files written before a failure stay on disk.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(SheetCsv(sheet, separator, header)) < 0 ||
            !out.commit()) {
            throw XlsError(QStringLiteral("%1: %2").arg(file, out.errorString()).toStdString());
        }
        written << file;
    }
    return written;
}

}  // namespace harvel
