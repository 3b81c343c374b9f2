// The simulator's lines are what the program's own parsers take (or, when malformed,
// reject), and its race looks like one.
#include "sim/RaceImpulses.h"

#include <gtest/gtest.h>

#include <set>

#include "device/BackupLineAssembler.h"
#include "device/UsbLineParser.h"

namespace harvel {
namespace {

TEST(SimulatedRace, LinesAreAcceptedByBothLinksInTimeOrder) {
    sim::Race race(5);
    BackupLineAssembler serial;
    std::vector<Impulse> received;
    serial.SetHandler([&](const Impulse& impulse) { received.push_back(impulse); });
    std::vector<sim::SimImpulse> sent;
    int closeFinishes = 0;
    int lastFinish = -1;
    for (int i = 0; i < 3000; ++i) {
        const sim::SimImpulse impulse = race.Next();
        if (!sent.empty()) {
            EXPECT_GE(impulse.time, sent.back().time) << i;
        }
        if (impulse.channel == 1) {
            closeFinishes += lastFinish >= 0 && impulse.time - lastFinish < 1000 ? 1 : 0;
            lastFinish = impulse.time;
        }
        sent.push_back(impulse);
        const std::string line = sim::BackupLineOf(impulse);
        serial.Feed(line + "\r");
        const auto usb = ParseUsbText(line + "\r");
        ASSERT_TRUE(usb.has_value()) << line;
        EXPECT_EQ(usb->StartNumber, impulse.number);
        EXPECT_EQ(usb->Channel, impulse.channel);
        EXPECT_EQ(usb->Time, impulse.time);
    }
    ASSERT_EQ(received.size(), sent.size());
    std::set<int> channels;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].Time, sent[i].time);
        EXPECT_EQ(received[i].Channel, sent[i].channel);
        channels.insert(sent[i].channel);
    }
    EXPECT_EQ(channels, (std::set<int>{0, 1, 2}));
    EXPECT_GT(closeFinishes, 20);  // pairs within a tenth of a second
}

TEST(SimulatedRace, MalformedLinesAreRejected) {
    std::mt19937 random(9);
    BackupLineAssembler serial;
    int accepted = 0;
    serial.SetHandler([&](const Impulse&) { ++accepted; });
    for (int i = 0; i < 1000; ++i) {
        const std::string line = sim::MalformedLine(random);
        serial.Feed(line + "\r");
        EXPECT_FALSE(ParseUsbText(line + "\r").has_value()) << line;
    }
    EXPECT_EQ(accepted, 0);
}

// Some 33,000 riders, nearly six days: the race clock passes midnight again and again
// and never overflows.
TEST(SimulatedRace, AHundredThousandLinesAreAllValid) {
    sim::Race race(3);
    BackupLineAssembler serial;
    int accepted = 0;
    int wraps = 0;
    int last = -1;
    serial.SetHandler([&](const Impulse&) { ++accepted; });
    for (int i = 0; i < 100000; ++i) {
        const sim::SimImpulse impulse = race.Next();
        const std::string line = sim::BackupLineOf(impulse);
        ASSERT_EQ(line.size(), 26u) << i << ": " << line;
        const auto usb = ParseUsbText(line);
        ASSERT_TRUE(usb.has_value() || impulse.time == 0) << i << ": " << line;
        if (usb) {
            EXPECT_EQ(usb->Time, impulse.time) << i;
            EXPECT_EQ(usb->StartNumber, impulse.number) << i;
        }
        ASSERT_TRUE(impulse.time >= 0 && impulse.time < sim::kTicksPerDay) << i;
        wraps += impulse.time < last - sim::kTicksPerDay / 2 ? 1 : 0;
        last = impulse.time;
        serial.Feed(line + "\r");
    }
    EXPECT_EQ(accepted, 100000);
    EXPECT_GE(wraps, 5);  // nearly six days of racing
}

TEST(SimulatedRace, TimesWrapAtMidnight) {
    sim::Race race(1, 24 * 3600 * 10000 - 10000);
    EXPECT_EQ(sim::TimeText(race.Next().time), "23:59:59.0000");
    EXPECT_EQ(sim::TimeText(race.Next().time), "00:00:14.0000");
}

}  // namespace
}  // namespace harvel
