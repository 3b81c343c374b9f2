/*
 * Fills the time setup dialog from entries 109 to 141, taken in one fixed order. The order is the
 * window's hint and caption; for each of the two lists, ten items, a text to select and a hint;
 * the time edit's text and hint; the Ok and Cancel captions and hints; and the spin control's
 * hint.
 */
#include "ui/LoadLanguageCodeTimeSetup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "translation/LanguageEntries.h"
#include "ui/LanguageTargets.h"

namespace harvel {

int LoadLanguageTimeSetup(QWidget* window, const QString& fileName) {
    const QStringList all = LanguageEntries::Read(fileName);
    if (all.size() < 142) {
        return -1;
    }
    // 2 + 2×12 + 2 + 2×2 + 1 = 33 entries, which are exactly 109 to 141.
    LanguageEntries entry(all, 109, 142);
    SetComponentHint(window, entry.Next());
    SetCaption(window, entry.Next());
    for (const char* name : {"CorrespondingTimeCB", "ChannelCB"}) {
        auto* list = Need<QComboBox>(window, QLatin1String(name));
        list->clear();
        for (int j = 0; j < 10; ++j) {
            list->addItem(entry.Next());
        }
        SetListText(list, entry.Next());
        SetComponentHint(list, entry.Next());
        // Selecting the first item comes after SetListText, so each list starts on index 0.
        list->setCurrentIndex(0);
    }
    auto* time = Need<QLineEdit>(window, QStringLiteral("TimeEdit"));
    // Unlike the column setup's edits, signals are not blocked here, so textChanged handlers see
    // the language file's text.
    time->setText(entry.Next());
    SetComponentHint(time, entry.Next());
    for (const char* name : {"Ok", "Cancel"}) {
        auto* button = Need<QPushButton>(window, QLatin1String(name));
        SetCaption(button, entry.Next());
        SetComponentHint(button, entry.Next());
    }
    SetComponentHint(Need<QWidget>(window, QStringLiteral("TimeEditUD")), entry.Next());
    return entry.Counter();
}

}  // namespace harvel
