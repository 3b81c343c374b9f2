/*
 * Keeps a workbook's BIFF8 stream encoded from one save to the next. Each sheet is held as blocks
 * of rows, and one KeptStrings table is shared by every sheet. Update uses the snapshot's lineage
 * and serial to decide whether it follows the last one. If it does, Update drops each sheet's
 * blocks from the first changed row on and takes back string indexes from the first one that could
 * move. It then reindexes later sheets' kept blocks, encodes what is left and lays the stream out
 * again. Write needs a successful Update first and checks every offset against that layout.
 */
#include "workbook/KeptWorkbook.h"

#include <algorithm>
#include <climits>

#include "workbook/Biff8Layout.h"
#include "workbook/BiffSink.h"
#include "workbook/BiffText.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

// Where a LABELSST record keeps its string index.
constexpr qsizetype kIndexAt = 4 + 6;
// Texts no cell uses any more are forgotten, all at once, when they outnumber these.
constexpr std::size_t kUnusedAllowed = 65536;

// Records laid into a block's room at the end of its sheet's records.
struct BlockOut {
    // The next byte to write. It points into the sheet's records, which Encode has already resized
    // to the block's exact byte count.
    char* at;
    // Ignores the size asked for, since the room was made beforehand, so WriteBlock writes in
    // place with no growth or copy.
    char* Room(std::size_t /*size*/) { return at; }
    void Commit(std::size_t size) { at += size; }
};

// Binary search for the first cell whose row is at least `row`; it needs cells sorted by row and
// returns cells.size() when there is none. Example: rows 1, 1, 5, 40 and row 33 give 3.
std::size_t FirstCellFrom(const CellList& cells, int row) {
    std::size_t low = 0;
    std::size_t high = cells.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (cells[mid].row < row) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

}  // namespace

// A throw can leave blocks, ids and strings partly brought up to date, so everything is cleared
// before rethrowing, and the next Update encodes afresh.
void KeptWorkbook::Update(const WorkbookData& data) {
    try {
        UpdateOrThrow(data);
    } catch (...) {
        Clear();
        throw;
    }
}

// With sheets_ emptied, the next Update's sheet count (at least one) cannot match, so that Update
// never counts as following.
void KeptWorkbook::Clear() {
    sheets_.clear();
    strings_.Clear();
    lineage_ = 0;
    serial_ = 0;
}

