#include "workbook/CellList.h"

#include <algorithm>
#include <stdexcept>

namespace harvel {

CellList::CellList(std::initializer_list<Cell> cells) {
    m_cells.reserve(cells.size());
    for (const Cell& cell : cells) {
        push_back(cell);
    }
}

CellList::Slot CellList::Store(int row, int col, QStringView text) {
    const auto size = static_cast<std::size_t>(text.size());
    if (size >= kBlock / 2) {
        m_apart.push_back(text.toString());
        return {row, col, static_cast<quint32>(m_apart.size() - 1),
                static_cast<quint32>(size) | kApart};
    }
    if (m_blocks.empty() || m_blocks.back().size() + size > kBlock) {
        m_blocks.emplace_back();
        // A first block as large as it needs to be: a list of a few cells stays small.
        m_blocks.back().reserve(m_blocks.size() == 1 ? std::min<std::size_t>(kBlock, 64) : kBlock);
    }
    std::vector<char16_t>& block = m_blocks.back();
    const auto at = static_cast<quint32>((m_blocks.size() - 1) * kBlock + block.size());
    // Most texts are a dozen characters: a plain loop into the reserved room, not a
    // library call (and zeroing) each.
    const char16_t* chars = text.utf16();
    for (std::size_t i = 0; i < size; ++i) {
        block.push_back(chars[i]);
    }
    return {row, col, at, static_cast<quint32>(size)};
}

void CellList::push_back(const Cell& cell) {
    const Slot slot = Store(cell.row, cell.col, cell.text);
    m_cells.push_back(slot);
}

void CellList::reserve(std::size_t cells, std::size_t chars) {
    m_cells.reserve(cells);
    if (chars > 0 && m_blocks.empty()) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::min(kBlock, chars));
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
    const char16_t* chars = m_blocks[slot.at / kBlock].data() + slot.at % kBlock;
    return {slot.row, slot.col, QStringView(chars, static_cast<qsizetype>(slot.size))};
}

}  // namespace harvel
