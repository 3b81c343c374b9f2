#pragma once

#include <QString>

namespace harvel {

// The added texts of `fileName` ("" for English) and Qt's own texts in the language it
// names, for the whole program; returns that language ("" when none).
QString InstallAddedTexts(const QString& fileName);

// The folder where the language files shipped with the program are.
[[nodiscard]] QString LanguageFolder();

}  // namespace harvel
