#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include "workbook/WorkbookData.h"

namespace harvel {

// A sheet as CSV for results programs: UTF-8, one line per row (CRLF) from the first to
// the last used row, one field per column up to the last used one; a field holding the
// separator, a quote or a line break is quoted, its quotes doubled.
[[nodiscard]] QByteArray SheetCsv(const SheetData& sheet, QChar separator);

// The field separator that goes with the user's decimal separator: ';' where numbers
// are written with a comma, else ','.
[[nodiscard]] QChar CsvSeparatorFor(QChar decimalSeparator);

// Writes `sheets` (indexes into data.sheets, from 0) as CSV: the first to `path`, each
// further one beside it as "<name>-<sheet name>.csv". Each file is written whole or not
// at all. Returns the files written; raises XlsError with the file and the reason.
QStringList WriteCsvFiles(const WorkbookData& data, const std::vector<int>& sheets,
                          const QString& path, QChar separator);

}  // namespace harvel
