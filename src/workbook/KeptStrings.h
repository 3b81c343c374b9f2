#pragma once

#include <QByteArray>
#include <QStringView>
#include <cstddef>
#include <vector>

namespace harvel {

class BiffSink;

// The shared string table of a workbook saved again and again, as SharedStrings lays it out
// (the same bytes), but kept from one save to the next and laid out as it grows: a text is
// known by an id that never changes, and its index, which a save may give anew from some
// point on (TruncateTo), is laid out again from there.
class KeptStrings {
public:
    static constexpr quint32 kNone = 0xFFFFFFFF;

    // The id of `text`, which is copied in when it is new; it has no index yet then.
    [[nodiscard]] quint32 Find(QStringView text);
    // The index of text `id`, laid out at the end of the table when it has none.
    quint32 Index(quint32 id);
    // Texts with an index.
    [[nodiscard]] quint32 Unique() const { return static_cast<quint32>(order_.size()); }
    // Texts known that have no index (no cell used them since they were taken back).
    [[nodiscard]] std::size_t Unused() const { return texts_.size() - order_.size(); }
    // Indexes from `unique` on are taken back, the layout goes on from there.
    void TruncateTo(quint32 unique);
    // Forgets every text.
    void Clear();
    // Room for about `texts` texts, taken at once (a table encoded whole).
    void Reserve(std::size_t texts);
    // What it holds, in bytes of memory.
    [[nodiscard]] std::size_t Footprint() const;

    // The SST and its CONTINUE records, then the EXTSST: the bytes Write writes.
    [[nodiscard]] qint64 Bytes() const;
    // `cells`: how many cells refer to the table.
    void Write(BiffSink& sink, quint32 cells) const;

private:
    struct Text {
        std::size_t at;  // in chars_
        quint32 size;
        quint32 index;
    };
    [[nodiscard]] QStringView TextOf(quint32 id) const {
        return {chars_.data() + texts_[id].at, static_cast<qsizetype>(texts_[id].size)};
    }
    void Grow();
    void Place(QStringView text);
    void Break();
    [[nodiscard]] quint32 PerBucket() const;
    [[nodiscard]] qint64 RecordOf(qint64 offset) const;

    std::vector<char16_t> chars_;
    std::vector<Text> texts_;  // by id
    // Open addressing: a slot holds the upper half of its text's hash << 32 | id + 1, or 0.
    // The hash half spares most comparisons the cache miss of reaching the text.
    std::vector<quint64> slots_ = std::vector<quint64>(16, 0);
    std::vector<quint32> order_;  // by index: the id
    // By index: where the text's string starts in sst_, bit 31 set when a new record began
    // just before it (it did not fit in the one before).
    std::vector<quint32> starts_;
    // The records as laid out: the last one open, its header still to be filled in.
    QByteArray sst_ = QByteArray(12, '\0');
    std::vector<qint64> records_ = {0};  // where each record starts in sst_
};

}  // namespace harvel
