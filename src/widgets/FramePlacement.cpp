#include "widgets/FramePlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "tools/WindowPlacement.h"

namespace harvel {
namespace {

// A window manager frames a mapped window within a few frames; without one nothing
// comes and the client alone is fitted.
constexpr int kLookMs = 50;
constexpr int kLooks = 40;

}  // namespace

FramePlacement::FramePlacement(QWidget& window) : QObject(&window), m_window(window) {
    m_framed.setInterval(kLookMs);
    connect(&m_framed, &QTimer::timeout, this, &FramePlacement::FitWhenFramed);
    window.installEventFilter(this);
}

void FramePlacement::Restore(const QRect& stored) {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens << screen->availableGeometry();
    }
    const QRect placed = VisiblePlacement(stored, screens);
    m_normal = placed;
    m_window.resize(placed.size());
    // The frame's corner, not the client's: the window manager places the frame there.
    if (QWindow* handle = m_window.windowHandle()) {
        handle->setFramePosition(placed.topLeft());
    } else {
        m_window.move(placed.topLeft());  // before the native window: taken as the frame's
    }
    m_looks = 0;
    m_framed.start();
}

void FramePlacement::FitWhenFramed() {
    if (!m_window.isVisible()) {
        return;
    }
    ++m_looks;
    if (m_window.frameGeometry() == m_window.geometry() && m_looks < kLooks) {
        return;
    }
    m_framed.stop();
    Fit();
}

void FramePlacement::Fit() {
    if (m_window.windowState() != Qt::WindowNoState) {
        return;
    }
    const QScreen* screen = m_window.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect frame = m_window.frameGeometry();
    const QRect fitted = FitFrame(frame, screen->availableGeometry());
    if (fitted == frame) {
        Remember();
        return;
    }
    m_window.resize(m_window.size() - (frame.size() - fitted.size()));
    if (QWindow* handle = m_window.windowHandle()) {
        handle->setFramePosition(fitted.topLeft());
    }
}

void FramePlacement::Remember() {
    // Only what a user sees: while the window is hidden or taken off the screen, the
    // window manager's answers are not where it was.
    if (!m_window.isVisible() || m_window.windowState() != Qt::WindowNoState) {
        return;
    }
    m_normal = QRect(m_window.frameGeometry().topLeft(), m_window.size());
}

bool FramePlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // Before the frame comes, the corner is the client's.
        if (!m_framed.isActive()) {
            Remember();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace harvel
