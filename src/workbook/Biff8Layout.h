#pragma once

// The parts of a BIFF8 workbook stream that a stream laid out afresh and one kept between
// saves write alike, so that both come out byte for byte the same.
#include <QByteArray>
#include <array>
#include <cstddef>
#include <vector>

#include "workbook/Biff8Stream.h"
#include "workbook/BiffRecords.h"
#include "workbook/BiffSink.h"
#include "workbook/BiffText.h"
#include "workbook/CellList.h"

namespace harvel::biff8 {

inline constexpr quint16 kCellXf = 15;
// The cell XF of texts typed with a leading apostrophe: kCellXf with the quote prefix.
inline constexpr quint16 kQuotedXf = 16;
inline constexpr int kBlockRows = 32;
inline constexpr qint64 kRowBytes = 4 + 16;
inline constexpr qint64 kLabelSstBytes = 4 + 10;

// A record written straight into the output (a BiffSink, or anything with its Room and
// Commit): the hot path of a full table.
template <std::size_t N, typename Out>
void FixedRecord(Out& out, quint16 type, const std::array<quint16, N>& words) {
    char* at = out.Room(4 + 2 * N);
    biff::Store16(at, type);
    biff::Store16(at + 2, 2 * N);
    for (std::size_t i = 0; i < N; ++i) {
        biff::Store16(at + 4 + 2 * i, words[i]);
    }
    out.Commit(4 + 2 * N);
}

// The block of up to 32 rows that begins with cell `next`: its ROW records, then its
// cells, each with the string index `indexOf(i)` gives. Returns the cell after the block.
template <typename Out, typename IndexOf>
std::size_t WriteBlock(Out& out, const CellList& cells, std::size_t next, IndexOf indexOf) {
    const int blockStart = (cells[next].row - 1) / kBlockRows * kBlockRows;
    std::size_t end = next;
    while (end < cells.size() && cells[end].row - 1 < blockStart + kBlockRows) {
        ++end;
    }
    for (std::size_t i = next; i < end;) {
        const int row = cells[i].row;
        std::size_t j = i;
        while (j < end && cells[j].row == row) {
            ++j;
        }
        FixedRecord<8>(out, biff::kRow,
                       {static_cast<quint16>(row - 1), static_cast<quint16>(cells[i].col - 1),
                        static_cast<quint16>(cells[j - 1].col), 0x00FF, 0, 0, 0x0100, kCellXf});
        i = j;
    }
    for (std::size_t i = next; i < end; ++i) {
        const quint32 string = indexOf(i);
        FixedRecord<5>(
            out, biff::kLabelSst,
            {static_cast<quint16>(cells[i].row - 1), static_cast<quint16>(cells[i].col - 1),
             biff::QuotePrefixed(cells[i].text) ? kQuotedXf : kCellXf,
             static_cast<quint16>(string & 0xFFFF), static_cast<quint16>(string >> 16)});
    }
    return end;
}

// The globals up to the string table into `globals`, the sheets' offsets in it and in
// `offsets`, for a string table of `sstBytes`; returns the stream's bytes.
qint64 LayOut(const WorkbookData& data, const std::vector<Biff8Stream::Sheet>& sheets, bool quoted,
              qint64 sstBytes, QByteArray& globals, std::vector<qint64>& offsets);
void WriteStreamStart(BiffSink& sink, const QByteArray& globals);
// The end of the globals, after the string table.
void WriteStringsEnd(BiffSink& sink);
// A sheet's records before its cells, and after them.
void WriteSheetStart(BiffSink& sink, const Biff8Stream::Sheet& plan);
void WriteSheetEnd(BiffSink& sink, std::size_t index);

}  // namespace harvel::biff8
