// A port is read at once when its device sends now and then, and in batches when it keeps
// sending.
#include <gtest/gtest.h>

#include "platform/ReadPacing.h"

namespace harvel {
namespace {

constexpr std::int64_t kBatch = 50;

TEST(ReadPacing, ASlowDeviceIsReadAtOnceAndAFastOneInBatches) {
    ReadPacing pacing(kBatch);
    EXPECT_EQ(pacing.DelayAt(1000), 0) << "the first bytes ever";
    pacing.Read(1000, true);

    // The next line comes 2 ms later: it waits for the rest of the batch.
    EXPECT_EQ(pacing.DelayAt(1002), 48);
    pacing.Read(1050, true);
    // Lines a batch or more apart are read as they come.
    EXPECT_EQ(pacing.DelayAt(1100), 0);
    EXPECT_EQ(pacing.DelayAt(1250), 0);
}

TEST(ReadPacing, AnEmptyReadDoesNotHoldBackTheNextLine) {
    // A device at 10 lines a second: a line at 0 read by the batch timer, the timer's next
    // read at 50 finds nothing, the next line comes at 100.
    ReadPacing pacing(kBatch);
    pacing.Read(0, true);
    pacing.Read(50, false);
    EXPECT_EQ(pacing.DelayAt(100), 0);
    // Even a line right after the empty read is due at the batch's end from the last bytes.
    EXPECT_EQ(pacing.DelayAt(60), 0);
    EXPECT_EQ(pacing.DelayAt(30), 20);
}

}  // namespace
}  // namespace harvel
