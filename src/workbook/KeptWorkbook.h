#pragma once

#include <QByteArray>
#include <cstddef>
#include <vector>

#include "workbook/Biff8Stream.h"
#include "workbook/KeptStrings.h"
#include "workbook/WorkbookData.h"

namespace harvel {

class BiffSink;

// The workbook stream of a table saved again and again (autosave): each sheet's blocks of
// 32 rows kept encoded, with the string table, so that a save encodes only the rows that
// changed since the last one. What it writes is byte for byte what Biff8Stream writes for
// the same data.
class KeptWorkbook {
public:
    // Brings the stream to `data`. When `data` is the next snapshot of the workbook the last
    // Update had (or that one again), the rows of each sheet before its `changedFrom` are
    // taken as they were; otherwise all is encoded afresh. Raises XlsError, keeping nothing.
    void Update(const WorkbookData& data);

    [[nodiscard]] qint64 Bytes() const { return bytes_; }
    // Raises XlsError when the stream comes out otherwise than laid out, or whatever the
    // sink raises.
    void Write(BiffSink& sink) const;

    // What is kept for the next save, in bytes of memory.
    [[nodiscard]] std::size_t Footprint() const;
    // Cells the last Update encoded (the others it took as they were).
    [[nodiscard]] std::size_t EncodedCells() const { return encoded_; }

private:
    struct Block {
        int number = 0;           // its rows: 32 * number + 1 to 32 * number + 32
        quint32 startUnique = 0;  // strings of the table before its first cell's
        quint32 topIndex = 0;     // the highest string index of its cells
        qsizetype at = 0;         // its ROW records, then its cells, in the sheet's records
        std::size_t firstId = 0;  // its first cell in the sheet's ids
        Biff8Stream::Sheet plan;  // of its rows alone (no columns)
    };
    struct Sheet {
        std::vector<Block> blocks;
        // The blocks' records one after another: handed to the file as they are.
        QByteArray records;
        std::vector<quint32> ids;  // each cell's text in the string table, in order
        Biff8Stream::Sheet plan;
    };

    void UpdateOrThrow(const WorkbookData& data);
    void Encode(Sheet& sheet, const CellList& cells, std::size_t& next);
    void Reindex(Sheet& sheet, Block& block, quint32 from);
    void Clear();

    std::vector<Sheet> sheets_;
    KeptStrings strings_;
    QByteArray globals_;
    std::vector<qint64> offsets_;
    qint64 bytes_ = 0;
    quint32 cells_ = 0;
    quint64 lineage_ = 0;
    quint64 serial_ = 0;
    std::size_t encoded_ = 0;
};

}  // namespace harvel
