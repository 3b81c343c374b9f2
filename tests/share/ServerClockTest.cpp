// This computer's clock against the database server's, as NTP reckons it.
#include <gtest/gtest.h>

#include "share/ServerClock.h"

namespace harvel {
namespace {

TEST(ServerClock, TheShortestRoundTripGivesTheOffsetAndHalfItTheError) {
    const struct {
        const char* what;
        std::vector<ClockSample> samples;
        std::int64_t offsetUs;
        std::int64_t errorUs;
    } cases[] = {
        // The server read 1,000,000 in the middle of 999,900 … 1,000,100: no offset.
        {"one clock", {{999'900, 1'000'100, 1'000'000}}, 0, 101},
        // The computer 2 s ahead; the slow second question is not believed.
        {"computer ahead",
         {{3'000'000, 3'400'000, 1'000'000}, {2'000'000, 2'000'200, 100}},
         2'000'000,
         101},
        {"computer behind", {{0, 1'000, 3'000'500}}, -3'000'000, 501},
    };
    for (const auto& c : cases) {
        const std::optional<ClockOffset> offset = BestOffset(c.samples);
        ASSERT_TRUE(offset) << c.what;
        EXPECT_EQ(offset->computerMinusServerUs, c.offsetUs) << c.what;
        EXPECT_EQ(offset->errorUs, c.errorUs) << c.what;
    }
    EXPECT_FALSE(BestOffset({}));
    // The computer's clock was set back between question and answer: no measurement.
    EXPECT_FALSE(BestOffset({{2'000'000, 1'000'000, 1'500'000}}));
}

TEST(ServerClock, TheDevicesOffsetIsItsOwnPlusTheComputersAndTheErrorsAdd) {
    const ClockOffset computer{2'000'400, 300, 600};
    const struct {
        const char* what;
        std::optional<ClockOffset> computer;
        std::optional<double> deviceMinusComputerMs;
        StationClocks expected;
    } cases[] = {
        {"nothing measured", std::nullopt, -3000.0, {}},
        {"no impulse yet", computer, std::nullopt, {std::nullopt, 2000, 1}},
        // The device 3 s behind the computer, which is 2 s ahead: 1 s behind the office.
        {"both", computer, -3000.0, {-1000, 2000, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CombineClocks(c.computer, c.deviceMinusComputerMs, 4), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace harvel
