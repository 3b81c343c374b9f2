#pragma once

#include <QString>
#include <vector>

#include "tools/LaterText.h"
#include "workbook/CellList.h"

namespace harvel {

// A workbook's content as plain data: what a file holds, and what a save writes. Taken
// from the grid in one step, so a save can run while the grid goes on changing.
struct SheetData {
    using Cell = CellList::Cell;
    QString name;
    // By row, then column; no empty texts. Each text is the grid's entry: a leading
    // apostrophe marks one typed as text ('0042), which the file holds as 0042 with the
    // quote prefix, and is not shown.
    CellList cells;
    std::vector<int> widths;  // per column from 1, in 1/256 of a character; may be shorter
    // In a workbook's snapshot: the rows before it are as in its snapshot before this one.
    int changedFrom = 1;
};

struct WorkbookData {
    std::vector<SheetData> sheets;
    // What reading a file left out and the user should hear of, each said once ("Sheet1:
    // 3 cells beyond the last column left out"), worded when shown.
    std::vector<LaterText> notes{};
    // A workbook's snapshot: which workbook, in which arrangement of sheets (0: none), and
    // its count.
    quint64 lineage = 0;
    quint64 serial = 0;
};

}  // namespace harvel
