#pragma once

#include <QString>

namespace harvel {

// A text added since the language files' first entries, in the chosen language when its
// file has it, else as written here (English).
[[nodiscard]] QString Tr(const char* english);

}  // namespace harvel
