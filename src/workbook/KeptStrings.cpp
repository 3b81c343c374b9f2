/*
 * Collects distinct texts for a shared string table and lays them out in record form as they are
 * first used. Find interns a text in an open-addressing table whose 64-bit slots hold a hash tag
 * in the high half and id + 1 in the low half. Index gives a text its table position on first use
 * and places its bytes into sst_ at once, breaking into CONTINUE records through sst::Place and
 * Laying. records_ keeps the offset of each record header in sst_, and starts_ each string's
 * offset. Write emits the table and its EXTSST index from these, and TruncateTo rolls all of it
 * back to a count of strings.
 */
#include "workbook/KeptStrings.h"

#include <algorithm>

#include "workbook/BiffRecords.h"
#include "workbook/BiffSink.h"
#include "workbook/SstLayout.h"

namespace harvel {
namespace {

constexpr quint32 kBrokeBefore = 0x80000000u;

// sst::Place's walk, laid into the kept records.
struct Laying {
    QByteArray& sst;
    std::vector<qint64>& records;
    std::vector<quint32>& starts;
    qsizetype used;
    bool broke = false;

    void Break() {
        char* header = sst.data() + records.back();
        // Closing a record writes its real type and body length into the 4-byte header left open
        // for it, then opens a new placeholder.
        biff::Store16(header, records.size() == 1 ? biff::kSst : biff::kContinue);
        biff::Store16(header + 2, static_cast<quint32>(used));
        records.push_back(sst.size());
        sst.append(4, '\0');
        used = 0;
        broke = true;
    }
    void StringStart() {
        // The flag marks a string that starts right after a header that this placement opened.
        // TruncateTo then drops that header with the string.
        starts.push_back(static_cast<quint32>(sst.size()) | (broke ? kBrokeBefore : 0));
    }
    void Header(qsizetype length, bool compressed) {
        char header[3];
        // 16-bit character count, then the options byte: 0 for one byte a character, 1 for UTF-16.
        biff::Store16(header, static_cast<quint32>(length));
        header[2] = compressed ? '\0' : '\1';
        sst.append(header, 3);
        used += 3;
    }
    void Flags(bool compressed) {
        // The options byte alone, for a string's part that goes on in a CONTINUE record.
        sst.append(compressed ? '\0' : '\1');
        used += 1;
    }
    void Chars(QStringView text, bool packed) {
        const qsizetype at = sst.size();
        sst.resize(at + text.size() * (packed ? 1 : 2));
        biff::PutChars(sst.data() + at, text, packed);
        used += text.size() * (packed ? 1 : 2);
    }
};

}  // namespace

quint32 KeptStrings::Find(QStringView text) {
    const std::size_t hash = sst::Hash(text);
    // The high 32 bits of the hash, with the lowest bit forced to 1, so an occupied slot's tag is
    // never zero. Slots with other tags are skipped without comparing texts.
    const quint64 tag = static_cast<quint64>(hash >> 32 | 1) << 32;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const quint64 slot = slots_[i];
        if (slot == 0) {
            const auto id = static_cast<quint32>(texts_.size());
            texts_.push_back({chars_.size(), static_cast<quint32>(text.size()), kNone});
            chars_.insert(chars_.end(), text.utf16(), text.utf16() + text.size());
            slots_[i] = tag | (id + 1);
            // The load is kept at 3/4 or below, so probing always reaches an empty slot. The mask
            // needs slots_ to be a power of two in size.
            if (texts_.size() > slots_.size() / 4 * 3) {
                Grow();
            }
            return id;
        }
        if ((slot & ~quint64{0xFFFFFFFF}) == tag) {
            const auto id = static_cast<quint32>(slot) - 1;
            if (TextOf(id) == text) {
                return id;
            }
        }
    }
}

void KeptStrings::Grow() {
    sst::GrowSlots(slots_, [this](quint32 id) { return TextOf(id); });
}

quint32 KeptStrings::Index(quint32 id) {
    Text& text = texts_[id];
    // The first request gives the next table position and lays the string out. Later requests
    // return that same position.
    if (text.index == kNone) {
        text.index = Unique();
        order_.push_back(id);
        Place(TextOf(id));
    }
    return text.index;
}

void KeptStrings::Place(QStringView text) {
    // `used` is the open record's body: the bytes after its 4-byte header.
    Laying out{sst_, records_, starts_, sst_.size() - records_.back() - 4};
    sst::Place(out, text);
}

void KeptStrings::TruncateTo(quint32 unique) {
    if (unique >= Unique()) {
        return;
    }
    for (std::size_t i = unique; i < order_.size(); ++i) {
        // Dropped texts lose their position, so a later Index places them again.
        texts_[order_[i]].index = kNone;
    }
    const quint32 start = starts_[unique];
    // Where the record before it stood when the string was placed.
    const qint64 before = (start & ~kBrokeBefore) - ((start & kBrokeBefore) != 0 ? 4 : 0);
    sst_.resize(before);
    while (records_.back() >= before) {
        records_.pop_back();
    }
    order_.resize(unique);
    starts_.resize(unique);
}

