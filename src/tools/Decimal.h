#pragma once

#include <string_view>

namespace harvel {

// An integer with a default over a short text: leading blanks, optional sign, digits, and
// nothing after them; anything else gives `fallback`.
[[nodiscard]] int DecimalOrDefault(std::string_view text, int fallback);

}  // namespace harvel
