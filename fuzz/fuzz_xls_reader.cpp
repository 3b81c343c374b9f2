// The workbook decoder (Excel 2.x to 2003) over any bytes, in this process: a stream that is not a
// readable workbook must end in XlsError, never in a crash, an overrun, a hang or a cell outside
// the grid. The helper's answer is also decoded from the raw input, as a corrupt answer
// would be. Seeds are Workbook streams (fuzz/make_xls_seeds.py).
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "workbook/BiffReader.h"
#include "workbook/XlsAnswer.h"
#include "workbook/XlsFile.h"

namespace {

// Says which property broke before the fuzzer records the input.
#define CHECK(condition)                                            \
    do {                                                            \
        if (!(condition)) {                                         \
            std::fprintf(stderr, "check failed: %s\n", #condition); \
            std::abort();                                           \
        }                                                           \
    } while (false)

bool LoneSurrogate(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (ch.isSurrogate()) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        int type = 0;
        (void)harvel::DecodeWorkbook(bytes, &type);
    } catch (const harvel::XlsError&) {
    }
    try {
        const harvel::WorkbookData book = harvel::DecodeBiff(bytes);
        CHECK(!book.sheets.empty());
        for (const auto& sheet : book.sheets) {
            CHECK(!sheet.name.isEmpty() && sheet.widths.size() <= 256);
            int lastRow = 0;
            int lastCol = 0;
            for (const auto& cell : sheet.cells) {
                CHECK(cell.row >= 1 && cell.row <= 65536 && cell.col >= 1 && cell.col <= 256);
                CHECK(cell.row > lastRow || (cell.row == lastRow && cell.col > lastCol));
                CHECK(!cell.text.isEmpty() && !LoneSurrogate(cell.text));
                lastRow = cell.row;
                lastCol = cell.col;
            }
        }
        // What was read goes through the helper's answer unchanged.
        int type = 0;
        const harvel::WorkbookData back =
            harvel::DecodeWorkbook(harvel::EncodeWorkbook(book, 11), &type);
        CHECK(back.sheets.size() == book.sheets.size());
        for (std::size_t s = 0; s < book.sheets.size(); ++s) {
            CHECK(back.sheets[s].widths == book.sheets[s].widths);
            CHECK(back.sheets[s].cells.size() == book.sheets[s].cells.size());
            for (std::size_t c = 0; c < book.sheets[s].cells.size(); ++c) {
                CHECK(back.sheets[s].cells[c].text == book.sheets[s].cells[c].text);
            }
        }
    } catch (const harvel::XlsError&) {
    }
    return 0;
}
