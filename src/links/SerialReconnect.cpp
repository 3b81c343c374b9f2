/*
 * The one-second timer drives Try, which reopens the link until it is open. Remember records the
 * opened path's by-id name and any ports-folder link. Start hands these to the link as its
 * fallback and pinned path, and both Stop and a successful Try clear them again.
 */
#include "links/SerialReconnect.h"

#include <QTimer>
#include <exception>

#include "links/SerialLink.h"
#include "platform/PortNames.h"

namespace harvel {

SerialReconnect::SerialReconnect(SerialLink& link, std::shared_ptr<const PortNames> names,
                                 QObject* parent)
    : QObject(parent), m_link(link), m_names(std::move(names)), m_timer(new QTimer(this)) {
    m_timer->setInterval(kIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SerialReconnect::Try);
}

SerialReconnect::~SerialReconnect() = default;

void SerialReconnect::Remember() {
    const QString& opened = m_link.OpenedPath();
    m_byId = m_names ? m_names->ByIdPathOf(opened) : QString();
    // A port the user linked in the ports folder is that link, and nothing else.
    m_pinned = m_names && !m_names->PortsFolder().isEmpty() &&
                       opened.startsWith(m_names->PortsFolder() + u'/')
                   ? opened
                   : QString();
}

void SerialReconnect::Start() {
    m_attempts = 0;
    m_link.SetFallbackPath(m_byId);
    m_link.SetPinnedPath(m_pinned);
    m_timer->start();
}

void SerialReconnect::Stop() {
    m_timer->stop();
    m_link.SetFallbackPath(QString());
    m_link.SetPinnedPath(QString());
}

bool SerialReconnect::Active() const {
    return m_timer->isActive();
}

// A failed open throws through the port's error path and still counts as an attempt. A link found
// already open at a tick just stops the timer, and OnReconnected is not called.
void SerialReconnect::Try() {
    if (m_link.ok()) {
        m_timer->stop();
        return;
    }
    ++m_attempts;
    try {
        m_link.OpenPort();
    } catch (const std::exception&) {
        return;  // not there yet: the next tick tries again
    }
    if (m_link.ok()) {
        m_timer->stop();
        // Cleared before Remember, so that a later loss looks for the path just opened rather than
        // the one before it.
        m_link.SetPinnedPath(QString());
        m_link.SetFallbackPath(QString());
        Remember();
        if (OnReconnected) {
            OnReconnected();
        }
    }
}

}  // namespace harvel
