/*
 * Estimates how far the device's clock runs from this computer's. Note turns each impulse's device
 * and arrival times into an offset wrapped to within half a day, keeps the latest few offsets
 * since the last jump and takes their largest as the estimate. Text and ShortText render it
 * through Amount, which picks seconds, minutes or hours by size. Both return empty before the
 * first Note, so Amount is only reached once an offset exists.
 */
#include "race/DeviceClock.h"

#include <algorithm>
#include <cstdlib>

#include "device/Impulse.h"
#include "translation/Tr.h"

namespace harvel {

void DeviceClock::Note(int deviceTicks, int arrivalTicks) {
    int offset = (deviceTicks - arrivalTicks) % kTicksPerDay;
    if (offset > kTicksPerDay / 2) {
        offset -= kTicksPerDay;
    } else if (offset < -kTicksPerDay / 2) {
        offset += kTicksPerDay;
    }
    // The first impulse is never a jump. After a jump the earlier offsets describe the old clock,
    // so the window restarts with this one alone.
    m_jumped = m_offset && std::abs(offset - *m_offset) > kJumpTicks;
    if (m_jumped) {
        m_recent.clear();
    }
    m_recent.push_back(offset);
    if (m_recent.size() > kRecentImpulses) {
        m_recent.pop_front();
    }
    // A line read late (a busy or starting program) only makes the device look further
    // behind: the least delayed of the latest impulses is the truest.
    m_offset = *std::max_element(m_recent.begin(), m_recent.end());
    ++m_notes;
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
