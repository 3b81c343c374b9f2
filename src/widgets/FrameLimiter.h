#pragma once

#include <QElapsedTimer>
#include <QObject>

class QTimer;
class QWidget;

namespace harvel {

// Paints a window at most once a frame: impulses that come faster than the screen is
// redrawn are shown together in the next frame instead of one repaint each. While the
// user works the window (a key, the mouse, the wheel in the last second) a frame is a
// screen's; while only the race changes it, two a second are plenty for a log, and a
// laptop's battery lasts the day.
class FrameLimiter : public QObject {
    Q_OBJECT

public:
    static constexpr int kFrameMs = 16;
    static constexpr int kQuietFrameMs = 500;
    // How much later a quiet frame may come while it waits for another wake to go into.
    static constexpr int kQuietSlackMs = 250;
    static constexpr int kInputMs = 1000;

    explicit FrameLimiter(QWidget* window);
    ~FrameLimiter() override;

    // The frame now in force.
    [[nodiscard]] int FrameMs() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QTimer* m_later;
    QElapsedTimer m_lastFrame;
    QElapsedTimer m_lastInput;
};

}  // namespace harvel
