// One whole-process step on the full table, to time against other programs' commands
// (bench/xls_python_compare.py --write/--read):
//   xls_once write FILE   writes the full table of xls_bench
//   xls_once read FILE    reads FILE as the program does (through harvel-xlsread)
//   xls_once table FILE   only builds the full table, writing nothing: what a write adds
//                         to time and memory is `write` less `table`
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FullTable.h"
#include "tools/HugePageMalloc.h"
#include "workbook/XlsFile.h"

int main(int argc, char** argv) {
    // As the program starts.
    harvel::RunWithHugePageMalloc(argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: xls_once write|read|table FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    try {
        if (std::strcmp(argv[1], "table") == 0) {
            const harvel::WorkbookData data = harvel::bench::FullTable();
            std::size_t cells = 0;
            for (const auto& sheet : data.sheets) {
                cells += sheet.cells.size();
            }
            std::printf("%zu cells\n", cells);
            std::fflush(stdout);
            std::_Exit(0);
        }
        if (std::strcmp(argv[1], "write") == 0) {
            const harvel::WorkbookData data = harvel::bench::FullTable();
            harvel::WriteXls(data, path);
            // Freeing the table belongs to no save.
            std::_Exit(0);
        }
        if (std::strcmp(argv[1], "read") == 0) {
            // Held to the end, as the program holds a table it opened (a temporary in the
            // loop would be freed inside the measurement).
            const harvel::WorkbookData read = harvel::ReadXls(path);
            std::size_t cells = 0;
            for (const auto& sheet : read.sheets) {
                cells += sheet.cells.size();
            }
            std::printf("%zu cells\n", cells);
            // Reading ends here; freeing what was read belongs to whatever comes next.
            std::fflush(stdout);
            std::_Exit(0);
        }
    } catch (const harvel::XlsError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 2;
}
