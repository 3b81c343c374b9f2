#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include "workbook/WorkbookData.h"

namespace harvel {

// A sheet as CSV for results programs: UTF-8, one line per row (CRLF) from the first to
// the last used row, one field per column up to the last used one; a field holding the
// separator, a quote or a line break is quoted, its quotes doubled. Each field is the text
// the grid shows: an entry typed as text ('0042) without its leading apostrophe. A text
// that a spreadsheet would take for a formula (it begins with =, +, -, @, TAB or CR) gets
// a leading apostrophe, but not a number or time ("-0:01.2500" stays as it is).
// `header`, when given, is the first line (the grid's column headings, from column 1): a
// results program tells the start number from the channel by it. The lines are as wide
// as the wider of the header and the data.
[[nodiscard]] QByteArray SheetCsv(const SheetData& sheet, QChar separator,
                                  const QStringList& header = {});

// The field separator that goes with the user's decimal separator: ';' where numbers
// are written with a comma, else ','.
[[nodiscard]] QChar CsvSeparatorFor(QChar decimalSeparator);

// A cell's text as a CSV field carries it: inert for a spreadsheet (see SheetCsv).
[[nodiscard]] QString InertCsvText(QStringView text);

// The files WriteCsvFiles writes, in its order.
[[nodiscard]] QStringList CsvFileNames(const WorkbookData& data, const std::vector<int>& sheets,
                                       const QString& path);

// Writes `sheets` (indexes into data.sheets, from 0) as CSV: the first to `path`, each
// further one beside it as "<name>-<sheet name>.csv", each with its header line from
// `headers` (by position in `sheets`; none where missing). Each file is written whole or
// not at all. Returns the files written; raises XlsError with the file and the reason.
QStringList WriteCsvFiles(const WorkbookData& data, const std::vector<int>& sheets,
                          const QString& path, QChar separator,
                          const std::vector<QStringList>& headers = {});

}  // namespace harvel
