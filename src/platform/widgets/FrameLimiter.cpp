/*
 * Limits a window to one repaint per kFrameMs by filtering its UpdateRequest events: early ones
 * are swallowed, and one is posted again when the frame time is up.
 */
#include "platform/widgets/FrameLimiter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace harvel {

// As the window's child, the limiter goes with it. The timer posts a fresh UpdateRequest at low
// priority, behind the other events already posted.
FrameLimiter::FrameLimiter(QWidget* window)
    : QObject(window), m_window(window), m_later(new QTimer(this)) {
    m_later->setSingleShot(true);
    connect(m_later, &QTimer::timeout, this, [this] {
        QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    });
    window->installEventFilter(this);
}

bool FrameLimiter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::UpdateRequest) {
        // The first request passes because m_lastFrame starts invalid. For example, 10 ms after a
        // frame the request is dropped and the timer set for 6 ms. A running timer is not
        // restarted, so a burst of requests yields one replay.
        if (m_lastFrame.isValid() && m_lastFrame.elapsed() < kFrameMs) {
            // Too soon: what changed stays marked and is painted in the next frame.
            if (!m_later->isActive()) {
                m_later->start(
                    static_cast<int>(std::max<qint64>(1, kFrameMs - m_lastFrame.elapsed())));
            }
            return true;
        }
        m_lastFrame.start();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace harvel
