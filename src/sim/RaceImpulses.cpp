/*
 * Generates the simulated race and the device's text for it. AddRider schedules each rider's three
 * impulses into a time-ordered queue, and Next pops the earliest one after adding riders until no
 * later start could come before it. The text functions format times and backup lines, and
 * MalformedLine damages a well-formed line.
 */
#include "sim/RaceImpulses.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace harvel::sim {

Race::Race(std::uint32_t seed, int firstTime) : m_random(seed), m_nextStart(firstTime) {}

void Race::AddRider() {
    ++m_riders;
    // Numbers cycle through 1..9999, so rider 10000 gets number 1 again.
    const int number = static_cast<int>((m_riders - 1) % 9999 + 1);
    const std::int64_t start = m_nextStart;
    // Starts are 150000 ticks, 15 s, apart.
    m_nextStart += 150000;
    std::uniform_int_distribution<int> spread(0, 100000);
    // The split lands 40 to 45 s after the start (spread/2 is 0..50000 ticks), and the finish
    // lands 80 to 90 s after it.
    const std::int64_t split = start + 400000 + spread(m_random) / 2;
    std::int64_t finish = start + 800000 + spread(m_random);
    // Every tenth rider, when an earlier finish lies after this rider's start, finishes 10 to 50
    // ms after the latest finish so far (100 + 0..399 ticks), but never at or before its own
    // split.
    if (m_riders % 10 == 0 && m_lastFinish > start) {
        finish = std::max<std::int64_t>(split + 1, m_lastFinish + 100 + spread(m_random) % 400);
    }
    m_lastFinish = std::max(m_lastFinish, finish);
    m_pending.push({number, 0, start});
    m_pending.push({number, 2, split});
    m_pending.push({number, 1, finish});
}

SimImpulse Race::Next() {
    // An impulse may go out only when no rider not yet added could come earlier. Each new rider's
    // first impulse is a start at m_nextStart, so riders are added until the top is no later than
    // that.
    while (m_pending.empty() || m_pending.top().time > m_nextStart) {
        AddRider();
    }
    const Pending next = m_pending.top();
    m_pending.pop();
    // Race time grows without bound and is reduced to a time of day here. For example,
    // kTicksPerDay + 1 becomes 1.
    return {next.number, next.channel, static_cast<int>(next.time % kTicksPerDay)};
}

std::string TimeText(int time) {
    char text[32];
    // A tick is 1/10000 s, so an hour is 36000000 ticks and a minute 600000. For example,
    // 363000000 gives 10:05:00.0000.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%04d", time / 36000000, time / 600000 % 60,
                  time / 10000 % 60, time % 10000);
    return text;
}

std::string BackupLineOf(const SimImpulse& impulse) {
    char number[8];
    // Only the last four digits go in the line.
    std::snprintf(number, sizeof number, "%04d", impulse.number % 10000);
    return std::string(" ") + number + "  " + static_cast<char>('0' + impulse.channel) + "  " +
           TimeText(impulse.time) + "   ";
}

std::string MalformedLine(std::mt19937& random) {
    const SimImpulse impulse{static_cast<int>(random() % 9999) + 1, 1,
                             static_cast<int>(random() % kTicksPerDay)};
    std::string line = BackupLineOf(impulse);
    switch (random() % 3) {
        case 0:
            // Keeps the first eight characters, up to and including the channel digit, and drops
            // the time.
            return line.substr(0, 8);  // cut short
        case 1:
            for (char& ch : line) {
                ch = static_cast<char>(33 + random() % 90);  // printable garbage
            }
            // Position 7 is where the channel digit stands in a backup line; it gets a letter.
            line[7] = static_cast<char>('A' + random() % 26);
            return line;
        default:
            line[7] = 'X';  // no channel digit
            return line;
    }
}

}  // namespace harvel::sim
