/*
 * Builds a workbook's shared string table over the cells of every sheet. The constructor interns
 * each cell's text in an open-addressing table and stores every cell's index. It also counts
 * record bytes with count_ as each new text is placed, so Bytes is known before anything is
 * written. Write walks the cells again and places each text at its first cell through the same
 * sst::Place. It writes records straight into the sink's buffer and collects EXTSST entries as it
 * goes. Texts are not copied, so the data must outlive the table.
 */
#include "workbook/SharedStrings.h"

#include <QByteArray>
#include <array>
#include <cstring>

#include "workbook/BiffRecords.h"
#include "workbook/BiffSink.h"
#include "workbook/BiffText.h"
#include "workbook/SstLayout.h"

namespace harvel {
namespace {

// Texts are prefetched 2 * kAhead cells ahead and hashed kAhead ahead, which gives each fetch time
// to arrive.
constexpr std::size_t kAhead = 16;  // cells looked at ahead of the one at hand

// The records themselves, written straight into the sink's buffer, and the EXTSST that
// indexes them.
struct Writing {
    // Room takes a whole record's worth, so the record is written in place and its header is
    // filled in when it closes. The SST's two counts take body bytes 0..7, hence used starts at 8.
    Writing(BiffSink& sink, quint32 total, quint32 unique, quint32 perBucket)
        : sink(sink), perBucket(perBucket) {
        record = sink.Room(4 + sst::kMaxRecord);
        biff::Store32(record + 4, total);
        biff::Store32(record + 8, unique);
        biff::Store16(extsst.data(), perBucket);
    }
    // Closes the record with its type and body length, then opens the next one as a CONTINUE.
    void Break() {
        biff::Store16(record, type);
        biff::Store16(record + 2, static_cast<quint32>(used));
        sink.Commit(static_cast<std::size_t>(4 + used));
        record = sink.Room(4 + sst::kMaxRecord);
        used = 0;
        type = biff::kContinue;
    }
    void StringStart() {
        // Every perBucket-th string from string 0 gets an entry: its stream position (the open
        // record's position + 4 header bytes + used), its offset in the record, and a reserved 0.
        // With perBucket 8, strings 0, 8 and 16 get entries.
        if (strings++ % perBucket == 0) {
            char entry[8];
            biff::Store32(entry, static_cast<quint32>(sink.Position() + 4 + used));
            biff::Store16(entry + 4, static_cast<quint32>(4 + used));
            biff::Store16(entry + 6, 0);
            extsst.append(entry, sizeof entry);
        }
    }
    void Header(qsizetype length, bool compressed) {
        biff::Store16(record + 4 + used, static_cast<quint32>(length));
        // The flags byte is 0 for one-byte characters and 1 for two-byte ones.
        record[4 + used + 2] = compressed ? '\0' : '\1';
        used += 3;
    }
    void Flags(bool compressed) {
        record[4 + used] = compressed ? '\0' : '\1';
        used += 1;
    }
    void Chars(QStringView text, bool packed) {
        biff::PutChars(record + 4 + used, text, packed);
        used += text.size() * (packed ? 1 : 2);
    }
    // Closes the last record, then writes the EXTSST: its 2-byte perBucket and 8 bytes per entry.
    void Finish() {
        biff::Store16(record, type);
        biff::Store16(record + 2, static_cast<quint32>(used));
        sink.Commit(static_cast<std::size_t>(4 + used));
        char header[4];
        biff::Store16(header, biff::kExtSst);
        biff::Store16(header + 2, static_cast<quint32>(extsst.size()));
        sink.Append(header, sizeof header);
        sink.Append(extsst.constData(), static_cast<std::size_t>(extsst.size()));
    }

