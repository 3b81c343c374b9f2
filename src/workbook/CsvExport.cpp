#include "workbook/CsvExport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "workbook/XlsFile.h"

namespace harvel {

QChar CsvSeparatorFor(QChar decimalSeparator) {
    return decimalSeparator == u',' ? u';' : u',';
}

QByteArray SheetCsv(const SheetData& sheet, QChar separator) {
    int lastCol = 0;
    for (const auto& cell : sheet.cells) {
        lastCol = std::max(lastCol, cell.col);
    }
    const auto field = [separator](QStringView text) {
        if (!text.contains(separator) && !text.contains(u'"') && !text.contains(u'\n') &&
            !text.contains(u'\r')) {
            return text.toString();
        }
        QString quoted = text.toString();
        quoted.replace(u'"', QStringLiteral("\"\""));
        return u'"' + quoted + u'"';
    };
    QString out;
    int row = 1;
    std::size_t at = 0;
    const int lastRow = sheet.cells.empty() ? 0 : sheet.cells.back().row;
    for (; row <= lastRow; ++row) {
        int col = 1;
        for (; at < sheet.cells.size() && sheet.cells[at].row == row; ++at) {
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
    return out.toUtf8();
}

QStringList WriteCsvFiles(const WorkbookData& data, const std::vector<int>& sheets,
                          const QString& path, QChar separator) {
    QStringList written;
    const QFileInfo target(path);
    const QString stem = target.path() + u'/' + target.completeBaseName();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const int index = sheets[i];
        if (index < 0 || static_cast<std::size_t>(index) >= data.sheets.size()) {
            continue;
        }
        const SheetData& sheet = data.sheets[static_cast<std::size_t>(index)];
        QString name = sheet.name;
        name.replace(u'/', u'_').replace(u'\\', u'_');
        const QString file = i == 0 ? path : QStringLiteral("%1-%2.csv").arg(stem, name);
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(SheetCsv(sheet, separator)) < 0 ||
            !out.commit()) {
            throw XlsError(QStringLiteral("%1: %2").arg(file, out.errorString()).toStdString());
        }
        written << file;
    }
    return written;
}

}  // namespace harvel
