#pragma once

#include <QByteArray>
#include <QString>

#include "workbook/WorkbookData.h"

namespace harvel {

// The sheets of a BIFF8 Workbook stream (the bytes inside the OLE2 container), each cell
// as the text a spreadsheet shows for it: texts as they are, numbers in the general
// format, dates as YYYY-MM-DD, times of day as H:MM:SS.dddd (durations, formatted [h],
// with all their hours), booleans TRUE/FALSE, errors like
// #DIV/0!, formulas as their cached result; column widths as stored. Every record is
// bounds-checked: a damaged or encrypted stream raises XlsError, never more.
[[nodiscard]] WorkbookData DecodeBiff8(const QByteArray& stream);

// A spreadsheet's general format of a number: 15 significant digits, positional from
// 1E-09 up to 1E+15, else like 1E+20.
[[nodiscard]] QString GeneralNumberText(double value);

// A time in days as H:MM:SS.dddd, rounded to the ten-thousandth of a second; hours go
// on past 24 for a duration.
[[nodiscard]] QString DayFractionText(double days);

}  // namespace harvel