void KeptWorkbook::UpdateOrThrow(const WorkbookData& data) {
    if (data.sheets.empty()) {
        throw XlsError("A workbook needs at least one sheet");
    }
    const std::size_t count = data.sheets.size();
    // again means this is the same snapshot the last Update had. follows also needs a nonzero
    // serial, the same lineage, the same or next serial and the same sheet count. It also fails
    // when texts no cell uses outnumber those in use by more than kUnusedAllowed, and then a fresh
    // start rids the table of them.
    const bool again = data.serial == serial_;
    const bool follows = data.serial != 0 && data.lineage == lineage_ &&
                         (again || data.serial == serial_ + 1) && count == sheets_.size() &&
                         strings_.Unused() <= strings_.Unique() + kUnusedAllowed;
    // Starting afresh, every sheet gets an empty Sheet, and keep stays 0 so every cell is encoded.
    if (!follows) {
        Clear();
        sheets_.resize(count);
    }
    lineage_ = data.lineage;
    serial_ = data.serial;
    encoded_ = 0;

    // Blocks kept as they are, per sheet: those wholly above its first changed row.
    std::vector<int> keep(count, 0);
    std::vector<std::size_t> fresh(count, 0);
    for (std::size_t s = 0; s < count; ++s) {
        if (follows) {
            // Blocks kept, counted from the top. With 32-row blocks, changedFrom 70 gives 69 / 32
            // = 2 (rows 1..64 kept), and changedFrom 64 gives 1 because row 64 lies in block 1.
            // The same snapshot again keeps every block, and one short of INT_MAX / kBlockRows
            // keeps keep * kBlockRows + 1 within int.
            keep[s] = again ? INT_MAX / biff8::kBlockRows - 1
                            : (std::max(1, data.sheets[s].changedFrom) - 1) / biff8::kBlockRows;
        }
        // The first cell not covered by a kept block, or cells.size() when nothing is left to
        // encode.
        fresh[s] = FirstCellFrom(data.sheets[s].cells, keep[s] * biff8::kBlockRows + 1);
    }
    // The first place in the stream's order where anything changed: the strings first used
    // from there on are laid out again, in the order they are met now.
    std::size_t changedSheet = count;
    // The first sheet that loses a block or gains cells; it stays count when nothing changed at
    // all.
    for (std::size_t s = 0; s < count && changedSheet == count; ++s) {
        const auto& blocks = sheets_[s].blocks;
        if ((!blocks.empty() && blocks.back().number >= keep[s]) ||
            fresh[s] < data.sheets[s].cells.size()) {
            changedSheet = s;
        }
    }
    // Indexes follow first use across the stream, so `from` is the startUnique of the first
    // dropped block in changedSheet. When that sheet only gains cells after its kept blocks,
    // `from` comes from the first block of a later sheet, whose strings now come after the new
    // ones. When nothing is found, `from` stays Unique() and every index is kept.
    quint32 from = strings_.Unique();
    for (std::size_t s = changedSheet; s < count && from == strings_.Unique(); ++s) {
        for (const Block& block : sheets_[s].blocks) {
            if (s > changedSheet || block.number >= keep[s]) {
                from = block.startUnique;
                break;
            }
        }
    }
    strings_.TruncateTo(from);

    // Room taken at once for what is encoded now (a table opened or encoded afresh is the
    // whole table): grown a piece at a time it would be copied over and over.
    for (std::size_t s = 0; s < count; ++s) {
        const CellList& cells = data.sheets[s].cells;
        // Rows are counted at each change of row, since the cells are sorted by row.
        if (cells.size() - fresh[s] > 4096) {
            std::size_t rows = 0;
            for (std::size_t i = fresh[s]; i < cells.size(); ++i) {
                rows += i == fresh[s] || cells[i].row != cells[i - 1].row ? 1 : 0;
            }
            Sheet& sheet = sheets_[s];
            sheet.ids.reserve(sheet.ids.size() + cells.size() - fresh[s]);
            sheet.records.reserve(
                sheet.records.size() +
                static_cast<qsizetype>(biff8::kLabelSstBytes *
                                           static_cast<qint64>(cells.size() - fresh[s]) +
                                       biff8::kRowBytes * static_cast<qint64>(rows)));
        }
    }

    cells_ = 0;
    // Sheets go in stream order, so strings_.Index gives each taken-back or new text the index a
    // freshly built table would give it.
    for (std::size_t s = 0; s < count; ++s) {
        Sheet& sheet = sheets_[s];
        auto& blocks = sheet.blocks;
        const auto changed = std::find_if(blocks.begin(), blocks.end(), [&](const Block& block) {
            return block.number >= keep[s];
        });
        // Records and ids are cut back to where the first dropped block began, and every block
        // after it goes too, since blocks are in row order.
        if (changed != blocks.end()) {
            sheet.records.truncate(changed->at);
            sheet.ids.resize(changed->firstId);
            blocks.erase(changed, blocks.end());
        }
        // Kept blocks of later sheets may refer to strings whose indexes were taken back. The
        // blocks of changedSheet before the change only use strings first met before `from`, so
        // their indexes stand.
        if (s > changedSheet) {
            for (Block& block : blocks) {
                Reindex(sheet, block, from);
            }
        }
        const CellList& cells = data.sheets[s].cells;
        // Each call encodes one block and moves next past it.
        for (std::size_t next = fresh[s]; next < cells.size();) {
            Encode(sheet, cells, next);
        }

        // Merged from the blocks in row order: the first block (while lastRow is still below zero)
        // sets firstRow, and the last block sets lastRow. Columns are rebuilt from the widths at
        // every Update.
        Biff8Stream::Sheet plan;
        for (const Block& block : blocks) {
            if (plan.lastRow < 0) {
                plan.firstRow = block.plan.firstRow;
            }
            plan.lastRow = block.plan.lastRow;
            plan.firstCol = std::min(plan.firstCol, block.plan.firstCol);
            plan.lastCol = std::max(plan.lastCol, block.plan.lastCol);
            plan.rowRecords += block.plan.rowRecords;
            plan.cells += block.plan.cells;
            plan.quoted = plan.quoted || block.plan.quoted;
        }
        plan.columns = Biff8Stream::Sheet::ColumnRuns(data.sheets[s].widths);
        cells_ += static_cast<quint32>(plan.cells);
        sheets_[s].plan = std::move(plan);
    }

    std::vector<Biff8Stream::Sheet> plans;
    bool quoted = false;
    for (const Sheet& sheet : sheets_) {
        plans.push_back(sheet.plan);
        quoted = quoted || sheet.plan.quoted;
    }
    // Sized with the string table's exact byte count; the globals_ and offsets_ given here are
    // what Write writes and checks against.
    bytes_ = biff8::LayOut(data, plans, quoted, strings_.Bytes(), globals_, offsets_);
}

