#include "ui/LoadLanguageCodeForm1.h"

#include <QAction>
#include <QMenu>
#include <QStatusBar>

#include "widgets/Components.h"
#include "widgets/TF1Book.h"
#include "translation/LanguageEntries.h"
#include "ui/LanguageTargets.h"
#include "ui/Unit1.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

void MenuTexts(TForm1& window, const QString& name, LanguageEntries& entry) {
    auto* menu = Need<QMenu>(&window, name);
    menu->menuAction()->setText(entry.Next());
    menu->menuAction()->setProperty("hint", entry.Next());
    // The language file's five items of a menu are the design's; items added since (marked
    // "added") keep their own texts, so that existing files keep fitting.
    QList<QAction*> items = menu->actions();
    items.removeIf([](const QAction* item) { return item->property("added").toBool(); });
    for (int j = 0; j < 5; ++j) {
        const QString caption = entry.Next();
        const QString hint = entry.Next();
        if (j < items.size()) {
            items.at(j)->setText(caption);
            items.at(j)->setProperty("hint", hint);
        }
    }
}

}  // namespace

int LoadLanguageForm1(TForm1& window, MessageTable& messages, const QString& fileName) {
    const QStringList all = LanguageEntries::Read(fileName);
    if (all.size() < 91) {
        return -1;
    }
    LanguageEntries entry(all, 0, 91);
    for (QString& message : messages) {
        message = entry.Next();
    }
    SetHint(&window, entry.Next(), false);
    SetCaption(&window, entry.Next());
    for (int panel = 0; panel < MainStatusBar::kPanels; ++panel) {
        window.Status().SetPanelText(panel, entry.Next());
    }
    QStatusBar* bar = window.statusBar();
    bar->setProperty("simpleText", entry.Next());  // shown only by a one-panel status bar
    ReplaceHint(bar, entry.Next());
    // Character sets are a property of Windows fonts; Qt fonts cover every script.
    window.Backup()->Book().set_SheetName(1, entry.Next());
    SetHint(window.Backup(), entry.Next(), false);
    window.Backup()->DefaultFontCharSet(0);
    MenuTexts(window, QStringLiteral("File1"), entry);
    MenuTexts(window, QStringLiteral("Options1"), entry);
    window.SetOpenFilter(entry.Next());
    window.SetSaveFilter(entry.Next());
    window.SetLanguageFilter(entry.Next());
    return entry.Counter();
}

}  // namespace harvel
