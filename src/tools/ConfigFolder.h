#pragma once

#include <QString>

namespace harvel {

// Path of the per-user configuration folder ($XDG_CONFIG_HOME/harvel, default
// ~/.config/harvel): the settings file and the ports folder live there.
[[nodiscard]] QString UserConfigFolder();

// Path of the per-user state folder ($XDG_STATE_HOME/harvel, default
// ~/.local/state/harvel): the race's journal and the program's instance lock live there.
[[nodiscard]] QString UserStateFolder();

}  // namespace harvel
