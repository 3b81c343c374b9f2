/*
 * Turns timed questions to the server into an offset of this computer's clock from the server's.
 * It then merges that offset with a device's offset from this computer into the millisecond
 * figures a station's row carries. CombineClocks takes BestOffset's result, so a missing offset
 * leaves every figure empty.
 */
#include "share/ServerClock.h"

#include <algorithm>
#include <cmath>

namespace harvel {
namespace {

// Rounds half away from zero, so 1500 µs becomes 2 ms and -1500 µs becomes -2 ms.
int RoundMs(double us) {
    return static_cast<int>(std::lround(us / 1000.0));
}

// An error bound is never rounded down.
int CeilMs(double us) {
    return static_cast<int>(std::ceil(us / 1000.0));
}

}  // namespace

std::optional<ClockOffset> BestOffset(const std::vector<ClockSample>& samples) {
    const auto best =
        std::min_element(samples.begin(), samples.end(), [](const auto& a, const auto& b) {
            return a.answeredUs - a.sentUs < b.answeredUs - b.sentUs;
        });
    if (best == samples.end() || best->answeredUs < best->sentUs) {
        return std::nullopt;  // the computer's clock was set back during the question
    }
    // Example: sent 1000, answered 1010, server 900 gives a round trip of 10, an offset of 1000 +
    // 5 - 900 = 105 and an error of (10 + 1) / 2 + 1 = 6.
    const std::int64_t roundTrip = best->answeredUs - best->sentUs;
    // The server's clock counts microseconds: one more for its reading.
    return ClockOffset{best->sentUs + roundTrip / 2 - best->serverUs, (roundTrip + 1) / 2 + 1,
                       roundTrip};
}

StationClocks CombineClocks(const std::optional<ClockOffset>& computer,
                            std::optional<double> deviceMinusComputerMs, int deviceErrorMs) {
    StationClocks clocks;
    if (!computer) {
        return clocks;
    }
    clocks.computerMinusServerMs = RoundMs(static_cast<double>(computer->computerMinusServerUs));
    clocks.errorMs = CeilMs(static_cast<double>(computer->errorUs));
    if (deviceMinusComputerMs) {
        clocks.deviceMinusServerMs = RoundMs(*deviceMinusComputerMs * 1000.0 +
                                             static_cast<double>(computer->computerMinusServerUs));
        // The two bounds add: a computer error of 6000 µs and a device error of 3 ms give
        // CeilMs(9000) = 9.
        clocks.errorMs = CeilMs(static_cast<double>(computer->errorUs) + deviceErrorMs * 1000.0);
    }
    return clocks;
}

}  // namespace harvel
