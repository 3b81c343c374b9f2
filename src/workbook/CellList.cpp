/*
 * Stores a sheet's cells as fixed slots and copies their texts into shared character blocks, or
 * into separate strings when a text is half a block or longer. A slot records where its text is:
 * block index times kBlock plus the offset, or, with kApart set in its size, an index into
 * `apart`. Every change first calls Own, so a list whose storage is shared with a copy takes its
 * own copy before anything is written. Reading decodes a slot back into a view of that storage.
 * Truncate gives text room back only while the texts still follow the slot order, and
 * SortKeepingLast ends that order.
 */
#include "workbook/CellList.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace harvel {

CellList::CellList(std::initializer_list<Cell> cells) {
    // Own comes first so that a list built from the initializer has its storage before any slots
    // are reserved.
    Own().cells.reserve(cells.size());
    for (const Cell& cell : cells) {
        push_back(cell);
    }
}

CellList::Block::Block(std::size_t room)
    : chars(std::make_unique_for_overwrite<char16_t[]>(room)), room(room) {}

// A copy allocates only the used characters, so its room equals its size and the next text added
// to a copied list starts a new block.
CellList::Block::Block(const Block& other) : Block(other.size) {
    std::copy_n(other.chars.get(), other.size, chars.get());
    size = other.size;
}

CellList::Block& CellList::Block::operator=(const Block& other) {
    if (this != &other) {
        *this = Block(other);
    }
    return *this;
}

// Copy-on-write: views taken from the old storage stay valid because the other owner still holds
// it.
CellList::Data& CellList::Own() {
    if (!m_d) {
        m_d = std::make_shared<Data>();
    } else if (m_d.use_count() > 1) {
        m_d = std::make_shared<Data>(*m_d);
    }
    return *m_d;
}

// Both callers pass fewer than kBlock / 2 characters, so clamp's lower bound never exceeds kBlock
// and the text always fits the new block. For example, the first block has 64 characters of room;
// a 100-character text then gets clamp(64, 100, kBlock) = 100, and the next block gets 200.
char16_t* CellList::Room(Data& d, std::size_t size, quint32& at) {
    auto& blocks = d.blocks;
    if (blocks.empty() || blocks.back().room - blocks.back().size < size) {
        // Rooms double up to a block: a list of a few cells stays small, a full table
        // takes a few large blocks, and nothing is ever moved.
        const std::size_t room = blocks.empty() ? kFirstRoom : blocks.back().room * 2;
        blocks.emplace_back(std::clamp(room, size, kBlock));
    }
    Block& block = blocks.back();
    // For example, offset 10 in the third block (index 2) gives 2 * 32768 + 10 = 65546, which
    // operator[] splits back with / and %.
    at = static_cast<quint32>((blocks.size() - 1) * kBlock + block.size);
    char16_t* out = block.chars.get() + block.size;
    block.size += size;
    return out;
}

CellList::Slot CellList::Store(Data& d, int row, int col, QStringView text) {
    const auto size = static_cast<std::size_t>(text.size());
    // From kBlock / 2 = 16384 characters up, a text goes to `apart`, and the kApart bit in its
    // size marks it.
    if (size >= kBlock / 2) {
        d.apart.push_back(text.toString());
        return {row, col, static_cast<quint32>(d.apart.size() - 1),
                static_cast<quint32>(size) | kApart};
    }
    quint32 at = 0;
    std::copy_n(text.utf16(), size, Room(d, size, at));
    return {row, col, at, static_cast<quint32>(size)};
}

void CellList::push_back(const Cell& cell) {
    Data& d = Own();
    const Slot slot = Store(d, cell.row, cell.col, cell.text);
    d.cells.push_back(slot);
}

