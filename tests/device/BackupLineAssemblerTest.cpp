/*
 * Tests BackupLineAssembler, which takes raw bytes split anywhere and hands each accepted line to
 * its handler as an Impulse. A fixture installs a handler that records impulses, and the event
 * tests set their own. The cases cover which line lengths before the CR are taken, how fields are
 * parsed, how bad bytes and channels are rejected, and recovery after noise, long runs and cut
 * lines. They also cover what the assembler holds across a removed handler, a throwing handler and
 * a Feed called from inside the handler, with Count() giving the bytes still held.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "device/BackupLineAssembler.h"
#include "support/BackupLines.h"

namespace harvel {
namespace {

using test::BackupLine;
using test::TimeOf;

class BackupAssembler : public ::testing::Test {
protected:
    void SetUp() override {
        // Every impulse fired lands in received, which each looped case clears before it feeds.
        assembler.SetHandler([this](const Impulse& impulse) { received.push_back(impulse); });
    }
    BackupLineAssembler assembler;
    std::vector<Impulse> received;
};

// Characters before the CR → whether the line fires.
TEST_F(BackupAssembler, LineLengthDecidesAcceptance) {
    const struct {
        int characters;
        bool fires;
    } cases[] = {{25, false}, {26, true}, {27, true}, {28, true}, {29, true}, {30, false}};
    for (const auto& c : cases) {
        received.clear();
        const std::string base = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234", "");
        // Pads with blanks up to the case's length; the count is unsigned, so the base line must
        // be no longer than the shortest case, 25.
        const std::string line =
            base + std::string(static_cast<std::size_t>(c.characters) - base.size(), ' ');
        assembler.Feed(line + "\r");
        // Only 26 to 29 characters before the CR fire: 25 is one short and 30 one too many.
        EXPECT_EQ(received.size(), c.fires ? 1u : 0u) << c.characters << " characters";
        // Whatever happened, the next good line is read.
        assembler.Feed(BackupLine(' ', "0001", '2', ' ', "10:15:31.0000") + "\r");
        ASSERT_FALSE(received.empty());
        // Checking back() shows that the line just tried, taken or not, left nothing behind that
        // spoils the next one.
        EXPECT_EQ(received.back().StartNumber, 1) << c.characters << " characters";
    }
}

TEST_F(BackupAssembler, FieldsAndVoraStringWithCr) {
    const std::string line = BackupLine('K', "0042", '3', 'M', "10:15:30.1234") + "\r";
    assembler.Feed(line);
    ASSERT_EQ(received.size(), 1u);
    // The VoraString keeps the line as received, CR included.
    EXPECT_EQ(received[0], (Impulse{'K', 42, 3, 'M', TimeOf(10, 15, 30, 1234), line}));
}

TEST_F(BackupAssembler, BlankPaddedNumberIsNegativeAndDelivered) {
    assembler.Feed(BackupLine(' ', "  42", '1', ' ', "10:15:30.1234") + "\r");
    ASSERT_EQ(received.size(), 1u);
    // Blanks in the number field do not reject the line; the test pins the value such a field
    // gives.
    EXPECT_EQ(received[0].StartNumber, -17558);
}

TEST_F(BackupAssembler, ChannelThatIsNotADigitFiresNothing) {
    assembler.Feed(BackupLine(' ', "0042", 'A', ' ', "10:15:30.1234") + "\r");
    EXPECT_TRUE(received.empty());
    // A line rejected at its CR leaves no bytes held.
    EXPECT_EQ(assembler.Count(), 0);
}

TEST_F(BackupAssembler, LineSplitAtEveryByteFiresOnceAtTheCr) {
    const std::string line = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r\n";
    for (const char ch : line) {
        // The check runs before each byte is fed, so the one impulse is expected only when the LF
        // comes up, the CR having been fed just before.
        EXPECT_EQ(received.size(), ch == '\n' ? 1u : 0u);
        assembler.Feed(std::string_view(&ch, 1));
    }
    ASSERT_EQ(received.size(), 1u);
    // The LF only reset the empty buffer: the next line reads normally.
    assembler.Feed(line);
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(BackupAssembler, ByteOutsideTheRangeLosesOnlyItsLine) {
    for (const char bad : {'{', '\x80', '\xFF', '\t', '\0'}) {
        received.clear();
        std::string line = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r";
        // One byte inside the first line is replaced, and the second line in the same Feed must
        // still come out alone.
        line[12] = bad;
        const std::string next = BackupLine(' ', "0043", '2', ' ', "10:15:31.1234") + "\r";
        assembler.Feed(line + next);
        ASSERT_EQ(received.size(), 1u) << int(static_cast<unsigned char>(bad));
        EXPECT_EQ(received[0].StartNumber, 43);
    }
}

TEST_F(BackupAssembler, LongRunWithoutCrNeverOverrunsAndRecovers) {
    assembler.Feed(std::string(10000, 'x'));
    // Ten thousand bytes without a CR stay below the buffer size, so bytes are dropped rather than
    // overflowing it.
    EXPECT_LT(assembler.Count(), BackupLineAssembler::kBufferSize);
    // The pending x's are discarded by the CR that does not complete a line.
    assembler.Feed("\r" + BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r");
    EXPECT_EQ(received.size(), 1u);
}

// Damage on the wire before a good line: the good line is read as if alone; lines that
// only the permissive rule takes are read as before.
TEST_F(BackupAssembler, DamageBeforeAGoodLineNeverTakesItAlong) {
    const std::string good = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r";
    const Impulse goodImpulse{' ', 42, 1, ' ', TimeOf(10, 15, 30, 1234), good};
    const std::string other = BackupLine(' ', "0007", '3', 'M', "10-15-30,1234");
    const struct {
        const char* name;
        std::string bytes;
        std::vector<Impulse> expected;
    } cases[] = {
        {"a good line alone", good, {goodImpulse}},
        {"three noise bytes before it", "#%!" + good, {goodImpulse}},
        {"one noise byte before it", "0" + good, {goodImpulse}},
        {"a cut line before it", good.substr(0, 12) + good, {goodImpulse}},
        {"a cut line of 20 before it", good.substr(0, 20) + good, {goodImpulse}},
        {"two cut lines before it", good.substr(0, 9) + good.substr(3, 15) + good, {goodImpulse}},
        {"a long run of noise before it", std::string(200, 'q') + good, {goodImpulse}},
        {"a cut line, then two good ones",
         good.substr(0, 25) + good + good,
         {goodImpulse, goodImpulse}},
        {"blanks for the last decimals",
         BackupLine(' ', "0042", '1', ' ', "10:15:30.12  ") + "\r",
         {Impulse{' ', 42, 1, ' ', TimeOf(10, 15, 30, 1200),
                  BackupLine(' ', "0042", '1', ' ', "10:15:30.12  ") + "\r"}}},
        // Other separators: not the device's shape, but the rule of the line length takes it.
        {"other separators",
         other + "\r",
         {Impulse{' ', 7, 3, 'M', TimeOf(10, 15, 30, 1234), other + "\r"}}},
        {"29 characters",
         good.substr(0, 26) + "xyz\r",
         {Impulse{' ', 42, 1, ' ', TimeOf(10, 15, 30, 1234), good.substr(0, 26) + "xyz\r"}}},
        {"noise and too short a line", "#%!" + other.substr(0, 22) + "\r", {}},
    };
    for (const auto& c : cases) {
        received.clear();
        assembler.Feed(c.bytes);
        // Count() of 0 after each case shows that no noise or cut line stays held, since the
        // assembler is not reset between cases.
        EXPECT_EQ(received, c.expected) << c.name;
        EXPECT_EQ(assembler.Count(), 0) << c.name;
    }
}

TEST(BackupAssemblerEvents, DisconnectedAssemblerKeepsItsPartialLine) {
    BackupLineAssembler assembler;
    std::vector<Impulse> received;
    const auto handler = [&](const Impulse& impulse) { received.push_back(impulse); };
    const std::string line = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r";

    assembler.SetHandler(handler);
    assembler.Feed(line.substr(0, 10));
    assembler.SetHandler(nullptr);
    // While no handler is set, these bytes, CR and LF included, neither fire nor disturb the ten
    // held: Count() stays 10.
    assembler.Feed("garbage\x80\r\n");
    EXPECT_EQ(assembler.Count(), 10);
    assembler.SetHandler(handler);
    // The rest completes the same line, so the impulse carries the whole line as its VoraString.
    assembler.Feed(line.substr(10));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].VoraString, line);
}

TEST(BackupAssemblerEvents, HandlerThatThrowsLeavesTheAssemblerEmpty) {
    BackupLineAssembler assembler;
    int calls = 0;
    assembler.SetHandler([&](const Impulse&) {
        if (++calls == 1) {
            throw std::runtime_error("placement failed");
        }
    });
    const std::string line = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r";
    // The handler throws on the first line, and none of the five bytes fed after it in the same
    // call stay held.
    EXPECT_THROW(assembler.Feed(line + line.substr(0, 5)), std::runtime_error);
    EXPECT_EQ(assembler.Count(), 0);
    // A fresh line reaches the handler again, which is its second call.
    assembler.Feed(line);
    EXPECT_EQ(calls, 2);
}

TEST(BackupAssemblerEvents, NestedFeedFromAHandlerReadsItsOwnLine) {
    BackupLineAssembler assembler;
    std::vector<int> numbers;
    const std::string first = BackupLine(' ', "0001", '1', ' ', "10:15:30.1234") + "\r";
    const std::string second = BackupLine(' ', "0002", '1', ' ', "10:15:30.2234") + "\r";
    assembler.SetHandler([&](const Impulse& impulse) {
        numbers.push_back(impulse.StartNumber);
        if (impulse.StartNumber == 1) {
            // The nested Feed runs while the first line is still being handed on, and its line
            // must fire in its own right after the first.
            assembler.Feed(second);  // as a receive event inside a modal box would
        }
    });
    assembler.Feed(first);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace harvel
