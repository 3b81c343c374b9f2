/*
 * Reads clock texts as times in ten-thousandths of a second and formats the absolute difference of
 * two. ClockTextValue finds the first decimal separator and takes seconds, minutes and hours from
 * fixed two-character slots before it, whatever characters lie between them.
 */
#include "race/TimeDifference.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "device/UsbLineParser.h"
#include "tools/TimeText.h"

namespace harvel {
namespace {

void RemoveAll(std::string& text, const std::string& what) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
}

// Characters first..last (from 1; first clipped to 1) as an integer, 0 when not one.
int Field(const std::string& text, int first, int last) {
    if (last < 1) {
        return 0;
    }
    // A one-digit leading field reaches position 0: in "5.2" the separator is at p = 2, so seconds
    // span characters 0..1, clipped to 1..1, giving 5.
    first = std::max(first, 1);
    return DecimalOrDefault(SubText(text, first, last - first + 1), 0);
}

}  // namespace

int ClockTextValue(std::string text, char decimalSeparator) {
    RemoveAll(text, "'");
    RemoveAll(text, " AM");
    RemoveAll(text, " PM");
    const std::size_t found = text.find(decimalSeparator);
    if (found == std::string::npos || found >= 9) {
        return 0;
    }
    // For "12:34:56.78", p = 9: hours are characters 1-2, minutes 4-5, seconds 7-8, and decimals
    // start at 10.
    const int p = static_cast<int>(found) + 1;
    const int hours = p >= 8 ? Field(text, p - 8, p - 7) : 0;
    const int minutes = p >= 5 ? Field(text, p - 5, p - 4) : 0;
    const int seconds = p >= 2 ? Field(text, p - 2, p - 1) : 0;

    // Up to four decimals; fewer digits are tenths, hundredths... as their text says.
    std::string decimals = SubText(text, p + 1, 4);
    int fraction = DecimalOrDefault(decimals, 0);
    const bool digitsOnly =
        !decimals.empty() &&
        std::all_of(decimals.begin(), decimals.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Only an all-digit fraction is scaled to four places, so "78" becomes 7800.
    if (digitsOnly) {
        for (std::size_t n = decimals.size(); n < 4; ++n) {
            fraction *= 10;
        }
    }
    // The sum is taken in 64 bits: "99:00:00.0" gives 3564000000, above the int range, so the
    // result is clamped.
    const std::int64_t value = static_cast<std::int64_t>(hours) * 36000000 +
                               static_cast<std::int64_t>(minutes) * 600000 +
                               static_cast<std::int64_t>(seconds) * 10000 + fraction;
    return static_cast<int>(std::clamp<std::int64_t>(value, -2147483647, 2147483647));
}

std::string TimeDifferenceText(const std::string& start, const std::string& stop,
                               const Separators& separators) {
    // Two clamped values can differ by almost 2^32, so the difference is taken in 64 bits and
    // capped again.
    const std::int64_t difference =
        std::llabs(static_cast<std::int64_t>(ClockTextValue(start, separators.decimal)) -
                   ClockTextValue(stop, separators.decimal));
    return TimeValueToLocalText(static_cast<int>(std::min<std::int64_t>(difference, 2147483647)), 4,
                                0, separators);
}

}  // namespace harvel