    BiffSink& sink;
    const quint32 perBucket;
    char* record = nullptr;
    qsizetype used = 8;
    quint16 type = biff::kSst;
    quint32 strings = 0;
    QByteArray extsst = QByteArray(2, '\0');
};

}  // namespace

SharedStrings::SharedStrings(const WorkbookData& data) {
    std::size_t cells = 0;
    for (const SheetData& sheet : data.sheets) {
        sheets_.emplace_back(cells, &sheet.cells);
        cells += sheet.cells.size();
    }
    index_.resize(cells);
    // A power of two at least 16 and at least the cell count, so `& (size - 1)` can stand for a
    // modulo.
    std::size_t size = 16;
    while (size < cells) {
        size <<= 1;
    }
    slots_.assign(size, 0);

    // Each probe is a cache miss, and so is each text: the texts of the cells some way
    // ahead are fetched early, then their hashes taken and their slots fetched.
    for (const auto& [first, sheetCells] : sheets_) {
        const std::size_t count = sheetCells->size();
        std::array<std::size_t, kAhead> ahead{};
        for (std::size_t i = 0; i < std::min(count, kAhead); ++i) {
            ahead[i] = sst::Hash(biff::CellText((*sheetCells)[i].text));
        }
        // The ring holds the hashes of cells i..i+kAhead-1; slot i % kAhead is read for cell i,
        // then refilled for cell i + kAhead.
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t hash = ahead[i % kAhead];
            if (i + 2 * kAhead < count) {
                __builtin_prefetch((*sheetCells)[i + 2 * kAhead].text.constData());
            }
            if (i + kAhead < count) {
                const std::size_t next = sst::Hash(biff::CellText((*sheetCells)[i + kAhead].text));
                ahead[i % kAhead] = next;
                __builtin_prefetch(&slots_[next & (slots_.size() - 1)]);
            }
            index_[first + i] = Intern(biff::CellText((*sheetCells)[i].text), hash, first + i);
        }
    }
}

QStringView SharedStrings::TextOf(std::size_t ordinal) const {
    // Steps back from the last sheet to the last one whose first ordinal is at most `ordinal`.
    // With firsts 0, 3, 3, ordinal 3 lands on sheet 2 and ordinal 2 on sheet 0.
    std::size_t s = sheets_.size() - 1;
    while (sheets_[s].first > ordinal) {
        --s;
    }
    return biff::CellText((*sheets_[s].second)[ordinal - sheets_[s].first].text);
}

quint32 SharedStrings::Intern(QStringView text, std::size_t hash, std::size_t ordinal) {
    // The hash's upper 32 bits, lowest bit forced on, in the slot's upper half; a slot whose tag
    // differs is passed over without reaching its text.
    const quint64 tag = static_cast<quint64>(hash >> 32 | 1) << 32;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const quint64 slot = slots_[i];
        if (slot == 0) {
            // A new text: the slot keeps this cell's ordinal and count_ grows by its bytes in
            // first-use order. The table grows once more than 3/4 full; with 16 slots, that
            // happens at the 13th text.
            slots_[i] = tag | (ordinal + 1);
            sst::Place(count_, text);
            const quint32 index = unique_++;
            if (unique_ > slots_.size() / 4 * 3) {
                Grow();
            }
            return index;
        }
        if ((slot & ~quint64{0xFFFFFFFF}) == tag) {
            const std::size_t other = static_cast<quint32>(slot) - 1;
            if (TextOf(other) == text) {
                // That earlier cell's index is already stored, since it was interned before this
                // one.
                return index_[other];
            }
        }
    }
}

void SharedStrings::Grow() {
    sst::GrowSlots(slots_, [this](quint32 id) { return TextOf(id); });
}

quint32 SharedStrings::PerBucket() const {
    // At least 8 strings per bucket, or more to keep about 128 buckets: 2000 texts give 2127 / 128
    // = 16.
    return std::max<quint32>(8, (unique_ + 127) / 128);
}

qint64 SharedStrings::Bytes() const {
    // Buckets are ceil(unique / perBucket), the entries StringStart makes. The sum is the closed
    // records, the last record's header and body, then the EXTSST header, its 2-byte count and 8
    // bytes per bucket.
    const qint64 buckets = (unique_ + PerBucket() - 1) / PerBucket();
    return count_.done + 4 + count_.used + 4 + 2 + 8 * buckets;
}

void SharedStrings::Write(BiffSink& sink) const {
    Writing out(sink, static_cast<quint32>(index_.size()), unique_, PerBucket());
    // A text's first cell is the one whose index is the next new one.
    quint32 next = 0;
    for (const auto& [first, cells] : sheets_) {
        // Stops scanning once every text is placed.
        for (std::size_t i = 0; i < cells->size() && next < unique_; ++i) {
            if (i + kAhead < cells->size()) {
                __builtin_prefetch((*cells)[i + kAhead].text.constData());
            }
            if (index_[first + i] == next) {
                sst::Place(out, biff::CellText((*cells)[i].text));
                ++next;
            }
        }
    }
    out.Finish();
}

}  // namespace harvel
