#pragma once

#include <QByteArray>
#include <vector>

#include "workbook/SharedStrings.h"
#include "workbook/WorkbookData.h"

namespace harvel {

class BiffSink;

// The BIFF8 Workbook stream of a workbook, laid out whole before its first byte is written
// and then written in one pass: the sheets' offsets, which go ahead of the string table,
// are known without the stream ever being in memory.
class Biff8Stream {
public:
    // Checks the cells and lays the stream out; raises XlsError. `data` must outlive this.
    explicit Biff8Stream(const WorkbookData& data);

    [[nodiscard]] qint64 Bytes() const { return bytes_; }
    // Raises XlsError when the stream comes out otherwise than laid out (a fault of ours:
    // the file would be damaged), or whatever the sink raises.
    void Write(BiffSink& sink) const;

    // One sheet's substream: what it holds beyond its cells, found by one look at them.
    struct Sheet {
        struct Columns {
            int first;  // 0-based
            int last;
            int width;
        };
        Sheet() = default;
        explicit Sheet(const SheetData& sheet);
        [[nodiscard]] qint64 Bytes() const;
        [[nodiscard]] static std::vector<Columns> ColumnRuns(const std::vector<int>& widths);

        int firstRow = 0;  // 0-based, as DIMENSIONS takes them
        int lastRow = -1;
        int firstCol = 256;
        int lastCol = -1;
        std::size_t rowRecords = 0;  // one per run of cells in the same row
        std::vector<Columns> columns;
        std::size_t cells = 0;
        bool quoted = false;  // a text typed with a leading apostrophe
    };

private:
    void WriteSheet(BiffSink& sink, std::size_t index) const;

    const WorkbookData& data_;
    std::vector<Sheet> sheets_;
    SharedStrings strings_;
    QByteArray globals_;  // up to the string table, the sheets' offsets in place
    std::vector<qint64> offsets_;
    qint64 bytes_ = 0;
};

}  // namespace harvel
