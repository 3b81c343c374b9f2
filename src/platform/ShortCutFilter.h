#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace harvel {

// Hands Escape and Enter to a dialog's shortcut handler before any of its controls (an
// open drop-down list included) sees them; the handler says whether it took the key.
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
