/*
 * Shows one sheet of a Workbook as a flat table with a fixed number of rows and columns. Rows and
 * columns start at 0 here but at 1 in the workbook, so every call to the book adds one. Edits go
 * to the book, and the book's signals come back as dataChanged, headerDataChanged or a model reset
 * for the shown sheet only. Each sheet also keeps at most one marked cell, which gets a light
 * background and is repainted when the mark comes or goes.
 */
#include "widgets/SheetModel.h"

#include <QColor>

#include "workbook/Workbook.h"

namespace harvel {

SheetModel::SheetModel(Workbook* book, QObject* parent)
    : QAbstractTableModel(parent), m_book(book) {
    // Each workbook signal is passed on to the views only when it concerns m_sheet.
    connect(book, &Workbook::cellChanged, this, &SheetModel::OnCellChanged);
    connect(book, &Workbook::sheetCleared, this, &SheetModel::OnSheetCleared);
    connect(book, &Workbook::headingChanged, this, &SheetModel::OnHeadingChanged);
    connect(book, &Workbook::sheetsChanged, this, &SheetModel::OnSheetsChanged);
}

void SheetModel::SetShownSheet(int sheet) {
    if (sheet == m_sheet) {
        return;
    }
    // A reset makes views read every cell and header again for the new sheet.
    beginResetModel();
    m_sheet = sheet;
    endResetModel();
}

int SheetModel::rowCount(const QModelIndex& parent) const {
    // The size is always the workbook's maximum, however few cells hold data; views only ask for
    // the cells they show.
    return parent.isValid() ? 0 : Workbook::kMaxRow;
}

int SheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Workbook::kMaxCol;
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    // A sheet number past the book's last sheet shows an empty table instead of reaching the
    // workbook.
    if (!index.isValid() || m_sheet > m_book->NumSheets()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        // DisplayRole gives the shown text, and EditRole the entry an editor starts from.
        return m_book->TextAt(m_sheet, index.row() + 1, index.column() + 1);
    }
    if (role == Qt::EditRole) {
        return m_book->EntryAt(m_sheet, index.row() + 1, index.column() + 1);
    }
    if (role == Qt::BackgroundRole && IsMarked(m_sheet, index.row() + 1, index.column() + 1)) {
        return QColor(255, 244, 176);  // the newest time: seen at a glance
    }
    return {};
}

bool SheetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || m_sheet > m_book->NumSheets()) {
        return false;
    }
    // The workbook's cellChanged signal reports the change back as dataChanged.
    m_book->SetTextAt(m_sheet, index.row() + 1, index.column() + 1, value.toString());
    return true;
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        // Row headers are numbered from 1, independent of the sheet.
        return section + 1;
    }
    if (m_sheet > m_book->NumSheets()) {
        // Without a valid sheet, columns are still labelled with their letters.
        return Workbook::ColumnLetters(section + 1);
    }
    return m_book->HeadingAt(m_sheet, section + 1);
}

Qt::ItemFlags SheetModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

void SheetModel::Mark(int sheet, int row, int col) {
    // The old mark is erased before its cell is reported, so the view reads it back as unmarked.
    // Moving a mark from (4,2) to (5,2) repaints both cells.
    const auto old = m_marks.find(sheet);
    if (old != m_marks.end()) {
        const auto [oldRow, oldCol] = old->second;
        m_marks.erase(old);
        CellUpdated(sheet, oldRow, oldCol);
    }
    m_marks[sheet] = {row, col};
    CellUpdated(sheet, row, col);
}

void SheetModel::ClearMarks() {
    // The marks are moved out and the map is cleared before any signal, so IsMarked is already
    // false for every cell the views repaint.
    auto marks = std::move(m_marks);
    m_marks.clear();
    for (const auto& [sheet, cell] : marks) {
        CellUpdated(sheet, cell.first, cell.second);
    }
}

bool SheetModel::IsMarked(int sheet, int row, int col) const {
    const auto mark = m_marks.find(sheet);
    return mark != m_marks.end() && mark->second == std::pair{row, col};
}

void SheetModel::CellUpdated(int sheet, int row, int col) {
    // Marks on other sheets or outside the table change nothing visible and emit nothing.
    if (sheet == m_sheet && row >= 1 && row <= Workbook::kMaxRow && col >= 1 &&
        col <= Workbook::kMaxCol) {
        const QModelIndex cell = index(row - 1, col - 1);
        emit dataChanged(cell, cell, {Qt::BackgroundRole});
    }
}

void SheetModel::OnCellChanged(int sheet, int row, int col) {
    if (sheet == m_sheet) {
        const QModelIndex cell = index(row - 1, col - 1);
        emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
    }
}

void SheetModel::OnSheetCleared(int sheet) {
    if (sheet == m_sheet) {
        // Without a list of roles, dataChanged tells views that every role of the whole sheet may
        // have changed.
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

void SheetModel::OnHeadingChanged(int sheet, int col) {
    if (sheet == m_sheet) {
        emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
    }
}

void SheetModel::OnSheetsChanged() {
    beginResetModel();
    // When sheets are removed, the shown sheet is clamped to the last one left.
    if (m_sheet > m_book->NumSheets()) {
        m_sheet = m_book->NumSheets();
    }
    endResetModel();
}

}  // namespace harvel
