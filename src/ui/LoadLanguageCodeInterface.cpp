/*
 * Fills the interface dialog from entries 91 to 108 of a language file. The entries are taken in
 * one fixed order that must match the file: the window's hint and caption, the port list's hint,
 * nine baud rates with a text to select and a hint, then the captions and hints of OK and Cancel.
 */
#include "ui/LoadLanguageCodeInterface.h"

#include <QComboBox>
#include <QPushButton>

#include "translation/LanguageEntries.h"
#include "ui/LanguageTargets.h"

namespace harvel {

int LoadLanguageInterface(QWidget* window, const QString& fileName) {
    const QStringList all = LanguageEntries::Read(fileName);
    if (all.size() < 109) {
        return -1;
    }
    // 2 + 1 + 9 + 1 + 1 + 2×2 = 18 entries, which are exactly 91 to 108.
    LanguageEntries entry(all, 91, 109);
    SetComponentHint(window, entry.Next());
    SetCaption(window, entry.Next());
    auto* ports = Need<QComboBox>(window, QStringLiteral("ComPortCB"));
    SetComponentHint(ports, entry.Next());
    // After loading, no port is selected.
    ports->setCurrentIndex(-1);
    auto* bauds = Need<QComboBox>(window, QStringLiteral("BaudCB"));
    bauds->clear();
    for (int j = 0; j < 9; ++j) {
        bauds->addItem(entry.Next());
    }
    SetListText(bauds, entry.Next());
    SetComponentHint(bauds, entry.Next());
    bauds->setCurrentIndex(3);
    for (const char* name : {"OK", "Cancel"}) {
        auto* button = Need<QPushButton>(window, QLatin1String(name));
        SetCaption(button, entry.Next());
        SetComponentHint(button, entry.Next());
    }
    return entry.Counter();
}

}  // namespace harvel
