#pragma once

// What the two string tables share: the hash of a cell's text and the layout of the
// table's records, so that a table kept between saves comes out as one made afresh.
#include <QStringView>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "workbook/BiffText.h"

namespace harvel::sst {

inline constexpr qsizetype kMaxRecord = 8224;  // body bytes of one BIFF8 record

// A cell's text is a few characters: hashed inline, four at a time, it costs a fraction of
// Qt's general-purpose hash, which a million cells would feel. Not meant to withstand
// crafted texts: at worst they make a save slower.
inline std::size_t Hash(QStringView text) {
    constexpr quint64 kMultiplier = 0xFF51AFD7ED558CCDull;
    const char16_t* chars = text.utf16();
    qsizetype left = text.size();
    quint64 hash = 0x9E3779B97F4A7C15ull ^ static_cast<quint64>(left);
    const auto mix = [&hash](quint64 word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    };
    for (; left >= 4; left -= 4, chars += 4) {
        quint64 word;
        std::memcpy(&word, chars, sizeof word);
        mix(word);
    }
    if (left > 0) {
        quint64 word = 0;
        for (qsizetype i = 0; i < left; ++i) {
            word |= static_cast<quint64>(chars[i]) << (16 * i);
        }
        mix(word);
    }
    // The final mix of MurmurHash3: every bit of the input reaches the slot's bits and the tag's.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

// An open-addressing table of slots (0: free; else the text's id + 1 in the low 32 bits)
// grown to twice its size, every slot placed again by the hash of its text.
template <class TextOfId>
void GrowSlots(std::vector<quint64>& table, const TextOfId& textOf) {
    std::vector<quint64> old(table.size() * 2, 0);
    old.swap(table);
    const std::size_t mask = table.size() - 1;
    for (const quint64 slot : old) {
        if (slot == 0) {
            continue;
        }
        std::size_t i = Hash(textOf(static_cast<quint32>(slot) - 1)) & mask;
        while (table[i] != 0) {
            i = (i + 1) & mask;
        }
        table[i] = slot;
    }
}

// Lays out one string of the table: records of at most kMaxRecord body bytes, a string
// that does not fit going on in the next record, which repeats its flags. Counting and
// writing walk alike, so the count is exact.
template <typename Out>
void Place(Out& out, QStringView text) {
    const bool compressed = biff::Compressible(text);
    const int charSize = compressed ? 1 : 2;
    if (out.used + 3 + charSize > kMaxRecord) {
        out.Break();
    }
    out.StringStart();
    out.Header(text.size(), compressed);
    qsizetype done = 0;
    while (done < text.size()) {
        const qsizetype room = (kMaxRecord - out.used) / charSize;
        const qsizetype take = biff::WholeChars(text, done, std::min(room, text.size() - done));
        if (take == 0) {
            out.Break();
            out.Flags(compressed);  // a continued string repeats its flags
            continue;
        }
        out.Chars(text.mid(done, take), compressed);
        done += take;
    }
}

}  // namespace harvel::sst
