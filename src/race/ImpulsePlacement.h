#pragma once

#include <QString>
#include <QStringList>

#include "race/TableState.h"
#include "tools/Separators.h"

namespace harvel {

struct Impulse;
class Workbook;

// Sheet numbers of the two records of every impulse.
constexpr int kPairingSheet = 1;
constexpr int kLogSheet = 2;
constexpr int kTableColumnWidth = 3450;
// The log sheet's columns, as its headings name them.
constexpr const char* kLogHeadings[] = {"Info", "Number", "Channel", "Type", "Time"};
constexpr int kLogColumns = 5;
constexpr int kLogNumberColumn = 2;
constexpr int kLogChannelColumn = 3;
constexpr int kLogTimeColumn = 5;

// A sheet's column headings as the grid shows them, for the first line of its CSV file:
// the log's columns, the pairing sheet's up to its last channel's column.
[[nodiscard]] QStringList CsvHeadings(const Workbook& book, int sheet);

// Text of a time value in the grid: truncated digits, hours not reduced modulo 24.
[[nodiscard]] QString TableTimeText(int time, int decimals, const Separators& separators);

// Headings of both sheets from the channel columns.
void WriteColumnHeaders(Workbook& book, const TableState& state);

// Writes one impulse into the log sheet and the pairing sheet (everything of the impulse
// handler but its debug log line). A grid error (a full sheet) leaves this function at
// the failing step; nothing written before it is undone, no later cell is written.
void PlaceImpulse(Workbook& book, TableState& state, const Impulse& impulse,
                  const Separators& separators);

// The pairing row the impulse would take (steps of the placement, nothing changed).
[[nodiscard]] int PairingRowFor(const Workbook& book, const TableState& state,
                                const Impulse& impulse);

// Whether both records of the impulse fit into the sheets: false when the log sheet is
// full or the pairing row would pass the last row.
[[nodiscard]] bool ImpulseFits(const Workbook& book, const TableState& state,
                               const Impulse& impulse);

}  // namespace harvel
