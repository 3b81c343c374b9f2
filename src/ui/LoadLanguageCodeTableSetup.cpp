/*
 * Fills the column setup dialog from entries 142 to 195, taken in one fixed order. The order is
 * two messages, the window's hint and caption, the labels' captions and hints, the ten column
 * lists' hints, the buttons and UDP controls, and the two edits with their spin controls. Need
 * throws std::logic_error when a named component is absent, and entries already applied stay
 * applied.
 */
#include "ui/LoadLanguageCodeTableSetup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "translation/LanguageEntries.h"
#include "ui/LanguageTargets.h"

namespace harvel {
namespace {

void CaptionAndHint(QWidget* window, const QString& name, LanguageEntries& entry) {
    QWidget* component = Need<QWidget>(window, name);
    SetCaption(component, entry.Next());
    SetComponentHint(component, entry.Next());
}

void EditTextAndHint(QWidget* window, const QString& name, LanguageEntries& entry) {
    auto* edit = Need<QLineEdit>(window, name);
    {
        // Signals are blocked while the text is replaced, so textChanged handlers do not run for a
        // text that comes from the language file.
        const QSignalBlocker quiet(edit);
        edit->setText(entry.Next());
    }
    SetComponentHint(edit, entry.Next());
}

}  // namespace

int LoadLanguageTableSetup(QWidget* window, std::array<QString, 2>& messages,
                           const QString& fileName) {
    const QStringList all = LanguageEntries::Read(fileName);
    if (all.size() < 196) {
        return -1;
    }
    // 2 + 2 + 2 + 2 + 9×2 + 10 + 6×2 + 2 + 1 + 2 + 1 = 54 entries, which are exactly 142 to 195.
    LanguageEntries entry(all, 142, 196);
    messages[0] = entry.Next();
    messages[1] = entry.Next();
    SetComponentHint(window, entry.Next());
    SetCaption(window, entry.Next());
    CaptionAndHint(window, QStringLiteral("Channel0L"), entry);
    // In the file's order, Label2 comes between Channel0L and Channel1L.
    CaptionAndHint(window, QStringLiteral("Label2"), entry);
    for (int n = 1; n <= 9; ++n) {
        CaptionAndHint(window, QStringLiteral("Channel%1L").arg(n), entry);
    }
    for (int n = 0; n <= 9; ++n) {
        auto* list = Need<QComboBox>(window, QStringLiteral("C%1CB").arg(n));
        SetComponentHint(list, entry.Next());
        // After loading, no column is selected.
        list->setCurrentIndex(-1);
    }
    for (const char* name : {"Ok", "Cancel", "SendValuesGB", "UDPPortL", "ColL", "SendValuesCB"}) {
        CaptionAndHint(window, QLatin1String(name), entry);
    }
    EditTextAndHint(window, QStringLiteral("UDPPortE"), entry);
    SetComponentHint(Need<QWidget>(window, QStringLiteral("UDPPortUD")), entry.Next());
    EditTextAndHint(window, QStringLiteral("ColE"), entry);
    SetComponentHint(Need<QWidget>(window, QStringLiteral("ColUD")), entry.Next());
    return entry.Counter();
}

}  // namespace harvel
