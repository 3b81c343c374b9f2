/*
 * Collects a reader's sheets, cells, widths and notes into a WorkbookData, and plays such data
 * back into any sink. Each cell goes to the last sheet added, so Sheet must come before any
 * Expect, Cell or Widths. A cell that repeats the place just before it only replaces that cell's
 * text. When any cell arrives out of row-then-column order, the sheet is sorted, keeping each
 * place's last record, either when the next sheet starts or at Take.
 */
#include "workbook/WorkbookSink.h"

#include <utility>

namespace harvel {

void WorkbookBuilder::Sheet(const QString& name) {
    // On the first call there is no sheet yet, but m_sorted is still true, so Finish does not
    // touch back().
    Finish();
    m_data.sheets.push_back({name, {}, {}});
}

void WorkbookBuilder::Expect(std::size_t cells) {
    CellList& list = m_data.sheets.back().cells;
    // The hint only counts before the first cell.
    if (list.empty()) {
        list.reserve(cells);
    }
}

bool WorkbookBuilder::Place(int row, int col) {
    const CellList& list = m_data.sheets.back().cells;
    if (list.empty()) {
        return true;
    }
    const auto last = list.back();
    if (last.row == row && last.col == col) {
        return false;
    }
    // Once cleared, the flag stays cleared until Finish. After (2,5), a cell at (2,3) or (1,9)
    // clears it; (2,6) or (3,1) keeps it.
    m_sorted = m_sorted && (last.row < row || (last.row == row && last.col < col));
    return true;
}

void WorkbookBuilder::Cell(int row, int col, QStringView text) {
    CellList& list = m_data.sheets.back().cells;
    if (Place(row, col)) {
        list.push_back({row, col, text});
    } else {
        list.SetLastText(text);
    }
}

void WorkbookBuilder::Cell(int row, int col, QLatin1String text) {
    CellList& list = m_data.sheets.back().cells;
    if (Place(row, col)) {
        list.AddLatin1(row, col, text.data(), static_cast<std::size_t>(text.size()));
    } else {
        list.SetLastText(QString(text));
    }
}

void WorkbookBuilder::Widths(std::vector<int> widths) {
    m_data.sheets.back().widths = std::move(widths);
}

void WorkbookBuilder::Note(const LaterText& note) {
    m_data.notes.push_back(note);
}

void WorkbookBuilder::Finish() {
    if (!m_sorted) {
        // The last record of a cell wins.
        m_data.sheets.back().cells.SortKeepingLast();
    }
    m_sorted = true;
}

WorkbookData WorkbookBuilder::Take() {
    if (!m_data.sheets.empty()) {
        // Finish acts on back(), so it is skipped when no sheet was ever added.
        Finish();
    }
    WorkbookData data = std::move(m_data);
    m_data = {};
    return data;
}

void Replay(const WorkbookData& data, WorkbookSink& sink) {
    for (const SheetData& sheet : data.sheets) {
        sink.Sheet(sheet.name);
        sink.Expect(sheet.cells.size());
        for (const auto& cell : sheet.cells) {
            sink.Cell(cell.row, cell.col, cell.text);
        }
        sink.Widths(sheet.widths);
    }
    for (const LaterText& note : data.notes) {
        sink.Note(note);
    }
}

}  // namespace harvel
