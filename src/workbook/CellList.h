#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace harvel {

// A sheet's filled cells with their texts kept side by side in large blocks: 16 bytes a
// cell and two a character, where a QString each took a heap block of its own (80 bytes
// a time of day; a full table was 88 MB to build and free around every save and read).
// Reading gives a Cell whose text views the list's own storage: it stays valid until
// the list is changed or goes. A copy shares the storage until one of them is changed
// (then that one copies it): a workbook hands its kept cells to a saving thread for free.
class CellList {
public:
    struct Cell {
        int row;  // 1-based
        int col;  // 1-based
        QStringView text;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Cell;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Cell;

        const_iterator(const CellList* list, std::size_t at) : m_list(list), m_at(at) {}
        Cell operator*() const { return (*m_list)[m_at]; }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++m_at;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const const_iterator& other) const { return m_at != other.m_at; }

    private:
        const CellList* m_list;
        std::size_t m_at;
    };

    CellList() = default;
    // Copies the texts: the cells may be built from temporaries.
    CellList(std::initializer_list<Cell> cells);

    // Appends a cell, its text copied in.
    void push_back(const Cell& cell);
    // Appends a cell whose text is `size` Latin-1 bytes (as a file or a pipe has it).
    void AddLatin1(int row, int col, const char* bytes, std::size_t size);
    // Room for `cells` cells and `chars` characters, taken at once.
    void reserve(std::size_t cells, std::size_t chars = 0);
    // Gives the last cell another text.
    void SetLastText(QStringView text);
    // Orders the cells by row, then column; where a place comes twice, the later cell stays.
    void SortKeepingLast();
    // Keeps the first `count` cells; the room of the texts dropped is used again.
    void Truncate(std::size_t count);

    [[nodiscard]] std::size_t size() const { return m_d ? m_d->cells.size() : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] Cell operator[](std::size_t at) const;
    // As operator[], but raises std::out_of_range past the end.
    [[nodiscard]] Cell at(std::size_t at) const;
    [[nodiscard]] Cell back() const { return (*this)[size() - 1]; }
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }

private:
    // Characters a block holds; a text never spans two, longer ones are kept apart. 64 KB:
    // below the size the allocator maps afresh, whose new pages made a read half as slow.
    static constexpr std::size_t kBlock = std::size_t{1} << 15;
    static constexpr std::size_t kFirstRoom = 64;
    static constexpr quint32 kApart = 0x80000000u;  // in `size`: `at` indexes m_apart

    struct Slot {
        int row;
        int col;
        quint32 at;  // block * kBlock + offset, or an index into m_apart
        quint32 size;
    };

    // Characters side by side; filled, never grown (views into it stay good), copied whole.
    struct Block {
        explicit Block(std::size_t room);
        Block(const Block& other);
        Block& operator=(const Block& other);
        Block(Block&&) noexcept = default;
        Block& operator=(Block&&) noexcept = default;
        ~Block() = default;

        std::unique_ptr<char16_t[]> chars;
        std::size_t size = 0;
        std::size_t room = 0;
    };

    struct Data {
        std::vector<Slot> cells;
        std::vector<Block> blocks;
        std::vector<QString> apart;
        bool inOrder = true;  // texts stored in the order of `cells`: a tail can be dropped
    };

    // The storage, this list's own, before a change.
    Data& Own();
    // Where `size` characters go: the last block, or a new one twice its room.
    [[nodiscard]] char16_t* Room(Data& d, std::size_t size, quint32& at);
    [[nodiscard]] Slot Store(Data& d, int row, int col, QStringView text);

    // Shared between copies; a saving thread may hold one while its owner changes the other
    // (the count only ever falls on that thread, so a list that finds itself alone is).
    std::shared_ptr<Data> m_d;
};

}  // namespace harvel