void KeptWorkbook::Encode(Sheet& sheet, const CellList& cells, std::size_t& next) {
    Block block;
    // With 32-row blocks, row 33 gives 32 / 32 = 1 and row 32 gives 0.
    block.number = (cells[next].row - 1) / biff8::kBlockRows;
    // Strings laid out before this block's first cell; TruncateTo with this value takes back
    // exactly the strings first met from here on.
    block.startUnique = strings_.Unique();
    block.at = sheet.records.size();
    block.firstId = sheet.ids.size();
    Biff8Stream::Sheet& plan = block.plan;
    std::size_t end = next;
    int previousRow = 0;
    // The cells are sorted by row, so the block ends at the first cell of another block.
    for (; end < cells.size() && (cells[end].row - 1) / biff8::kBlockRows == block.number; ++end) {
        const CellList::Cell cell = cells[end];
        // This throw reaches Update, which clears everything kept.
        if (cell.row < 1 || cell.row > 65536 || cell.col < 1 || cell.col > 256 ||
            cell.text.isEmpty()) {
            throw XlsError("A cell lies outside the sheet or is empty");
        }
        if (plan.lastRow < 0) {
            plan.firstRow = cell.row - 1;
        }
        plan.lastRow = cell.row - 1;
        plan.firstCol = std::min(plan.firstCol, cell.col - 1);
        plan.lastCol = std::max(plan.lastCol, cell.col - 1);
        // previousRow starts at 0, so the block's first cell always counts a ROW record.
        plan.rowRecords += cell.row != previousRow ? 1 : 0;
        previousRow = cell.row;
        plan.quoted = plan.quoted || biff::QuotePrefixed(cell.text);
        // Find interns the text and Index gives a text with no index the next one, so indexes
        // follow first use.
        const quint32 id = strings_.Find(biff::CellText(cell.text));
        block.topIndex = std::max(block.topIndex, strings_.Index(id));
        sheet.ids.push_back(id);
    }
    plan.cells = end - next;
    encoded_ += plan.cells;
    // One ROW record per row and one LABELSST record per cell: the bytes WriteBlock fills.
    const qsizetype bytes =
        static_cast<qsizetype>(biff8::kRowBytes * static_cast<qint64>(plan.rowRecords) +
                               biff8::kLabelSstBytes * static_cast<qint64>(plan.cells));
    // Example: a capacity of 1000 that needs 1100 reserves max(1250, 1100) = 1250.
    if (sheet.records.capacity() < block.at + bytes) {
        // A quarter more each time: a race adds a little at every save, and what is kept
        // counts toward the program's memory.
        sheet.records.reserve(std::max(sheet.records.capacity() / 4 * 5, block.at + bytes));
    }
    sheet.records.resize(block.at + bytes);
    BlockOut out{sheet.records.data() + block.at};
    // Taken only after this block's push_backs, so the pointer stays valid while WriteBlock runs;
    // the lambda maps cell position i to its id.
    const quint32* ids = sheet.ids.data() + block.firstId;
    const std::size_t first = next;
    next = biff8::WriteBlock(out, cells, next,
                             [&](std::size_t i) { return strings_.Index(ids[i - first]); });
    sheet.blocks.push_back(block);
}

void KeptWorkbook::Reindex(Sheet& sheet, Block& block, quint32 from) {
    // Blocks are visited in stream order, so Unique() now counts the strings laid out before this
    // block, as a fresh Encode would record.
    block.startUnique = strings_.Unique();
    if (block.topIndex < from) {
        return;  // every string it uses kept its index
    }
    // The LABELSST records follow the block's ROW records, one every kLabelSstBytes, with the
    // index kIndexAt bytes into each (the 4-byte header and 6 body bytes come first).
    char* record = sheet.records.data() + block.at +
                   biff8::kRowBytes * static_cast<qint64>(block.plan.rowRecords) + kIndexAt;
    const quint32* ids = sheet.ids.data() + block.firstId;
    quint32 top = 0;
    for (std::size_t i = 0; i < block.plan.cells; ++i) {
        // A string whose index was taken back gets its new one here, at its first meeting.
        const quint32 index = strings_.Index(ids[i]);
        biff::Store32(record, index);
        top = std::max(top, index);
        record += biff8::kLabelSstBytes;
    }
    block.topIndex = top;
}

void KeptWorkbook::Write(BiffSink& sink) const {
    // The order is globals, string table, then each sheet. Positions are checked against offsets_
    // before each sheet and against bytes_ at the end, so output that disagrees with the layout
    // raises.
    biff8::WriteStreamStart(sink, globals_);
    strings_.Write(sink, cells_);
    biff8::WriteStringsEnd(sink);
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (sink.Position() != offsets_[i]) {
            throw XlsError("The workbook stream came out otherwise than laid out");
        }
        biff8::WriteSheetStart(sink, sheets_[i].plan);
        sink.Pass(sheets_[i].records.constData(),
                  static_cast<std::size_t>(sheets_[i].records.size()));
        biff8::WriteSheetEnd(sink, i);
    }
    if (sink.Position() != bytes_) {
        throw XlsError("The workbook stream came out otherwise than laid out");
    }
}

// Capacities rather than sizes, since reserved room is held too.
std::size_t KeptWorkbook::Footprint() const {
    std::size_t bytes = strings_.Footprint() + static_cast<std::size_t>(globals_.capacity());
    for (const Sheet& sheet : sheets_) {
        bytes += sheet.blocks.capacity() * sizeof(Block) +
                 static_cast<std::size_t>(sheet.records.capacity()) +
                 sheet.ids.capacity() * sizeof(quint32);
    }
    return bytes;
}

}  // namespace harvel
