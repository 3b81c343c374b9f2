/*
 * Checks ParseUsbText, which reads one USB text into an Impulse or refuses it, and
 * DecimalOrDefault, which reads a decimal integer or returns a given default. Table cases state
 * whether a text is accepted and, if so, its start number and time in ticks. Single tests check
 * each field of a specimen line, how much of the text VoraString keeps, and how the time sum
 * behaves when it leaves the 32-bit range.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "device/UsbLineParser.h"
#include "support/BackupLines.h"

namespace harvel {
namespace {

using test::BackupLine;
using test::TimeOf;

// startNumber and time are only compared for accepted texts, so refused cases leave them at 0.
struct UsbCase {
    const char* name;
    std::string text;
    bool accepted;
    int startNumber = 0;
    int time = 0;
};

void PrintTo(const UsbCase& c, std::ostream* out) {
    *out << c.name;
}

class UsbTextCases : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbTextCases, AcceptsOrDrops) {
    const UsbCase& c = GetParam();
    const auto impulse = ParseUsbText(c.text);
    // EscapeBytes prints the text with its control bytes visible, since cases hold CR and LF.
    ASSERT_EQ(impulse.has_value(), c.accepted) << EscapeBytes(c.text);
    if (c.accepted) {
        EXPECT_EQ(impulse->StartNumber, c.startNumber);
        EXPECT_EQ(impulse->Time, c.time);
    }
}

const std::string k1015 = "10:15:30.1234";

// CR and LF are removed wherever they stand before the columns are read, so " 00\r42 ..." reads as
// number 0042. The number field follows the DecimalOrDefault rules below: leading blanks and a
// plus sign pass, trailing blanks, a minus or all blanks refuse. An accepted time lies above 0 and
// below one day, so midnight and 24:00 are refused while 23:59:59.9999 gives 86399 × 10000 + 9999
// = 863999999 ticks. Only the upper-case marker refuses a line; blanks in the last two decimals
// are expected to read as zeros.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsbTextCases,
    ::testing::Values(
        UsbCase{"plain", BackupLine(' ', "0042", '1', ' ', k1015, ""), true, 42,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"crlf_at_end", BackupLine(' ', "0042", '1', ' ', k1015, "\r\n"), true, 42,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"cr_inside_removed", " 00\r42  1  10:15:30.1234", true, 42,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"lf_inside_removed", " 0042 \n 1  10:15:30.1234", true, 42,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"vora_marker", BackupLine(' ', "0042", '1', ' ', k1015, " VORA:"), false},
        UsbCase{"vora_marker_lower_case_is_data",
                BackupLine(' ', "0042", '1', ' ', k1015, " vora:"), true, 42,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"leading_blanks_number", BackupLine(' ', "  42", '1', ' ', k1015), true, 42,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"trailing_blanks_number", BackupLine(' ', "42  ", '1', ' ', k1015), false},
        UsbCase{"negative_number", BackupLine(' ', "-001", '1', ' ', k1015), false},
        UsbCase{"plus_sign_number", BackupLine(' ', " +42", '1', ' ', k1015), true, 42,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"highest_number", BackupLine(' ', "9999", '1', ' ', k1015), true, 9999,
                TimeOf(10, 15, 30, 1234)},
        UsbCase{"blank_number", BackupLine(' ', "    ", '1', ' ', k1015), false},
        UsbCase{"channel_not_digit", BackupLine(' ', "0042", 'A', ' ', k1015), false},
        UsbCase{"midnight_refused", BackupLine(' ', "0001", '1', ' ', "00:00:00.0000"), false},
        UsbCase{"last_tick_of_day", BackupLine(' ', "0001", '1', ' ', "23:59:59.9999"), true, 1,
                864000000 - 1},
        UsbCase{"hour_24_refused", BackupLine(' ', "0001", '1', ' ', "24:00:00.0000"), false},
        UsbCase{"blank_last_two_decimals", BackupLine(' ', "0001", '1', ' ', "10:15:30.12  "), true,
                1, TimeOf(10, 15, 30, 1200)},
        // 22 characters: column 22 is a zero byte and counts -48.
        UsbCase{"22_characters", " 0042  1  10:15:30.123", true, 42, TimeOf(10, 15, 30, 1230) - 48},
        UsbCase{"empty", "", false}, UsbCase{"only_crlf", "\r\n", false},
        UsbCase{"one_character", "X", false},
        // A blank hour tens counts -16 * 360000000: the sum wraps negative and is refused.
        UsbCase{"blank_hour_tens", BackupLine(' ', "0001", '1', ' ', " 9:15:30.1234"), false}));

TEST(UsbParser, FieldsOfTheSpecimenLine) {
    // Column 1 is Info, then the four-digit number, the channel digit, the mode letter and the
    // time. VoraString loses the CR LF but keeps the trailing blanks.
    const auto impulse = ParseUsbText("A0042  3M 10:15:30.1234   \r\n");
    ASSERT_TRUE(impulse);
    EXPECT_EQ(impulse->Info, 'A');
    EXPECT_EQ(impulse->StartNumber, 42);
    EXPECT_EQ(impulse->Channel, 3);
    EXPECT_EQ(impulse->Mode, 'M');
    EXPECT_EQ(impulse->Time, TimeOf(10, 15, 30, 1234));
    EXPECT_EQ(impulse->VoraString, "A0042  3M 10:15:30.1234   ");
}

// 27 characters, the basic line plus four more, are all kept in VoraString.
TEST(UsbParser, VoraStringKeepsAll27Characters) {
    const std::string line = BackupLine(' ', "0042", '1', ' ', k1015, "abcd");
    ASSERT_EQ(line.size(), 27u);
    const auto impulse = ParseUsbText(line);
    ASSERT_TRUE(impulse);
    EXPECT_EQ(impulse->VoraString, line);
}

// 500 extra characters: VoraString keeps only the first 30, and the time is still read from its
// fixed columns.
TEST(UsbParser, OverlongTextIsCutTo30AndKeepsItsTime) {
    const std::string line = BackupLine(' ', "0042", '1', ' ', k1015, std::string(500, 'x'));
    const auto impulse = ParseUsbText(line);
    ASSERT_TRUE(impulse);
    EXPECT_EQ(impulse->VoraString, line.substr(0, 30));
    EXPECT_EQ(impulse->Time, TimeOf(10, 15, 30, 1234));
}

// The ten weighted time digits each count 207, so the exact sum is 207 × 402711111 = 83361199977,
// far above the 32-bit range. Casting through uint32 to int32 gives the two's-complement wrapped
// value the parser must agree with. The colon and point positions also hold 0xFF but carry no
// weight.
TEST(UsbParser, TimeSumWrapsLikeSigned32Bit) {
    // Every time column holds byte 255 (digit 207): the sum leaves the 32-bit range.
    std::string line = BackupLine(' ', "0001", '1', ' ', std::string(13, '\xFF'));
    std::int64_t exact = 0;
    for (const std::int64_t weight : {360000000LL, 36000000LL, 6000000LL, 600000LL, 100000LL,
                                      10000LL, 1000LL, 100LL, 10LL, 1LL}) {
        exact += 207 * weight;
    }
    const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(exact));
    const auto impulse = ParseUsbText(line);
    // Accepted or not, the time rule itself must equal the wrapped sum.
    if (impulse) {
        EXPECT_EQ(impulse->Time, wrapped);
    } else {
        // A refusal is only right when the wrapped time falls outside the accepted range of one
        // day.
        EXPECT_TRUE(wrapped <= 0 || wrapped >= kTicksPerDay);
    }
}

// Leading blanks and one sign are allowed; trailing or inner blanks, an empty text, a lone sign
// and anything past INT_MAX give the default. "-001" reads as -1, which equals the default here,
// so that case cannot tell a read value from a refusal. The lowest int is written as -2147483647 -
// 1 because 2147483648 does not fit an int literal.
TEST(DecimalOrDefault, FollowsStrToIntDefRules) {
    struct {
        const char* text;
        int expected;
    } const cases[] = {{"42", 42},
                       {"  42", 42},
                       {"42 ", -1},
                       {"-001", -1},
                       {"+7", 7},
                       {"", -1},
                       {"-", -1},
                       {" ", -1},
                       {"4 2", -1},
                       {"0", 0},
                       {"-0", 0},
                       {"x1", -1},
                       {"2147483647", 2147483647},
                       {"2147483648", -1},
                       {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(DecimalOrDefault(c.text, -1), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace harvel
