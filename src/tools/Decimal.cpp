/*
 * Parses a decimal integer by hand and refuses trailing text, a sign alone, an empty text and
 * anything outside int.
 */
#include "tools/Decimal.h"

namespace harvel {

int DecimalOrDefault(std::string_view text, int fallback) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) {
        return fallback;
    }
    long long value = 0;
    for (; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (ch < '0' || ch > '9') {
            return fallback;
        }
        value = value * 10 + (ch - '0');
        // Stopping just past 2147483648 keeps the long long from overflowing on long digit strings
        // and still admits "-2147483648". The positive limit is checked after the sign is applied.
        if (value > 2147483648LL) {
            return fallback;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > 2147483647LL) {
        return fallback;
    }
    return static_cast<int>(value);
}

}  // namespace harvel
