#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace harvel {

// One question to the server for its clock: this computer's clock when it was sent and
// when the answer came, and the server's in between (microseconds since the epoch).
struct ClockSample {
    std::int64_t sentUs = 0;
    std::int64_t answeredUs = 0;
    std::int64_t serverUs = 0;
};

// This computer's clock against the server's, as NTP reckons it: the server read its clock
// somewhere within the round trip, so the middle of the round trip is the best guess and
// half the round trip the most it can be off.
struct ClockOffset {
    std::int64_t computerMinusServerUs = 0;
    std::int64_t errorUs = 0;
    std::int64_t roundTripUs = 0;
};

// From the sample of the shortest round trip (the least disturbed by the network and
// the server's load); none without a sample.
[[nodiscard]] std::optional<ClockOffset> BestOffset(const std::vector<ClockSample>& samples);

// What a station's row says of its clocks, in milliseconds.
struct StationClocks {
    std::optional<int> deviceMinusServerMs;
    std::optional<int> computerMinusServerMs;
    std::optional<int> errorMs;  // of the device's offset when known, else the computer's

    friend bool operator==(const StationClocks&, const StationClocks&) = default;
};

// The device's clock against the server's: its offset from this computer (none before an
// impulse), bounded by `deviceErrorMs`, plus this computer's from the server (none before
// a measurement).
[[nodiscard]] StationClocks CombineClocks(const std::optional<ClockOffset>& computer,
                                          std::optional<double> deviceMinusComputerMs,
                                          int deviceErrorMs);

}  // namespace harvel
