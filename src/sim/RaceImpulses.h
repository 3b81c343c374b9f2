#pragma once

#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace harvel::sim {

// One impulse as the timing device reports it.
struct SimImpulse {
    int number = 0;   // start number 1..9999
    int channel = 0;  // 0 start, 2 intermediate, 1 finish
    int time = 0;     // time of day in ten-thousandths of a second
    friend bool operator==(const SimImpulse&, const SimImpulse&) = default;
};

// A race of riders starting every 15 s: start on channel 0, an intermediate on channel
// 2 about 40 s later and the finish on channel 1 about 80 s later, in time order.
// Every tenth finish follows another within a few hundredths, so that pairing shows.
// The race clock runs on without end; times of day wrap at midnight.
class Race {
public:
    explicit Race(std::uint32_t seed, int firstTime = 10 * 3600 * 10000);

    [[nodiscard]] SimImpulse Next();

private:
    // Race time since the day of the first start began: never wraps, never overflows.
    struct Pending {
        int number;
        int channel;
        std::int64_t time;
    };
    struct Later {
        bool operator()(const Pending& a, const Pending& b) const {
            return a.time != b.time ? a.time > b.time : a.number > b.number;
        }
    };
    void AddRider();

    std::mt19937 m_random;
    std::int64_t m_nextStart;
    long long m_riders = 0;
    std::int64_t m_lastFinish = 0;
    std::priority_queue<Pending, std::vector<Pending>, Later> m_pending;
};

constexpr int kTicksPerDay = 24 * 3600 * 10000;

// "HH:MM:SS.dddd"
[[nodiscard]] std::string TimeText(int time);
// The device's backup line without its CR: " 0042  1  10:15:30.1234   ".
[[nodiscard]] std::string BackupLineOf(const SimImpulse& impulse);
// A line the program must reject: cut short, garbage, or no channel digit.
[[nodiscard]] std::string MalformedLine(std::mt19937& random);

}  // namespace harvel::sim
