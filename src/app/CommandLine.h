#pragma once

#include <optional>

namespace harvel {

// `harvel --help` and `harvel --version` print and end without a window (nor a display);
// any other command line is the window's. The exit code, or none to go on.
[[nodiscard]] std::optional<int> AnswerCommandLine(int argc, char** argv);

}  // namespace harvel
