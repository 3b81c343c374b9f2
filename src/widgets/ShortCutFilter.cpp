#include "widgets/ShortCutFilter.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QWidget>

namespace harvel {

bool EndDialogByKey(QDialog& dialog, int key) {
    if (key == Qt::Key_Escape) {
        dialog.done(QDialog::Rejected);
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        dialog.done(QDialog::Accepted);
        return true;
    }
    return false;
}

ShortCutFilter::ShortCutFilter(QWidget* window, std::function<bool(int)> handler)
    : QObject(window), m_window(window), m_handler(std::move(handler)) {
    Watch();
}

void ShortCutFilter::Watch() {
    for (QComboBox* combo : m_window->findChildren<QComboBox*>()) {
        combo->view();  // the list is made on first use; watch it from the start
    }
    m_window->removeEventFilter(this);
    m_window->installEventFilter(this);
    for (QWidget* child : m_window->findChildren<QWidget*>()) {
        child->removeEventFilter(this);
        child->installEventFilter(this);
    }
}

bool ShortCutFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();  // the key press follows and ends here
                return true;
            }
            for (QComboBox* combo : m_window->findChildren<QComboBox*>()) {
                // Enter in an open list takes the highlighted entry, as a drop-down
                // list does, before the dialog ends with OK.
                if (key != Qt::Key_Escape && combo->view()->isVisible() &&
                    combo->view()->currentIndex().isValid()) {
                    combo->setCurrentIndex(combo->view()->currentIndex().row());
                }
                combo->hidePopup();
            }
            if (m_handler(key)) {
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace harvel
