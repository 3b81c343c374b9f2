#pragma once

#include <cstdint>

namespace harvel::biff {

// Record types of a BIFF workbook stream, as the reader and the writer use them.
enum RecordType : std::uint16_t {
    // Excel 2.x to 4.0 worksheets (single-sheet files) have their own numbers for these.
    kInteger2 = 0x0002,
    kNumber2 = 0x0003,
    kLabel2 = 0x0004,
    kBoolErr2 = 0x0005,
    kString2 = 0x0007,
    kBof2 = 0x0009,
    kFormat23 = 0x001E,
    kColWidth2 = 0x0024,
    kXf2 = 0x0043,
    kFormula3 = 0x0206,
    kBof3 = 0x0209,
    kXf3 = 0x0243,
    kFormula4 = 0x0406,
    kBof4 = 0x0409,
    kXf4 = 0x0443,

    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kFont = 0x0031,
    kContinue = 0x003C,
    kWindow1 = 0x003D,
    kCodePage = 0x0042,
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kBoundSheet = 0x0085,
    kStandardWidth = 0x0099,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kDimensions = 0x0200,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRow = 0x0208,
    kArray = 0x0221,
    kTable = 0x0236,
    kWindow2 = 0x023E,
    kRk = 0x027E,
    kStyle = 0x0293,
    kFormat = 0x041E,
    kShrFmla = 0x04BC,
    kBof = 0x0809,
};

// The BOF record's version and the kinds of substream it opens.
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;          // Excel 5.0 and 95
constexpr std::uint16_t kWorkbook4Kind = 0x0100;  // Excel 4.0's several-sheet workbook
constexpr std::uint16_t kGlobalsKind = 0x0005;
constexpr std::uint16_t kWorksheetKind = 0x0010;

}  // namespace harvel::biff
