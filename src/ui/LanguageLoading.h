#pragma once

#include <QString>
#include <functional>

namespace harvel {

class TRegTools;

// The stored language file, or "" when none is chosen.
[[nodiscard]] QString StoredLanguageFile(TRegTools& reg);

// A dialog's language step at set-up: when the stored file exists, `loader` loads it;
// too few entries or an error while reading are told with the dialog's fixed messages.
// A missing file is not told: the main window does that.
void LoadWindowLanguage(TRegTools& reg, const std::function<int(const QString&)>& loader);

}  // namespace harvel
