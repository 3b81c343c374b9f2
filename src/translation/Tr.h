#pragma once

#include <QString>

#include "tools/LaterText.h"

namespace harvel {

// A text added since the language files' first entries, in the chosen language when its
// file has it, else as written here (English).
[[nodiscard]] QString Tr(const char* english);
// The same for a text made earlier, worded in the language chosen by now.
[[nodiscard]] QString Tr(const LaterText& text);

}  // namespace harvel
