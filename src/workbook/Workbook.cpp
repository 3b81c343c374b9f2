/*
 * Holds a workbook's sheets in memory, each a list of rows whose cells stay sorted by column, with
 * a name, headings and column widths. Public accessors check sheet, row and column and raise
 * GridError outside range; setters emit signals. Cell edits lower the sheet's savedFrom to the
 * first row changed, and Snapshot rebuilds its row-sorted saved list only from that row, passing
 * it on as changedFrom. m_lineage is renewed whenever the set of sheets changes, and serial counts
 * snapshots, which is how KeptWorkbook tells a following snapshot from a new one.
 */
#include "workbook/Workbook.h"

#include <algorithm>
#include <atomic>

namespace harvel {
namespace {

// The first cell of a row at or after `col` (cells are sorted by column).
template <typename Cells>
auto CellPosition(Cells& cells, int col) {
    // lower_bound on column: the cell at `col`, or where it would be inserted.
    return std::lower_bound(cells.begin(), cells.end(), col,
                            [](const auto& cell, int c) { return cell.col < c; });
}

// For example, ("Row", 0, last) gives "Row 0 is outside 1..last".
QString RangeText(const char* what, int value, int last) {
    return QStringLiteral("%1 %2 is outside 1..%3").arg(QLatin1String(what)).arg(value).arg(last);
}

// Every workbook and every arrangement of its sheets has a number of its own in the process.
quint64 NewLineage() {
    // Atomic, so workbooks on different threads still get distinct numbers; the first one is 1.
    static std::atomic<quint64> last{0};
    return ++last;
}

}  // namespace

Workbook::Workbook(QObject* parent) : QObject(parent), m_lineage(NewLineage()) {
    // A workbook starts with one sheet, Sheet1.
    m_sheets.push_back(NewSheet(1));
}

Workbook::SheetStore Workbook::NewSheet(int number) {
    SheetStore sheet;
    sheet.name = QStringLiteral("Sheet%1").arg(number);
    return sheet;
}

QString Workbook::ColumnLetters(int col) {
    QString letters;
    // Bijective base 26: 26 gives Z. For 28, 27 % 26 = 1 gives B, then n = 27 / 26 = 1 gives A, so
    // the result is "AB". A column of 0 or less gives an empty string.
    for (int n = col; n > 0; n = (n - 1) / 26) {
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    }
    return letters;
}

void Workbook::CheckCell(int row, int col) const {
    if (row < 1 || row > kMaxRow) {
        throw GridError(RangeText("Row", row, kMaxRow).toStdString());
    }
    CheckCol(col);
}

void Workbook::CheckCol(int col) const {
    if (col < 1 || col > kMaxCol) {
        throw GridError(RangeText("Column", col, kMaxCol).toStdString());
    }
}

void Workbook::CheckSheet(int sheet) const {
    if (sheet < 1 || sheet > NumSheets()) {
        throw GridError(RangeText("Sheet", sheet, NumSheets()).toStdString());
    }
}

void Workbook::InsertSheets(int position, int count) {
    // position may be one past the last sheet, to append.
    if (position < 1 || position > NumSheets() + 1 || count < 0) {
        throw GridError(RangeText("Sheet", position, NumSheets() + 1).toStdString());
    }
    std::vector<SheetStore> added;
    for (int i = 0; i < count; ++i) {
        // Names are numbered after the current count whatever the position: 3 sheets with 2
        // inserted give Sheet4 and Sheet5.
        added.push_back(NewSheet(NumSheets() + i + 1));
    }
    m_sheets.insert(m_sheets.begin() + (position - 1), std::make_move_iterator(added.begin()),
                    std::make_move_iterator(added.end()));
    if (count > 0) {
        // A new lineage, so the next snapshot does not count as following the last one.
        m_lineage = NewLineage();
        emit sheetsChanged();
    }
}

void Workbook::DeleteSheets(int position, int count) {
    CheckSheet(position);
    // At least one sheet must remain and the range must end within the workbook; count 0 is
    // accepted and changes nothing.
    if (count < 0 || position + count - 1 > NumSheets() || count >= NumSheets()) {
        throw GridError("Cannot delete these sheets: a workbook keeps at least one");
    }
    if (count == 0) {
        return;
    }
    m_sheets.erase(m_sheets.begin() + (position - 1), m_sheets.begin() + (position - 1 + count));
    m_lineage = NewLineage();
    m_modified = true;
    ++m_changes;
    emit sheetsChanged();
}

void Workbook::ResetSheets(int count) {
    m_lineage = NewLineage();
    m_sheets.clear();
    // A count of 0 or less still gives one sheet.
    for (int i = 1; i <= std::max(1, count); ++i) {
        m_sheets.push_back(NewSheet(i));
    }
    emit sheetsReplaced();
    emit sheetsChanged();
}

void Workbook::set_SheetName(int sheet, const QString& name) {
    CheckSheet(sheet);
    m_sheets[static_cast<std::size_t>(sheet - 1)].name = name;
    emit sheetsChanged();
}

QString Workbook::SheetName(int sheet) const {
    CheckSheet(sheet);
    return SheetAt(sheet).name;
}

void Workbook::SetHeadingAt(int sheet, int col, const QString& text) {
    CheckSheet(sheet);
    CheckCol(col);
    auto& headings = SheetAt(sheet).headings;
    // Headings are grown with empty strings, and HeadingAt shows column letters for those.
    if (headings.size() < static_cast<std::size_t>(col)) {
        headings.resize(static_cast<std::size_t>(col));
    }
    headings[static_cast<std::size_t>(col - 1)] = text;
    emit headingChanged(sheet, col);
}

QString Workbook::HeadingAt(int sheet, int col) const {
    CheckSheet(sheet);
    CheckCol(col);
    const auto& headings = SheetAt(sheet).headings;
    if (static_cast<std::size_t>(col) <= headings.size() &&
        !headings[static_cast<std::size_t>(col - 1)].isEmpty()) {
        return headings[static_cast<std::size_t>(col - 1)];
    }
    return ColumnLetters(col);
}

void Workbook::SetWidthAt(int sheet, int col, int width) {
    CheckSheet(sheet);
    CheckCol(col);
    // 255 * 256 = 65280.
    if (width < 0 || width > 255 * 256) {
        throw GridError("Column width is outside 0..65280");
    }
    auto& widths = SheetAt(sheet).widths;
    if (widths.size() < static_cast<std::size_t>(col)) {
        // Columns skipped over in between take the default width.
        widths.resize(static_cast<std::size_t>(col), kDefaultColWidth);
    }
    widths[static_cast<std::size_t>(col - 1)] = width;
    emit widthChanged(sheet, col);
}

int Workbook::WidthAt(int sheet, int col) const {
    CheckSheet(sheet);
    CheckCol(col);
    const auto& widths = SheetAt(sheet).widths;
    return static_cast<std::size_t>(col) <= widths.size()
               ? widths[static_cast<std::size_t>(col - 1)]
               : kDefaultColWidth;
}

const QString* Workbook::Find(const SheetStore& sheet, int row, int col) {
    // Rows past the stored ones hold nothing; callers have checked that row is at least 1.
    if (static_cast<std::size_t>(row) > sheet.rows.size()) {
        return nullptr;
    }
    const auto& cells = sheet.rows[static_cast<std::size_t>(row - 1)];
    const auto it = CellPosition(cells, col);
    return (it != cells.end() && it->col == col) ? &it->entry : nullptr;
}

bool Workbook::Store(SheetStore& sheet, int row, int col, const QString& text) {
    // Lowered before knowing whether anything changes, so removing an absent cell still makes the
    // next Snapshot retake from this row.
    sheet.savedFrom = std::min(sheet.savedFrom, row);
    // Empty text removes the cell, and the result tells whether one was removed; storing non-empty
    // text always returns true.
    if (text.isEmpty()) {
        if (static_cast<std::size_t>(row) > sheet.rows.size()) {
            return false;
        }
        auto& cells = sheet.rows[static_cast<std::size_t>(row - 1)];
        const auto it = CellPosition(cells, col);
        if (it == cells.end() || it->col != col) {
            return false;
        }
        cells.erase(it);
        return true;
    }
    if (sheet.rows.size() < static_cast<std::size_t>(row)) {
        sheet.rows.resize(static_cast<std::size_t>(row));
    }
    auto& cells = sheet.rows[static_cast<std::size_t>(row - 1)];
    const auto it = CellPosition(cells, col);
    if (it != cells.end() && it->col == col) {
        it->entry = text;
    } else {
        // Inserting at the lower_bound position keeps the row sorted by column.
        cells.insert(it, Cell{col, text});
    }
    return true;
}

void Workbook::SetTextAt(int sheet, int row, int col, const QString& text) {
    CheckSheet(sheet);
    CheckCell(row, col);
    Store(SheetAt(sheet), row, col, text);
    // Every call counts as a change, even when the text is the same.
    m_modified = true;
    ++m_changes;
    emit cellChanged(sheet, row, col);
}

QString Workbook::TextAt(int sheet, int row, int col) const {
    CheckSheet(sheet);
    CheckCell(row, col);
    const QString* entry = Find(SheetAt(sheet), row, col);
    if (entry == nullptr) {
        return {};
    }
    // A leading apostrophe marks an entry typed as text; it is not shown.
    return entry->startsWith(u'\'') ? entry->mid(1) : *entry;
}

QString Workbook::EntryAt(int sheet, int row, int col) const {
    CheckSheet(sheet);
    CheckCell(row, col);
    const QString* entry = Find(SheetAt(sheet), row, col);
    return entry != nullptr ? *entry : QString();
}

double Workbook::NumberAt(int sheet, int row, int col) const {
    CheckSheet(sheet);
    CheckCell(row, col);
    const QString* entry = Find(SheetAt(sheet), row, col);
    if (entry == nullptr) {
        return 0.0;
    }
    bool ok = false;
    // Trimmed first, so " 3.5 " gives 3.5; a non-number, including an apostrophe-prefixed "'12",
    // gives 0.
    const double value = entry->trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

void Workbook::ClearAt(int number, int row1, int col1, int row2, int col2) {
    CheckSheet(number);
    CheckCell(row1, col1);
    CheckCell(row2, col2);
    auto& sheet = SheetAt(number);
    // Rows beyond the stored ones have nothing to clear.
    const int lastRow = std::min(row2, static_cast<int>(sheet.rows.size()));
    // Clearing the whole sheet frees its rows and retakes it from row 1; it counts a change only
    // when there were cells.
    if (row1 == 1 && col1 == 1 && row2 == kMaxRow && col2 == kMaxCol) {
        const bool hadCells = LastRow(number) > 0;
        sheet.savedFrom = 1;
        sheet.rows.clear();
        sheet.rows.shrink_to_fit();
        if (hadCells) {
            m_modified = true;
            ++m_changes;
        }
        emit sheetCleared(number);
        return;
    }
    sheet.savedFrom = std::min(sheet.savedFrom, row1);
    for (int row = row1; row <= lastRow; ++row) {
        auto& cells = sheet.rows[static_cast<std::size_t>(row - 1)];
        const auto before = cells.size();
        std::erase_if(cells,
                      [&](const Cell& cell) { return cell.col >= col1 && cell.col <= col2; });
        // Each row that loses cells counts as one change.
        if (cells.size() != before) {
            m_modified = true;
            ++m_changes;
        }
    }
    emit sheetCleared(number);
}

WorkbookData Workbook::Snapshot() const {
    WorkbookData data;
    data.lineage = m_lineage;
    // Serials count up from 1 with each call. Snapshot is const, so m_snapshots, saved and
    // savedFrom must be mutable members.
    data.serial = ++m_snapshots;
    for (const SheetStore& sheet : m_sheets) {
        SheetData out;
        out.name = sheet.name;
        // Cells from this row on may differ from the last snapshot; KeptWorkbook keeps its blocks
        // above it.
        out.changedFrom = sheet.savedFrom;
        const auto rows = static_cast<int>(sheet.rows.size());
        // kMaxRow + 1 means no row changed since the last Snapshot, so saved is handed on as it
        // is.
        if (sheet.savedFrom <= kMaxRow) {
            CellList& saved = sheet.saved;
            // The kept cells of the rows above the first change stay.
            std::size_t keep = 0;
            // Binary search for the first saved cell at or after savedFrom, saved being sorted by
            // row. Rows 1, 2, 2, 5, 9 with savedFrom 5 give keep = 3.
            std::size_t drop = saved.size();
            while (keep < drop) {
                const std::size_t mid = keep + (drop - keep) / 2;
                if (saved[mid].row < sheet.savedFrom) {
                    keep = mid + 1;
                } else {
                    drop = mid;
                }
            }
            saved.Truncate(keep);
            if (keep == 0) {
                // Room taken once: a full table grown by doubling would be copied and
                // faulted in twice over on the user-interface thread. Rows added to kept
                // ones grow the list as a vector grows.
                std::size_t cells = 0;
                std::size_t chars = 0;
                for (int r = sheet.savedFrom; r <= rows; ++r) {
                    const auto& row = sheet.rows[static_cast<std::size_t>(r - 1)];
                    cells += row.size();
                    for (const Cell& cell : row) {
                        chars += static_cast<std::size_t>(cell.entry.size());
                    }
                }
                saved.reserve(cells, chars);
            }
            // When savedFrom lies past the stored rows, nothing is added.
            for (int r = sheet.savedFrom; r <= rows; ++r) {
                for (const Cell& cell : sheet.rows[static_cast<std::size_t>(r - 1)]) {
                    saved.push_back({r, cell.col, cell.entry});
                }
            }
            // Marks the sheet as fully taken, until the next edit lowers it.
            sheet.savedFrom = kMaxRow + 1;
        }
        out.cells = sheet.saved;  // shared: the next change copies it if a save still holds it
        out.widths = sheet.widths;
        data.sheets.push_back(std::move(out));
    }
    return data;
}

void Workbook::Replace(const WorkbookData& data) {
    std::vector<SheetStore> sheets;
    for (const SheetData& in : data.sheets) {
        SheetStore sheet;
        sheet.name = in.name;
        for (const auto& cell : in.cells) {
            // Cells out of range are dropped; Store keeps each row sorted by column.
            if (cell.row >= 1 && cell.row <= kMaxRow && cell.col >= 1 && cell.col <= kMaxCol) {
                Store(sheet, cell.row, cell.col, cell.text.toString());
            }
        }
        sheet.widths = in.widths;
        sheets.push_back(std::move(sheet));
    }
    if (sheets.empty()) {
        sheets.push_back(NewSheet(1));
    }
    m_sheets = std::move(sheets);
    // A new lineage, so the next save encodes everything afresh.
    m_lineage = NewLineage();
    emit sheetsReplaced();
    emit sheetsChanged();
}

QString Workbook::BlockText(int sheet, int top, int left, int bottom, int right) const {
    CheckSheet(sheet);
    CheckCell(top, left);
    CheckCell(bottom, right);
    const SheetStore& store = SheetAt(sheet);
    // Beyond the used area a block holds nothing; one cell keeps its line all the same.
    if (bottom > top || right > left) {
        bottom = std::max(top, std::min(bottom, LastRow(sheet)));
        right = std::max(left, std::min(right, LastCol(sheet)));
    }
    QString text;
    // Room guessed at 4 characters per cell.
    text.reserve(static_cast<qsizetype>(bottom - top + 1) * (right - left + 1) * 4);
    for (int row = top; row <= bottom; ++row) {
        static const std::vector<Cell> kNone;
        const auto& cells = static_cast<std::size_t>(row) <= store.rows.size()
                                ? store.rows[static_cast<std::size_t>(row - 1)]
                                : kNone;
        // One lower_bound per row; after that the iterator walks along with col, both ascending.
        auto cell = std::lower_bound(cells.begin(), cells.end(), left,
                                     [](const Cell& c, int col) { return c.col < col; });
        for (int col = left; col <= right; ++col) {
            if (col > left) {
                text += u'\t';
            }
            if (cell != cells.end() && cell->col == col) {
                // A leading apostrophe marks an entry typed as text; it is not shown.
                text += cell->entry.startsWith(u'\'') ? QStringView(cell->entry).mid(1)
                                                      : QStringView(cell->entry);
                ++cell;
            }
        }
        text += u'\n';
    }
    return text;
}

int Workbook::LastRow(int sheet) const {
    CheckSheet(sheet);
    const auto& rows = SheetAt(sheet).rows;
    // Trailing rows can be empty after clears, so the scan runs from the end; an empty sheet gives
    // 0.
    for (auto r = rows.size(); r > 0; --r) {
        if (!rows[r - 1].empty()) {
            return static_cast<int>(r);
        }
    }
    return 0;
}

int Workbook::LastCol(int sheet) const {
    CheckSheet(sheet);
    int last = 0;
    for (const auto& cells : SheetAt(sheet).rows) {
        if (!cells.empty()) {
            // back() holds the row's highest column, since cells are sorted by column.
            last = std::max(last, cells.back().col);
        }
    }
    return last;
}

}  // namespace harvel
