/*
 * Applies language-file texts to widgets by their kind, so loaders can set a caption, a hint or a
 * list choice without knowing the widget type. Each function does nothing for a null component.
 */
#include "ui/LanguageTargets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QVariant>

#include "widgets/Components.h"

namespace harvel {

void SetCaption(QWidget* component, const QString& caption) {
    if (component == nullptr) {
        return;
    }
    // Windows are checked first, so a top-level widget of any kind takes the caption as its title;
    // a widget of none of the listed kinds is left unchanged.
    if (component->isWindow()) {
        component->setWindowTitle(caption);
    } else if (auto* label = qobject_cast<QLabel*>(component)) {
        label->setTextFormat(Qt::PlainText);  // a language file's text, never markup
        label->setText(caption);
    } else if (auto* button = qobject_cast<QAbstractButton*>(component)) {
        button->setText(caption);
    } else if (auto* group = qobject_cast<QGroupBox*>(component)) {
        group->setTitle(caption);
    }
}

void SetComponentHint(QWidget* component, const QString& hint) {
    if (component == nullptr) {
        return;
    }
    ReplaceHint(component, hint);
}

void SetListText(QComboBox* list, const QString& text) {
    if (list == nullptr) {
        return;
    }
    // An entry missing from the list leaves the current selection as it is.
    const int index = list->findText(text, Qt::MatchExactly);
    if (index >= 0) {
        list->setCurrentIndex(index);
    }
}

}  // namespace harvel
