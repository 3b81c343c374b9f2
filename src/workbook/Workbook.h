#pragma once

#include <QObject>
#include <QString>
#include <stdexcept>
#include <vector>

#include "workbook/WorkbookData.h"

namespace harvel {

// Raised by a grid operation on a cell, column or sheet that does not exist.
class GridError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The table's data: numbered sheets with names, sparse cells holding the entry text,
// column headings and widths, and the Modified flag. Rows, columns and sheets count from
// 1; every operation names its sheet (which sheet is shown is the grid's own). No
// widgets: the grid widget observes it through the signals.
class Workbook : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxRow = 65536;
    static constexpr int kMaxCol = 256;
    // Column width in 1/256 of a character, as a new sheet has it.
    static constexpr int kDefaultColWidth = 9 * 256;

    explicit Workbook(QObject* parent = nullptr);

    [[nodiscard]] int MaxRow() const { return kMaxRow; }
    [[nodiscard]] int MaxCol() const { return kMaxCol; }

    [[nodiscard]] int NumSheets() const { return static_cast<int>(m_sheets.size()); }
    void InsertSheets(int position, int count);
    void DeleteSheets(int position, int count);
    // Drops every sheet and starts over with `count` empty ones (a file read replaces all).
    void ResetSheets(int count);

    void set_SheetName(int sheet, const QString& name);
    [[nodiscard]] QString SheetName(int sheet) const;

    // Cells, headings and widths of a sheet given by number.
    [[nodiscard]] QString TextAt(int sheet, int row, int col) const;
    [[nodiscard]] QString EntryAt(int sheet, int row, int col) const;
    // The entry as a number; 0 when it is empty or not one.
    [[nodiscard]] double NumberAt(int sheet, int row, int col) const;
    // The heading shown above the column: its text, or its letters when none is set.
    [[nodiscard]] QString HeadingAt(int sheet, int col) const;
    void SetHeadingAt(int sheet, int col, const QString& text);
    // Column width in 1/256 of a character.
    [[nodiscard]] int WidthAt(int sheet, int col) const;
    void SetWidthAt(int sheet, int col, int width);
    void SetTextAt(int sheet, int row, int col, const QString& text);
    // Empties the cells of the block (a whole sheet when it spans the sheet).
    void ClearAt(int sheet, int row1, int col1, int row2, int col2);
    // The block's shown texts as tab-separated lines, up to the last used row and column
    // inside it: a whole sheet in one pass over its stored cells.
    [[nodiscard]] QString BlockText(int sheet, int top, int left, int bottom, int right) const;
    // Highest row / column holding a cell on `sheet`, 0 when it is empty.
    [[nodiscard]] int LastRow(int sheet) const;
    [[nodiscard]] int LastCol(int sheet) const;

    // The whole content as plain data (for a save that may run elsewhere), and its
    // replacement by the content of a file.
    [[nodiscard]] WorkbookData Snapshot() const;
    void Replace(const WorkbookData& data);

    [[nodiscard]] bool Modified() const { return m_modified; }
    // Grows with every content change: tells whether anything changed since a snapshot.
    [[nodiscard]] quint64 ChangeCount() const { return m_changes; }
    void SetModified(bool modified) { m_modified = modified; }

    [[nodiscard]] static QString ColumnLetters(int col);

signals:
    void cellChanged(int sheet, int row, int col);
    void sheetCleared(int sheet);
    void sheetsChanged();
    void headingChanged(int sheet, int col);
    void widthChanged(int sheet, int col);
    // Every sheet replaced at once (a file read, a reset): the first one is the one to show.
    void sheetsReplaced();

private:
    struct Cell {
        int col;
        QString entry;
    };
    struct SheetStore {
        QString name;
        // rows[r - 1]: the row's cells sorted by column; only filled cells are kept.
        std::vector<std::vector<Cell>> rows;
        std::vector<QString> headings;  // per column, empty: letters
        std::vector<int> widths;        // per column
        // The cells the last snapshot gave, kept for the next one: rows from `savedFrom`
        // on may have changed since. A race adds rows at the bottom, so a save every few
        // seconds copies only those instead of the whole sheet on the window's thread.
        mutable CellList saved;
        mutable int savedFrom = 1;
    };

    void CheckCell(int row, int col) const;
    void CheckCol(int col) const;
    void CheckSheet(int sheet) const;
    [[nodiscard]] SheetStore& SheetAt(int sheet) {
        return m_sheets[static_cast<std::size_t>(sheet - 1)];
    }
    [[nodiscard]] const SheetStore& SheetAt(int sheet) const {
        return m_sheets[static_cast<std::size_t>(sheet - 1)];
    }
    [[nodiscard]] static SheetStore NewSheet(int number);
    [[nodiscard]] static const QString* Find(const SheetStore& sheet, int row, int col);
    static bool Store(SheetStore& sheet, int row, int col, const QString& text);

    std::vector<SheetStore> m_sheets;
    // Tells a snapshot's reader which snapshots its rows can be matched with.
    quint64 m_lineage;
    mutable quint64 m_snapshots = 0;
    bool m_modified = false;
    quint64 m_changes = 0;
};

}  // namespace harvel
