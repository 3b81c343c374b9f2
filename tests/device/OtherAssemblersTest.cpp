/*
 * Checks the assemblers that cut a serial byte stream into units: TextLineAssembler for short
 * CR-ended text, DisplayLineAssembler for fixed-column display lines parsed into DisplayLine,
 * PacketAssembler for fixed-size packets, and SerialInputAssembler, which owns one of each plus a
 * backup-line assembler. Every assembler reports through the handler given to SetHandler and keeps
 * unfinished input between Feed calls, so a unit may span chunks. SerialInputAssembler hands each
 * chunk to its assemblers in a fixed order and skips those with no handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/SerialInputAssembler.h"
#include "support/BackupLines.h"

namespace harvel {
namespace {

using test::BackupLine;
using test::TimeOf;

// A line fires with its CR included, but only when at least two characters come before the CR.
TEST(TextLines, LinesOfTwoTo33CharactersFireWithTheirCr) {
    TextLineAssembler assembler;
    std::vector<std::string> lines;
    assembler.SetHandler([&](std::string& line) { lines.push_back(line); });

    assembler.Feed("AB\r");
    EXPECT_EQ(lines, (std::vector<std::string>{"AB\r"}));

    // A CR at count 2 stays inside the line and collecting goes on.
    assembler.Feed("A\r");
    EXPECT_EQ(assembler.PartialLine(), "A\r");
    assembler.Feed("B\r");
    EXPECT_EQ(lines.back(), "A\rB\r");

    // An LF always empties; bytes above 'z' too.
    assembler.Feed("XYZ\nQ\r");
    EXPECT_EQ(lines.back(), "A\rB\r");
    assembler.Feed("abc~def\r");
    EXPECT_EQ(lines.back(), "def\r");

    // 33 characters and a CR fire; 34 and a CR overflow.
    assembler.Feed(std::string(33, 'x') + "\r");
    EXPECT_EQ(lines.back(), std::string(33, 'x') + "\r");
    const auto before = lines.size();
    // 34 characters overflow before the CR arrives: nothing fires, and the partial is dropped
    // instead of being kept.
    assembler.Feed(std::string(34, 'y') + "\r");
    EXPECT_EQ(lines.size(), before);
    EXPECT_TRUE(assembler.PartialLine().empty());
}

// A 23-character line after an address letter: only three decimals count (.98705 gives 9870
// ticks), the last character gives place 5, and the text is kept with its CR.
TEST(DisplayLines, AddressedSpecimen) {
    DisplayLineAssembler assembler;
    std::vector<DisplayLine> lines;
    assembler.SetHandler([&](const DisplayLine& line) { lines.push_back(line); });
    const std::string text = "A123     09:59:59.98705\r";
    ASSERT_EQ(text.size(), 24u);
    assembler.Feed(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (DisplayLine{'A', 123, ' ', TimeOf(9, 59, 59, 9870), 5, text}));
}

// One display layout: place is -1 where the line carries no usable place digits.
struct DisplayCase {
    const char* name;
    std::string line;  // without CR
    char address;
    int startNumber;
    int time;
    int place;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class DisplayLineCases : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayLineCases, Parse) {
    const DisplayCase& c = GetParam();
    DisplayLineAssembler assembler;
    std::vector<DisplayLine> lines;
    assembler.SetHandler([&](const DisplayLine& line) { lines.push_back(line); });
    assembler.Feed(c.line + "\r");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Address, c.address);
    EXPECT_EQ(lines[0].StartNumber, c.startNumber);
    EXPECT_EQ(lines[0].Time, c.time);
    EXPECT_EQ(lines[0].Place, c.place);
}

// Taken together: a plain line reads its place from the two characters after the three decimals
// (tens may be blank, a blank units gives -1), an addressed line shifts the columns by one, and
// only three decimals count toward the time.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DisplayLineCases,
    ::testing::Values(
        DisplayCase{"addressed_22_no_place", "L123     09:59:59.9871", 'L', 123,
                    TimeOf(9, 59, 59, 9870), -1},
        DisplayCase{"addressed_place_tens_not_digit", "B007     10:00:00.000 7", 'B', 7,
                    TimeOf(10, 0, 0, 0), 7},
        DisplayCase{"plain_23_ignores_column_22", "123     09:59:59.987123", ' ', 123,
                    TimeOf(9, 59, 59, 9870), 12},
        DisplayCase{"plain_22", "123     09:59:59.98712", ' ', 123, TimeOf(9, 59, 59, 9870), 12},
        DisplayCase{"plain_22_units_blank", "123     09:59:59.9871 ", ' ', 123,
                    TimeOf(9, 59, 59, 9870), -1},
        DisplayCase{"plain_21", "123     09:59:59.9874", ' ', 123, TimeOf(9, 59, 59, 9870), 4},
        DisplayCase{"plain_20", "123     09:59:59.987", ' ', 123, TimeOf(9, 59, 59, 9870), -1},
        // A letter A-L with a digit in column 17 is read plain: the letter counts 0.
        DisplayCase{"letter_with_digit_in_17", "A23     09:59:59.987", ' ', 23,
                    TimeOf(9, 59, 59, 9870), -1},
        // Out-of-range digits (hour tens 3, minute tens 6) count 0.
        DisplayCase{"out_of_range_digits", "123     39:69:59.987", ' ', 123, TimeOf(9, 9, 59, 9870),
                    -1}));

// Only 20 to 23 characters before the CR are parsed: 19 and 24 fire nothing, 20 does.
TEST(DisplayLines, LengthLimits) {
    DisplayLineAssembler assembler;
    int count = 0;
    assembler.SetHandler([&](const DisplayLine&) { ++count; });
    assembler.Feed("123     09:59:59.98\r");       // 19 characters
    assembler.Feed("123     09:59:59.987123X\r");  // 24 characters
    EXPECT_EQ(count, 0);
    assembler.Feed("123     09:59:59.987\r");
    EXPECT_EQ(count, 1);
}

// "12" waits for a third byte; "34567" then completes "123", yields "456", and leaves "7" pending
// for the next chunk.
TEST(Packets, SizeThreeOverChunksOfTwoAndFive) {
    PacketAssembler assembler;
    std::vector<std::string> packets;
    assembler.SetHandler([&](std::string& packet) { packets.push_back(packet); });
    assembler.SetPacketSize(3);
    assembler.Feed("12");
    EXPECT_TRUE(packets.empty());
    assembler.Feed("34567");
    EXPECT_EQ(packets, (std::vector<std::string>{"123", "456"}));
    EXPECT_EQ(assembler.Pending(), 1u);
}

// Any size below one is stored as 0, which passes each non-empty chunk whole; the empty chunk
// makes no packet.
TEST(Packets, SizeZeroAndNegativePassWholeChunks) {
    for (const int size : {0, -5}) {
        PacketAssembler assembler;
        std::vector<std::string> packets;
        assembler.SetHandler([&](std::string& packet) { packets.push_back(packet); });
        assembler.SetPacketSize(size);
        EXPECT_EQ(assembler.PacketSize(), 0);
        assembler.Feed("");
        assembler.Feed("abcdef");
        EXPECT_EQ(packets, (std::vector<std::string>{"abcdef"})) << size;
    }
}

// With size 1 every byte of a 65534-byte chunk is its own packet, and joining them must give back
// the chunk in order.
TEST(Packets, SizeOneOverALargeChunkKeepsOrder) {
    PacketAssembler assembler;
    std::string joined;
    assembler.SetHandler([&](std::string& packet) { joined += packet; });
    assembler.SetPacketSize(1);
    std::string chunk;
    for (int i = 0; i < 65534; ++i)
        chunk += static_cast<char>('a' + i % 26);
    assembler.Feed(chunk);
    EXPECT_EQ(joined, chunk);
}

// One chunk holds two backup lines around a display line. Each assembler takes the whole chunk
// before the next starts: all three text lines fire first, then both backup lines, then the
// display line, and last a single packet. The backup lines, though short enough, do not fire as
// display lines.
TEST(SerialInput, EachAssemblerConsumesTheChunkInTheFixedOrder) {
    SerialInputAssembler input;
    std::vector<std::string> order;
    input.TextLines().SetHandler([&](std::string&) { order.push_back("text"); });
    input.BackupLines().SetHandler([&](const Impulse&) { order.push_back("backup"); });
    input.DisplayLines().SetHandler([&](const DisplayLine&) { order.push_back("display"); });
    input.Packets().SetHandler([&](std::string&) { order.push_back("packet"); });

    const std::string backup = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r";
    const std::string display = "123     09:59:59.987\r";
    input.Feed(backup + display + backup);
    EXPECT_EQ(order, (std::vector<std::string>{"text", "text", "text", "backup", "backup",
                                               "display", "packet"}));
}

// With only the backup handler set, the text and packet assemblers hold nothing afterwards, so the
// chunk never reached them.
TEST(SerialInput, OnlyConnectedAssemblersRun) {
    SerialInputAssembler input;
    std::vector<Impulse> impulses;
    input.BackupLines().SetHandler([&](const Impulse& i) { impulses.push_back(i); });
    input.Feed(BackupLine(' ', "0042", '1', ' ', "10:15:30.1234") + "\r");
    EXPECT_EQ(impulses.size(), 1u);
    EXPECT_TRUE(input.TextLines().PartialLine().empty());
    EXPECT_EQ(input.Packets().Pending(), 0u);
}

}  // namespace
}  // namespace harvel
