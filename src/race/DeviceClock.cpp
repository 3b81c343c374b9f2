#include "race/DeviceClock.h"

#include <cstdlib>

#include "device/Impulse.h"
#include "tools/Tr.h"

namespace harvel {

void DeviceClock::Note(int deviceTicks, int arrivalTicks) {
    int offset = (deviceTicks - arrivalTicks) % kTicksPerDay;
    if (offset > kTicksPerDay / 2) {
        offset -= kTicksPerDay;
    } else if (offset < -kTicksPerDay / 2) {
        offset += kTicksPerDay;
    }
    m_jumped = m_offset && std::abs(offset - *m_offset) > kJumpTicks;
    m_offset = offset;
}

QString DeviceClock::Amount() const {
    const double seconds = std::abs(*m_offset) / double(kTicksPerSecond);
    if (seconds < 120) {
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    }
    if (seconds < 7200) {
        return QStringLiteral("%1 min").arg(seconds / 60, 0, 'f', 1);
    }
    return QStringLiteral("%1 h").arg(seconds / 3600, 0, 'f', 1);
}

QString DeviceClock::Text() const {
    if (!m_offset) {
        return {};
    }
    if (std::abs(*m_offset) < kMatchTicks) {
        return Tr("Device clock matches this computer's");
    }
    return Tr(*m_offset < 0 ? "Device clock %1 behind" : "Device clock %1 ahead").arg(Amount());
}

QString DeviceClock::ShortText() const {
    if (!m_offset) {
        return {};
    }
    if (std::abs(*m_offset) < kMatchTicks) {
        return Tr("Clock matches");
    }
    return Tr(*m_offset < 0 ? "Clock %1 behind" : "Clock %1 ahead").arg(Amount());
}

}  // namespace harvel
