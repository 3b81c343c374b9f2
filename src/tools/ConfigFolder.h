#pragma once

#include <QString>

namespace harvel {

// Path of the per-user configuration folder ($XDG_CONFIG_HOME/harvel, default
// ~/.config/harvel): the settings file and the ports folder live there.
[[nodiscard]] QString UserConfigFolder();

}  // namespace harvel
