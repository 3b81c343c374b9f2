#pragma once

#include <QString>

class QComboBox;
class QWidget;

namespace harvel {

// What a language file entry sets on a component, whatever widget stands for it.
// A missing component (nullptr) takes nothing.

// Window title, button, check box, group box or label text.
void SetCaption(QWidget* component, const QString& caption);
// Tool tip where the component shows one, and the kept hint.
void SetComponentHint(QWidget* component, const QString& hint);
// The text of a list without typing: selects the entry with that text, if there is one.
void SetListText(QComboBox* list, const QString& text);

}  // namespace harvel

#include <QWidget>
#include <stdexcept>

namespace harvel {

// The named component of a window; a window without it is a programming error.
template <class T>
[[nodiscard]] T* Need(QWidget* window, const QString& name) {
    T* component = window->findChild<T*>(name);
    if (component == nullptr) {
        throw std::logic_error("No component " + name.toStdString() + " in " +
                               window->objectName().toStdString());
    }
    return component;
}

}  // namespace harvel
