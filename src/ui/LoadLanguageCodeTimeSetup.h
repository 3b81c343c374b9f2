#pragma once

#include <QString>

class QWidget;

namespace harvel {

// Entries 109 to 141: the time setup dialog's texts. Returns 142, or -1 (nothing changed)
// when the file holds fewer than 142 entries; read errors reach the caller.
int LoadLanguageTimeSetup(QWidget* window, const QString& fileName);

}  // namespace harvel
