#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <vector>

#include "workbook/WorkbookData.h"

namespace harvel {

// Where a workbook goes as it is read, a cell at a time: a reader need not hold a table
// it only passes on. Sheets come one after another; a sheet's cells (1-based, none empty)
// in the order the file has them, where a place may come again and the later one wins.
class WorkbookSink {
public:
    virtual ~WorkbookSink() = default;

    virtual void Sheet(const QString& name) = 0;
    // How many cells the current sheet says it has room for: a hint, never trusted.
    virtual void Expect(std::size_t cells) = 0;
    virtual void Cell(int row, int col, QStringView text) = 0;
    // A text of 8-bit characters, as most files store them.
    virtual void Cell(int row, int col, QLatin1String text) = 0;
    // The current sheet's column widths, after its cells.
    virtual void Widths(std::vector<int> widths) = 0;
    virtual void Note(const LaterText& note) = 0;
};

// Builds the WorkbookData: each sheet's cells by row, then column, a place once.
class WorkbookBuilder final : public WorkbookSink {
public:
    void Sheet(const QString& name) override;
    void Expect(std::size_t cells) override;
    void Cell(int row, int col, QStringView text) override;
    void Cell(int row, int col, QLatin1String text) override;
    void Widths(std::vector<int> widths) override;
    void Note(const LaterText& note) override;

    [[nodiscard]] std::size_t SheetCount() const { return m_data.sheets.size(); }
    // The workbook as given; the builder is empty after.
    [[nodiscard]] WorkbookData Take();

private:
    // The current sheet's cells for a cell at (row, col): false where it only replaces
    // the last one's text (done by the caller).
    bool Place(int row, int col);
    void Finish();

    WorkbookData m_data;
    bool m_sorted = true;
};

// Gives every sheet, cell, width and note of `data` to `sink`, as a reader would.
void Replay(const WorkbookData& data, WorkbookSink& sink);

}  // namespace harvel
