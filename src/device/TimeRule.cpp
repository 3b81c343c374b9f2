/*
 * Computes a backup line's time as a weighted sum of its digit columns, in ten-thousandths of a
 * second.
 */
#include "device/TimeRule.h"

#include <array>

namespace harvel {
namespace {

struct Weighted {
    int column;
    std::uint32_t weight;
};

// Hours in columns 10 and 11, minutes in 13 and 14, seconds in 16 and 17, and four decimals in 19
// to 22: "01:02:03.4567" gives 36000000 + 1200000 + 30000 + 4567 = 37234567.
constexpr std::array<Weighted, 10> kTimeColumns{{{10, 360000000u},
                                                 {11, 36000000u},
                                                 {13, 6000000u},
                                                 {14, 600000u},
                                                 {16, 100000u},
                                                 {17, 10000u},
                                                 {19, 1000u},
                                                 {20, 100u},
                                                 {21, 10u},
                                                 {22, 1u}}};

}  // namespace

std::int32_t BackupLineTime(const unsigned char* line) {
    // Unsigned arithmetic wraps modulo 2^32; the final conversion is modular in C++20.
    std::uint32_t sum = 0;
    for (const auto& [column, weight] : kTimeColumns) {
        const unsigned char code = line[column];
        // Blank columns 21 and 22 add nothing, so ".45" followed by two blanks reads as 4500.
        if ((column == 21 || column == 22) && code == ' ') {
            continue;
        }
        // A non-digit still counts: a blank at column 20 adds -16 * 100 = -1600, wrapping in
        // unsigned and converting back.
        const auto digit = static_cast<std::uint32_t>(static_cast<std::int32_t>(code) - 48);
        sum += digit * weight;
    }
    return static_cast<std::int32_t>(sum);
}

}  // namespace harvel