void CellList::AddLatin1(int row, int col, const char* bytes, std::size_t size) {
    if (size >= kBlock / 2) {
        push_back({row, col, QString::fromLatin1(bytes, static_cast<qsizetype>(size))});
        return;
    }
    Data& d = Own();
    quint32 at = 0;
    char16_t* out = Room(d, size, at);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: a full table's 20 million characters, one by one, were a third of
    // reading its answer.
    const __m128i zero = _mm_setzero_si128();
    // Unpacking with zeros widens each byte to a 16-bit character, which is its Latin-1 code
    // point. The loop below handles the remaining fewer than 16 bytes, and every byte on builds
    // without SSE2.
    for (; i + 16 <= size; i += 16) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(eight, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(eight, zero));
    }
#endif
    for (; i < size; ++i) {
        out[i] = static_cast<unsigned char>(bytes[i]);
    }
    d.cells.push_back({row, col, at, static_cast<quint32>(size)});
}

void CellList::reserve(std::size_t cells, std::size_t chars) {
    Data& d = Own();
    d.cells.reserve(cells);
    if (chars > 0 && d.blocks.empty()) {
        d.blocks.emplace_back(std::clamp(chars, kFirstRoom, kBlock));
    }
}

void CellList::SetLastText(QStringView text) {
    Data& d = Own();
    Slot& last = d.cells.back();
    last = Store(d, last.row, last.col, text);
}

void CellList::Truncate(std::size_t count) {
    if (count >= size()) {
        return;
    }
    Data& d = Own();
    // Once sorted, texts no longer follow the slot order. Then only the slots are dropped, and
    // their text storage stays allocated.
    if (d.inOrder) {
        // The first text dropped of each kind marks where the kept ones end.
        bool blockFound = false;
        bool apartFound = false;
        // The loop stops once it has found the first dropped text of each kind, block and apart.
        for (std::size_t i = count; i < d.cells.size() && !(blockFound && apartFound); ++i) {
            const Slot& slot = d.cells[i];
            if ((slot.size & kApart) != 0) {
                if (!apartFound) {
                    // An apart text's `at` equals the number of apart texts before it, so resizing
                    // to it keeps only the earlier ones.
                    d.apart.resize(slot.at);
                    apartFound = true;
                }
            } else if (!blockFound) {
                // A text that filled its block to the end is placed at the next one's start.
                const std::size_t block = slot.at / kBlock;
                // An index at or past the end means the kept texts reach the end of the last
                // block, so there is nothing to free.
                if (block < d.blocks.size()) {
                    d.blocks.erase(d.blocks.begin() + static_cast<std::ptrdiff_t>(block) + 1,
                                   d.blocks.end());
                    d.blocks[block].size = slot.at % kBlock;
                }
                blockFound = true;
            }
        }
    }
    d.cells.resize(count);
}

void CellList::SortKeepingLast() {
    Data& d = Own();
    d.inOrder = false;
    auto& cells = d.cells;
    // The sort is stable, so equal places keep the order they were added in. The loop then keeps
    // the last of each run: (2,3,"a") followed by (2,3,"b") keeps "b". The dropped texts' storage
    // is not reclaimed.
    std::stable_sort(cells.begin(), cells.end(), [](const Slot& a, const Slot& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && cells[i + 1].row == cells[i].row &&
            cells[i + 1].col == cells[i].col) {
            continue;
        }
        cells[kept++] = cells[i];
    }
    cells.resize(kept);
}

CellList::Cell CellList::at(std::size_t at) const {
    if (at >= size()) {
        throw std::out_of_range("No such cell");
    }
    return (*this)[at];
}

CellList::Cell CellList::operator[](std::size_t at) const {
    const Slot& slot = m_d->cells[at];
    if ((slot.size & kApart) != 0) {
        return {slot.row, slot.col, QStringView(m_d->apart[slot.at])};
    }
    const char16_t* chars = m_d->blocks[slot.at / kBlock].chars.get() + slot.at % kBlock;
    return {slot.row, slot.col, QStringView(chars, static_cast<qsizetype>(slot.size))};
}

}  // namespace harvel
