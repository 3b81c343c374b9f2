// A port is read at once when its device sends now and then or under two lines a batch, and
// in batches when it sends faster.
#include <gtest/gtest.h>

#include "platform/ReadPacing.h"

namespace harvel {
namespace {

constexpr std::int64_t kBatch = 250;

// A device that sent a line every `period` ms for a second, each read at once.
ReadPacing After(std::int64_t period, std::int64_t until = 1000) {
    ReadPacing pacing(kBatch);
    for (std::int64_t at = 0; at <= until; at += period) {
        pacing.Read(at, true, 1);
    }
    return pacing;
}

TEST(ReadPacing, ASlowOrPeriodicDeviceIsReadLineByLine) {
    // Under two lines a batch: each line at once, however close to the last read. Held, a
    // device at 4 lines a second had every line late by up to a batch, and its clock looked
    // that far behind.
    struct Case {
        std::int64_t period;
        std::int64_t next;  // when its next line comes
    } const cases[] = {{244, 1220}, {200, 1100}, {130, 1050}, {1000, 1100}};
    for (const auto& c : cases) {
        ReadPacing pacing = After(c.period);
        EXPECT_EQ(pacing.DelayAt(c.next), 0) << c.period;
        EXPECT_FALSE(pacing.KeepBatching(c.next)) << c.period;
    }
}

TEST(ReadPacing, AFastDeviceIsReadInBatches) {
    // 10 lines a second: the next line waits for the batch's end from the last read.
    ReadPacing pacing = After(100);
    EXPECT_EQ(pacing.DelayAt(1010), 240);
    EXPECT_TRUE(pacing.KeepBatching(1250));
    // Batches of two or three lines four times a second keep it batching.
    for (std::int64_t at = 1250; at <= 3000; at += kBatch) {
        pacing.Read(at, true, at % 500 == 0 ? 3 : 2);
    }
    EXPECT_TRUE(pacing.KeepBatching(3000));
    EXPECT_EQ(pacing.DelayAt(3100), 150);

    // Its first lines are read at once: nothing says yet that it keeps sending.
    ReadPacing start(kBatch);
    start.Read(0, true, 1);
    EXPECT_EQ(start.DelayAt(100), 0);
    // A burst from the device's memory is fast from its first read.
    ReadPacing burst(kBatch);
    burst.Read(0, true, 40);
    EXPECT_EQ(burst.DelayAt(10), 240);
}

TEST(ReadPacing, ADeviceThatSlowsDownOrPausesIsReadAtOnceAgain) {
    ReadPacing pacing = After(100);
    ASSERT_TRUE(pacing.KeepBatching(1000));
    // Down to one line a batch: after the window of four batches, each line at once.
    for (std::int64_t at = 1250; at <= 2250; at += kBatch) {
        pacing.Read(at, true, 1);
    }
    EXPECT_FALSE(pacing.KeepBatching(2250));
    EXPECT_EQ(pacing.DelayAt(2300), 0);

    // A pause of a second: the next line at once, however fast the device was.
    ReadPacing paused = After(10);
    EXPECT_EQ(paused.DelayAt(1100), 150);
    EXPECT_EQ(paused.DelayAt(2000), 0);
}

TEST(ReadPacing, AnEmptyReadOrBytesWithoutALineEndSayNothingOfTheRate) {
    // A device at 10 lines a second: the batch timer's read at 1250 finds nothing; it is
    // not a read that brought bytes, so the hold still runs from the last one.
    ReadPacing pacing = After(100);
    pacing.Read(1250, false, 0);
    EXPECT_EQ(pacing.DelayAt(1100), 150);
    // The pieces of one line, read as they trickle in, are no rate of lines.
    ReadPacing trickle(kBatch);
    for (std::int64_t at = 0; at <= 1000; at += 20) {
        trickle.Read(at, true, 0);
    }
    EXPECT_EQ(trickle.DelayAt(1010), 0);
}

}  // namespace
}  // namespace harvel
