#include "widgets/FrameLimiter.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace harvel {

FrameLimiter::FrameLimiter(QWidget* window)
    : QObject(window), m_window(window), m_later(new QTimer(this)) {
    m_later->setSingleShot(true);
    connect(m_later, &QTimer::timeout, this, [this] {
        // Painted now: a posted request would wake the loop once more for it.
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
    });
    // One filter for all: the user's input anywhere in the program (its dialogs too), and
    // the window's update requests (filtered once: an application filter sees them first).
    qApp->installEventFilter(this);
}

FrameLimiter::~FrameLimiter() {
    qApp->removeEventFilter(this);
}

int FrameLimiter::FrameMs() const {
    return m_lastInput.isValid() && m_lastInput.elapsed() < kInputMs ? kFrameMs : kQuietFrameMs;
}

bool FrameLimiter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (watched->isWidgetType()) {
                m_lastInput.start();
            }
            break;
        case QEvent::Resize:
            // A window the user resizes; a panel that a new text made wider is no input.
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
                m_lastInput.start();
            }
            break;
        case QEvent::MouseMove:
            if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) {
                m_lastInput.start();  // a drag; a pointer only passing over is no work
            }
            break;
        case QEvent::SockAct:
        case QEvent::Timer:
            // A quiet frame that is due goes into a wake the program has anyway (a device's
            // bytes, a timer) rather than one of its own; these come straight from the
            // event loop, never from inside a paint.
            if (m_later->isActive() && watched != m_later && m_lastFrame.isValid() &&
                m_lastFrame.elapsed() >= FrameMs()) {
                m_later->stop();
                QEvent request(QEvent::UpdateRequest);
                QCoreApplication::sendEvent(m_window, &request);
            }
            break;
        default:
            break;
    }
    if (watched == m_window && event->type() == QEvent::UpdateRequest) {
        const int frame = FrameMs();
        if (m_lastFrame.isValid() && m_lastFrame.elapsed() < frame) {
            // Too soon: what changed stays marked and is painted in the next frame, or a
            // little later when only the race changes and no other wake comes first.
            const int slack = frame == kQuietFrameMs ? kQuietSlackMs : 0;
            const int wait =
                static_cast<int>(std::max<qint64>(1, frame + slack - m_lastFrame.elapsed()));
            if (!m_later->isActive() || m_later->remainingTime() > wait) {
                m_later->start(wait);
            }
            return true;
        }
        m_lastFrame.start();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace harvel
