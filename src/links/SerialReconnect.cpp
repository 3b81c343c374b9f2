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
    m_byId = m_names ? m_names->ByIdPathOf(m_link.OpenedPath()) : QString();
}

void SerialReconnect::Start() {
    m_attempts = 0;
    m_link.SetFallbackPath(m_byId);
    m_timer->start();
}

void SerialReconnect::Stop() {
    m_timer->stop();
    m_link.SetFallbackPath(QString());
}

bool SerialReconnect::Active() const {
    return m_timer->isActive();
}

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
        Remember();
        if (OnReconnected) {
            OnReconnected();
        }
    }
}

}  // namespace harvel
