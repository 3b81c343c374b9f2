#include "race/DeviceClock.h"

#include <cstdlib>

#include "device/Impulse.h"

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

QString DeviceClock::Text() const {
    if (!m_offset) {
        return {};
    }
    const int ticks = std::abs(*m_offset);
    if (ticks < kMatchTicks) {
        return QStringLiteral("Device clock matches this computer's");
    }
    const double seconds = ticks / double(kTicksPerSecond);
    QString amount;
    if (seconds < 120) {
        amount = QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    } else if (seconds < 7200) {
        amount = QStringLiteral("%1 min").arg(seconds / 60, 0, 'f', 1);
    } else {
        amount = QStringLiteral("%1 h").arg(seconds / 3600, 0, 'f', 1);
    }
    return QStringLiteral("Device clock %1 %2")
        .arg(amount, *m_offset < 0 ? QStringLiteral("behind") : QStringLiteral("ahead"));
}

}  // namespace harvel
