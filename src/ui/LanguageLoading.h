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

// The added texts of `fileName` ("" for English) and Qt's own texts in the language it
// names, for the whole program; returns that language ("" when none).
QString InstallAddedTexts(const QString& fileName);

// The folder where the language files shipped with the program are.
[[nodiscard]] QString LanguageFolder();

}  // namespace harvel