void KeptStrings::Reserve(std::size_t texts) {
    std::size_t size = slots_.size();
    // For example, 1024 slots and 1000 texts: 768 < 1000, so 2048 (1536 is enough).
    while (size / 4 * 3 < texts) {
        size <<= 1;
    }
    if (size > slots_.size()) {
        slots_.resize(size);  // the slots are placed again below
        std::fill(slots_.begin(), slots_.end(), 0);
        const std::size_t mask = size - 1;
        for (std::size_t id = 0; id < texts_.size(); ++id) {
            std::size_t i = sst::Hash(TextOf(static_cast<quint32>(id))) & mask;
            while (slots_[i] != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = (static_cast<quint64>(sst::Hash(TextOf(static_cast<quint32>(id))) >> 32 | 1)
                         << 32) |
                        (id + 1);
        }
    }
    texts_.reserve(texts);
    order_.reserve(texts);
    starts_.reserve(texts);
}

void KeptStrings::Clear() {
    *this = KeptStrings();
}

std::size_t KeptStrings::Footprint() const {
    return chars_.capacity() * sizeof(char16_t) + texts_.capacity() * sizeof(Text) +
           slots_.capacity() * sizeof(quint64) + order_.capacity() * sizeof(quint32) +
           starts_.capacity() * sizeof(quint32) + static_cast<std::size_t>(sst_.capacity()) +
           records_.capacity() * sizeof(qint64);
}

quint32 KeptStrings::PerBucket() const {
    // At least 8 strings a bucket and at most about 128 buckets: 1000 strings give 8, 50000 give
    // 391.
    return std::max<quint32>(8, (Unique() + 127) / 128);
}

qint64 KeptStrings::Bytes() const {
    const qint64 buckets = (Unique() + PerBucket() - 1) / PerBucket();
    // sst_ already counts the SST header and its counts. The EXTSST adds a 4-byte header, a 2-byte
    // bucket size and 8 bytes a bucket.
    return sst_.size() + 4 + 2 + 8 * buckets;
}

qint64 KeptStrings::RecordOf(qint64 offset) const {
    // The last header at or before offset - 4. With records {0, 8228}, offset 8232 gives 8228.
    auto after = std::upper_bound(records_.begin(), records_.end(), offset - 4);
    return *(after - 1);
}

void KeptStrings::Write(BiffSink& sink, quint32 cells) const {
    // Offsets in the EXTSST are from the start of the whole stream, so the sink's position at the
    // SST is added.
    const qint64 base = sink.Position();
    const qint64 open = records_.back();
    const auto openUsed = static_cast<quint32>(sst_.size() - open - 4);
    char first[12];
    biff::Store16(first, biff::kSst);
    // With one record, the length is that of the open record. Otherwise it is the length Break
    // wrote when the first record closed.
    biff::Store16(first + 2, records_.size() == 1 ? openUsed
                                                  : static_cast<quint8>(sst_[2]) |
                                                        static_cast<quint8>(sst_[3]) << 8);
    biff::Store32(first + 4, cells);
    biff::Store32(first + 8, Unique());
    sink.Append(first, sizeof first);
    if (records_.size() == 1) {
        sink.Append(sst_.constData() + 12, static_cast<std::size_t>(sst_.size() - 12));
    } else {
        // The open record's length is known only now, so its header is written here, not taken
        // from sst_.
        sink.Append(sst_.constData() + 12, static_cast<std::size_t>(open - 12));
        char header[4];
        biff::Store16(header, biff::kContinue);
        biff::Store16(header + 2, openUsed);
        sink.Append(header, sizeof header);
        sink.Append(sst_.constData() + open + 4, static_cast<std::size_t>(sst_.size() - open - 4));
    }
    const quint32 perBucket = PerBucket();
    QByteArray extsst(4 + 2, '\0');
    biff::Store16(extsst.data(), biff::kExtSst);
    biff::Store16(extsst.data() + 4, perBucket);
    for (quint32 i = 0; i < Unique(); i += perBucket) {
        const qint64 start = starts_[i] & ~kBrokeBefore;
        char entry[8];
        // Each entry gives the absolute offset of a bucket's first string and its distance from
        // its record's header, then two zero bytes.
        biff::Store32(entry, static_cast<quint32>(base + start));
        biff::Store16(entry + 4, static_cast<quint32>(start - RecordOf(start)));
        biff::Store16(entry + 6, 0);
        extsst.append(entry, sizeof entry);
    }
    biff::Store16(extsst.data() + 2, static_cast<quint32>(extsst.size() - 4));
    sink.Append(extsst.constData(), static_cast<std::size_t>(extsst.size()));
}

}  // namespace harvel
