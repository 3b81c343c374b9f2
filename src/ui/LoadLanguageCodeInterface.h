#pragma once

#include <QString>

class QWidget;

namespace harvel {

// Entries 91 to 108: the interface dialog's texts. Returns 109, or -1 (nothing changed)
// when the file holds fewer than 109 entries; read errors reach the caller.
int LoadLanguageInterface(QWidget* window, const QString& fileName);

}  // namespace harvel
