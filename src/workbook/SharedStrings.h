#pragma once

#include <QStringView>
#include <cstddef>
#include <utility>
#include <vector>

#include "workbook/WorkbookData.h"

namespace harvel {

class BiffSink;

// A workbook's shared string table (SST): every distinct cell text once, in the order of
// first use, each cell referring to its text by index. Made before anything is written,
// with the exact size of its records, so that the sheets' offsets can go ahead of it.
class SharedStrings {
public:
    // Interns every cell of `data`, whose texts must outlive this table: it keeps no copy.
    explicit SharedStrings(const WorkbookData& data);

    // The indexes of sheet `sheet`'s texts, one per cell.
    [[nodiscard]] const quint32* Indexes(std::size_t sheet) const {
        return index_.data() + sheets_[sheet].first;
    }
    // The SST and its CONTINUE records, then the EXTSST: the bytes Write writes.
    [[nodiscard]] qint64 Bytes() const;
    void Write(BiffSink& sink) const;

private:
    [[nodiscard]] QStringView TextOf(std::size_t ordinal) const;
    quint32 Intern(QStringView text, std::size_t hash, std::size_t ordinal);
    void Grow();
    [[nodiscard]] quint32 PerBucket() const;

    // Per sheet, the ordinal of its first cell (cells are numbered across the sheets).
    std::vector<std::pair<std::size_t, const CellList*>> sheets_;
    std::vector<quint32> index_;  // per cell ordinal
    // Open addressing: a slot holds the upper half of its text's hash << 32 | the ordinal of
    // the text's first cell + 1, or 0 when empty. The hash half spares most comparisons the
    // cache miss of reaching the text.
    std::vector<quint64> slots_;
    quint32 unique_ = 0;
    // The string table's records so far, as Write will lay them out.
    struct Count {
        qsizetype used = 8;  // body bytes of the record being filled: the SST's two counts
        qint64 done = 0;     // bytes of the records before it, headers included
        void Break() {
            done += 4 + used;
            used = 0;
        }
        void StringStart() {}
        void Header(qsizetype /*length*/, bool /*compressed*/) { used += 3; }
        void Flags(bool /*compressed*/) { used += 1; }
        void Chars(QStringView text, bool compressed) {
            used += text.size() * (compressed ? 1 : 2);
        }
    } count_;
};

}  // namespace harvel
