#pragma once

#include <QObject>
#include <functional>

class QDialog;
class QWidget;

namespace harvel {

// The dialogs' keys: Escape ends `dialog` with Cancel, Enter with OK; true when `key` was
// one of them.
bool EndDialogByKey(QDialog& dialog, int key);

// Hands Escape and Enter to a dialog's shortcut handler before any of its controls (an
// open drop-down list included) sees them; the handler says whether it took the key.
// Enter in an open list first takes its highlighted entry.
class ShortCutFilter : public QObject {
    Q_OBJECT

public:
    ShortCutFilter(QWidget* window, std::function<bool(int)> handler);

    // Watches the window and every widget in it; call again after adding widgets.
    void Watch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    std::function<bool(int)> m_handler;
};

}  // namespace harvel
