#pragma once

#include <QString>
#include <array>

class QWidget;

namespace harvel {

// Entries 142 to 195: the column setup dialog's two messages and texts. Returns 196, or
// -1 (nothing changed) when the file holds fewer than 196 entries; read errors reach the
// caller. The two edit texts are replaced without storing anything.
int LoadLanguageTableSetup(QWidget* window, std::array<QString, 2>& messages,
                           const QString& fileName);

}  // namespace harvel
