#include "race/DeviceClock.h"

#include <gtest/gtest.h>

namespace harvel {
namespace {

constexpr int At(int h, int m, int s, int tenThousandths = 0) {
    return ((h * 60 + m) * 60 + s) * 10000 + tenThousandths;
}

TEST(DeviceClock, SaysHowFarAndWhichWayTheDeviceIs) {
    const struct {
        int device;
        int arrival;
        const char* text;
    } cases[] = {
        {At(10, 0, 0), At(10, 0, 3, 2000), "Device clock 3.2 s behind"},
        {At(10, 0, 3, 2000), At(10, 0, 0), "Device clock 3.2 s ahead"},
        {At(10, 0, 0, 500), At(10, 0, 0), "Device clock matches this computer's"},
        {At(23, 59, 59), At(0, 0, 1), "Device clock 2.0 s behind"},  // across midnight
        {At(0, 0, 1), At(23, 59, 59), "Device clock 2.0 s ahead"},
        {At(10, 5, 0), At(10, 0, 0), "Device clock 5.0 min ahead"},
        {At(8, 0, 0), At(10, 0, 0), "Device clock 2.0 h behind"},
    };
    for (const auto& c : cases) {
        DeviceClock clock;
        EXPECT_EQ(clock.Text(), QString());
        clock.Note(c.device, c.arrival);
        EXPECT_EQ(clock.Text(), QLatin1String(c.text));
        EXPECT_FALSE(clock.Jumped()) << "one impulse is no jump";
    }
}

TEST(DeviceClock, AChangeOfMoreThanASecondBetweenImpulsesIsAJump) {
    DeviceClock clock;
    clock.Note(At(10, 0, 0), At(10, 0, 3));
    clock.Note(At(10, 0, 10, 4000), At(10, 0, 13));  // 0.04 s of drift or transfer
    EXPECT_FALSE(clock.Jumped());
    clock.Note(At(10, 0, 20), At(10, 0, 20));  // the device's clock was set
    EXPECT_TRUE(clock.Jumped());
    EXPECT_EQ(clock.OffsetTicks(), 0);
    clock.Note(At(10, 0, 30), At(10, 0, 30));
    EXPECT_FALSE(clock.Jumped());
}

TEST(DeviceClock, ALateReadDoesNotMoveTheClockBehind) {
    DeviceClock clock;
    // The first line read while the program was still starting, 0.2 s late.
    clock.Note(At(10, 0, 0), At(10, 0, 3, 2000));
    EXPECT_EQ(clock.Text(), QStringLiteral("Device clock 3.2 s behind"));
    clock.Note(At(10, 0, 1), At(10, 0, 4, 10));
    clock.Note(At(10, 0, 2), At(10, 0, 5, 300));  // another late one
    EXPECT_EQ(clock.Text(), QStringLiteral("Device clock 3.0 s behind"));
    EXPECT_FALSE(clock.Jumped());
    // A device clock that drifts is followed once the older impulses are out of the window.
    for (int second = 3; second < 3 + int(DeviceClock::kRecentImpulses); ++second) {
        clock.Note(At(10, 0, second), At(10, 0, second + 3, 5000));
    }
    EXPECT_EQ(clock.Text(), QStringLiteral("Device clock 3.5 s behind"));
    EXPECT_EQ(clock.Notes(), 3 + int(DeviceClock::kRecentImpulses));
}

}  // namespace
}  // namespace harvel
