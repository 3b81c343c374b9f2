#pragma once

#include <QString>
#include <deque>
#include <optional>

namespace harvel {

// How far the device's clock is from this computer's: a device whose clock was not set to
// the race's time is a classic race-day fault. Each impulse's time of day is compared with
// this computer's time of day at its arrival; a change of more than a second between two
// impulses is a jump (the device's clock was set, or an impulse came from its memory).
class DeviceClock {
public:
    static constexpr int kJumpTicks = 10000;  // a second
    static constexpr int kMatchTicks = 1000;  // within a tenth: the clocks agree
    static constexpr std::size_t kRecentImpulses = 8;

    // `deviceTicks`: the impulse's time of day; `arrivalTicks`: this computer's at its
    // arrival (both ten-thousandths of a second since midnight).
    void Note(int deviceTicks, int arrivalTicks);

    // Device minus computer, across midnight the short way round, from the least delayed
    // of the latest impulses since a jump; none before an impulse.
    [[nodiscard]] std::optional<int> OffsetTicks() const { return m_offset; }
    [[nodiscard]] bool Jumped() const { return m_jumped; }
    // Impulses noted so far.
    [[nodiscard]] long long Notes() const { return m_notes; }
    // "Device clock 3.2 s behind", "Device clock 0.4 s ahead", "Device clock matches this
    // computer's"; larger differences in minutes or hours; empty before an impulse.
    [[nodiscard]] QString Text() const;
    // For a narrow panel: "Clock 3.2 s behind", "Clock matches".
    [[nodiscard]] QString ShortText() const;

private:
    [[nodiscard]] QString Amount() const;

    std::optional<int> m_offset;
    std::deque<int> m_recent;
    bool m_jumped = false;
    long long m_notes = 0;
};

}  // namespace harvel
