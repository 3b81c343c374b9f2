#pragma once

#include <QString>

#include "translation/MessageTexts.h"

namespace harvel {

class TForm1;

// Entries 0 to 90: the main window's messages, caption, status bar, menus and file
// filters. Returns 91, or -1 (nothing changed) when the file holds fewer than 91
// entries; read errors reach the caller.
int LoadLanguageForm1(TForm1& window, MessageTable& messages, const QString& fileName);

}  // namespace harvel
