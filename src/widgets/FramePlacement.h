#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

class QWidget;

namespace harvel {

// Where a top-level window was and goes back to under a window manager. What is stored
// is the frame's top-left corner (title bar included) and the client's size: a position
// taken from the client and given back as the frame's moves the window by a title bar
// at every start. Once the window manager has framed it, the whole frame is fitted into
// its screen's available area, so a title bar is never off the screen.
class FramePlacement : public QObject {
public:
    explicit FramePlacement(QWidget& window);

    // Before the window is mapped: frame at `stored.topLeft()`, client `stored.size()`.
    void Restore(const QRect& stored);
    // The last place of the window while it was shown in its normal state (not maximized,
    // not minimized); the restored one until then.
    [[nodiscard]] QRect Normal() const { return m_normal; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitWhenFramed();
    void Fit();
    void Remember();

    QWidget& m_window;
    QRect m_normal;
    QTimer m_framed;  // looks for the window manager's frame after the window is mapped
    int m_looks = 0;
};

}  // namespace harvel
