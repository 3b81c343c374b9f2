#pragma once

#include <QByteArray>
#include <QString>

#include "workbook/WorkbookData.h"
#include "workbook/WorkbookSink.h"

namespace harvel {

// The sheets of a workbook stream (the bytes inside the OLE2 container: Excel 97 on, or
// Excel 5.0/95 with texts in the file's code page; or a whole Excel 2.x-4.0 file, read as
// its one sheet), each cell as the text a spreadsheet shows for it: texts as they are,
// numbers in the general format, dates as YYYY-MM-DD, times of day as H:MM:SS.dddd
// (durations, formatted [h], with all their hours), booleans TRUE/FALSE, errors like
// #DIV/0!, formulas as their cached result; column widths as stored. Texts come as the
// grid's entries (Workbook::TextAt): one of a quote-prefixed format, or one beginning with
// an apostrophe itself, gets a leading apostrophe that the grid does not show. Every record
// is bounds-checked: a damaged stream, or one encrypted with a password of its own, raises
// XlsError, never more; one encrypted with spreadsheets' default password is read.
// `version` gets 2, 3, 4, 5 or 8.
[[nodiscard]] WorkbookData DecodeBiff(const QByteArray& stream, int* version = nullptr);
// The same, given to `sink` as it is read (the cells of a sheet in the stream's order);
// what was given before an error stands.
void DecodeBiff(const QByteArray& stream, WorkbookSink& sink, int* version = nullptr);

// A spreadsheet's general format of a number: 15 significant digits, positional from
// 1E-09 up to 1E+15, else like 1E+20.
[[nodiscard]] QString GeneralNumberText(double value);

// A time in days as H:MM:SS.dddd, rounded to the ten-thousandth of a second; hours go
// on past 24 for a duration.
[[nodiscard]] QString DayFractionText(double days);

}  // namespace harvel
