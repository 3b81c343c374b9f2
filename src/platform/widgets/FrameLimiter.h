#pragma once

#include <QElapsedTimer>
#include <QObject>

class QTimer;
class QWidget;

namespace harvel {

// Paints a window at most once a frame: impulses that come faster than the screen is
// redrawn are shown together in the next frame instead of one repaint each.
class FrameLimiter : public QObject {
    Q_OBJECT

public:
    static constexpr int kFrameMs = 16;

    explicit FrameLimiter(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QTimer* m_later;
    QElapsedTimer m_lastFrame;
};

}  // namespace harvel
