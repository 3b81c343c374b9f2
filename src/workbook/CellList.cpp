#include "workbook/CellList.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace harvel {

CellList::CellList(std::initializer_list<Cell> cells) {
    m_cells.reserve(cells.size());
    for (const Cell& cell : cells) {
        push_back(cell);
    }
}

CellList::Block::Block(std::size_t room)
    : chars(std::make_unique_for_overwrite<char16_t[]>(room)), room(room) {}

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

char16_t* CellList::Room(std::size_t size, quint32& at) {
    if (m_blocks.empty() || m_blocks.back().room - m_blocks.back().size < size) {
        // Rooms double up to a block: a list of a few cells stays small, a full table
        // takes a few large blocks, and nothing is ever moved.
        const std::size_t room = m_blocks.empty() ? kFirstRoom : m_blocks.back().room * 2;
        m_blocks.emplace_back(std::clamp(room, size, kBlock));
    }
    Block& block = m_blocks.back();
    at = static_cast<quint32>((m_blocks.size() - 1) * kBlock + block.size);
    char16_t* out = block.chars.get() + block.size;
    block.size += size;
    return out;
}

CellList::Slot CellList::Store(int row, int col, QStringView text) {
    const auto size = static_cast<std::size_t>(text.size());
    if (size >= kBlock / 2) {
        m_apart.push_back(text.toString());
        return {row, col, static_cast<quint32>(m_apart.size() - 1),
                static_cast<quint32>(size) | kApart};
    }
    quint32 at = 0;
    std::copy_n(text.utf16(), size, Room(size, at));
    return {row, col, at, static_cast<quint32>(size)};
}

void CellList::push_back(const Cell& cell) {
    const Slot slot = Store(cell.row, cell.col, cell.text);
    m_cells.push_back(slot);
}

void CellList::AddLatin1(int row, int col, const char* bytes, std::size_t size) {
    if (size >= kBlock / 2) {
        push_back({row, col, QString::fromLatin1(bytes, static_cast<qsizetype>(size))});
        return;
    }
    quint32 at = 0;
    char16_t* out = Room(size, at);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: a full table's 20 million characters, one by one, were a third of
    // reading its answer.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(eight, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(eight, zero));
    }
#endif
    for (; i < size; ++i) {
        out[i] = static_cast<unsigned char>(bytes[i]);
    }
    m_cells.push_back({row, col, at, static_cast<quint32>(size)});
}

void CellList::reserve(std::size_t cells, std::size_t chars) {
    m_cells.reserve(cells);
    if (chars > 0 && m_blocks.empty()) {
        m_blocks.emplace_back(std::clamp(chars, kFirstRoom, kBlock));
    }
}

void CellList::SetLastText(QStringView text) {
    Slot& last = m_cells.back();
    last = Store(last.row, last.col, text);
}

void CellList::SortKeepingLast() {
    std::stable_sort(m_cells.begin(), m_cells.end(), [](const Slot& a, const Slot& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        if (i + 1 < m_cells.size() && m_cells[i + 1].row == m_cells[i].row &&
            m_cells[i + 1].col == m_cells[i].col) {
            continue;
        }
        m_cells[kept++] = m_cells[i];
    }
    m_cells.resize(kept);
}

CellList::Cell CellList::at(std::size_t at) const {
    if (at >= m_cells.size()) {
        throw std::out_of_range("No such cell");
    }
    return (*this)[at];
}

CellList::Cell CellList::operator[](std::size_t at) const {
    const Slot& slot = m_cells[at];
    if ((slot.size & kApart) != 0) {
        return {slot.row, slot.col, QStringView(m_apart[slot.at])};
    }
    const char16_t* chars = m_blocks[slot.at / kBlock].chars.get() + slot.at % kBlock;
    return {slot.row, slot.col, QStringView(chars, static_cast<qsizetype>(slot.size))};
}

}  // namespace harvel
