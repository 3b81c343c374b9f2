/*
 * Checks the time-text helpers against tables of expected strings: formatting of time values held
 * in ten-thousandths of a second, locale separators, the current clock value, padded integers and
 * one-based substrings. Each table row is run through its function and reported with its inputs on
 * a mismatch. The clock tests compare CurrentTimeValue with QTime readings taken just before and
 * after it.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocale>
#include <QTime>

#include "support/BackupLines.h"
#include "tools/TimeText.h"

namespace harvel {
namespace {

using test::TimeOf;

struct TimeCase {
    int value;
    int decimals;
    int width;
    bool zeroFill;
    std::string expected;
};

TEST(TimeValueToText, CasesWithColonAndPoint) {
    // A decimals value of -1 drops trailing zeros of the four fraction digits (3400 gives .34, 0
    // gives none), and larger counts stop at four. A positive width pads with spaces on the left
    // and, when the text is longer, keeps only its rightmost characters; that is how the minus of
    // -12:05:03.120 at width 12 and the hours of 12:05:03.120 at width 5 fall away.
    const TimeCase cases[] = {
        {0, -1, 0, false, "0"},
        {0, 2, 0, false, "0.00"},
        {0, -1, 5, false, "    0"},
        {TimeOf(0, 0, 5, 1000), -1, 0, false, "5.1"},
        {TimeOf(0, 0, 12, 3400), -1, 0, false, "12.34"},
        {TimeOf(0, 1, 5, 5000), -1, 0, false, "1:05.5"},
        {TimeOf(0, 12, 5, 0), -1, 0, false, "12:05"},
        {TimeOf(1, 2, 3, 4567), -1, 0, false, "1:02:03.4567"},
        {TimeOf(10, 15, 30, 1234), -1, 0, false, "10:15:30.1234"},
        {TimeOf(10, 15, 30, 1200), -1, 0, false, "10:15:30.12"},
        {TimeOf(10, 15, 30, 0), -1, 0, false, "10:15:30"},
        {TimeOf(10, 15, 30, 1234), 2, 0, false, "10:15:30.12"},
        {TimeOf(10, 15, 30, 1299), 2, 0, false, "10:15:30.12"},  // never rounded
        {TimeOf(10, 15, 30, 1234), 6, 0, false, "10:15:30.1234"},
        {864000000 - 1, -1, 0, false, "23:59:59.9999"},
        {TimeOf(0, 0, 5, 0), 2, 8, false, "    5.00"},
        {TimeOf(0, 0, 5, 0), 2, 12, false, "        5.00"},
        {TimeOf(9, 5, 3, 1200), 3, 12, true, "09:05:03.120"},
        {TimeOf(0, 0, 3, 1200), 3, 12, true, "00:00:03.120"},
        {TimeOf(0, 0, 5, 0), 2, 12, true, " 00:00:05.00"},
        {-TimeOf(0, 0, 5, 0), 2, 8, false, "-   5.00"},
        {-TimeOf(0, 1, 5, 5000), -1, 0, false, "-1:05.5"},
        {-TimeOf(9, 5, 3, 1200), 3, 12, true, "-9:05:03.120"},
        {-TimeOf(12, 5, 3, 1200), 3, 12, true, "12:05:03.120"},
        {TimeOf(12, 5, 3, 1200), 3, 5, false, "3.120"},
        {TimeOf(25, 0, 0, 0), 0, 0, false, "25:00:00"},
        // Extremes of the 32-bit range: hours keep counting, no overflow.
        {2147483647, -1, 0, false, "59:39:08.3647"},
        {-2147483647 - 1, -1, 0, false, "-59:39:08.3648"},
    };
    // For the last rows: 2147483647 ten-thousandths is 214748 s and .3647, and 214748 s is 59 h,
    // 39 min and 8 s, so the hours simply count past 24.
    for (const TimeCase& c : cases) {
        EXPECT_EQ(TimeValueToText(c.value, c.decimals, c.width, ':', '.', c.zeroFill), c.expected)
            << "value " << c.value << " decimals " << c.decimals << " width " << c.width
            << " zero fill " << c.zeroFill;
    }
}

TEST(TimeValueToText, LocalTextUsesTheGivenSeparatorsAndBlankFill) {
    const Separators german{'.', ','};
    EXPECT_EQ(TimeValueToLocalText(TimeOf(1, 2, 3, 4567), -1, 0, german), "1.02.03,4567");
    EXPECT_EQ(TimeValueToLocalText(TimeOf(0, 0, 5, 0), 2, 8, german), "    5,00");
}

TEST(SystemSeparators, FollowTheLocale) {
    const struct {
        QLocale::Language language;
        QLocale::Territory territory;
        Separators expected;
    } cases[] = {
        {QLocale::English, QLocale::UnitedStates, {':', '.'}},
        {QLocale::German, QLocale::Germany, {':', ','}},
        {QLocale::Finnish, QLocale::Finland, {'.', ','}},
    };
    for (const auto& c : cases) {
        const Separators got = SeparatorsOf(QLocale(c.language, c.territory));
        EXPECT_EQ(got.time, c.expected.time) << QLocale::languageToString(c.language).toStdString();
        EXPECT_EQ(got.decimal, c.expected.decimal)
            << QLocale::languageToString(c.language).toStdString();
    }
}

TEST(CurrentTimeValue, ClockReadingInHundredths) {
    // The clock gives hundredths, which are multiplied by 100: 45 hundredths become 4500.
    EXPECT_EQ(TimeValueOfClock(10, 15, 30, 45), TimeOf(10, 15, 30, 4500));
    const int now = CurrentTimeValue();
    // CurrentTimeValue has hundredth resolution, so its last two digits are zero; the range is one
    // day, 86400 s times 10000.
    EXPECT_EQ(now % 100, 0);
    EXPECT_GE(now, 0);
    EXPECT_LT(now, 864000000);
}

// The local time of day is worked out once a second: every reading still lies between the
// clock's readings around it, across second boundaries too.
TEST(CurrentTimeValue, AgreesWithTheClockAcrossSeconds) {
    // msec / 10 turns QTime's milliseconds into the hundredths that TimeValueOfClock takes.
    const auto valueOf = [](const QTime& time) {
        return TimeValueOfClock(time.hour(), time.minute(), time.second(), time.msec() / 10);
    };
    QElapsedTimer spent;
    spent.start();
    int checked = 0;
    // Running for 2.1 s crosses at least two second boundaries, where a value worked out once a
    // second could lag behind the clock.
    while (spent.elapsed() < 2100) {
        const int before = valueOf(QTime::currentTime());
        const int now = CurrentTimeValue();
        const int after = valueOf(QTime::currentTime());
        if (after < before) {
            continue;  // midnight between the readings
        }
        ASSERT_GE(now, before);
        ASSERT_LE(now, after);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(IntToPaddedText, Cases) {
    const struct {
        int value;
        int width;
        char fill;
        std::string expected;
    } cases[] = {
        {5, 3, '0', "005"},     {5, 3, '\0', "  5"},
        {0, 3, '\0', "   "},    {0, 3, '0', "000"},
        {-5, 3, '0', "-05"},    {-5, 3, '\0', " -5"},
        {12345, 3, '0', "345"}, {-12345, 3, '\0', "345"},
        {-12, 0, '0', "-12"},   {-12, -4, '\0', "-12"},
        {7, 4, '*', "***7"},    {-2147483647 - 1, 12, '0', "-02147483648"},
    };
    // A '\0' fill means blanks, and zero itself then comes out as all blanks. A longer number
    // keeps its rightmost width characters, which drops the sign of -12345, and a width of zero or
    // less neither pads nor cuts.
    for (const auto& c : cases) {
        EXPECT_EQ(IntToPaddedText(c.value, c.width, c.fill), c.expected)
            << c.value << " width " << c.width << " fill " << int(c.fill);
    }
    EXPECT_EQ(IntToFixedText(5, 3, true), "005");
    EXPECT_EQ(IntToFixedText(5, 3, false), "  5");
}

TEST(SubText, Cases) {
    const struct {
        std::string text;
        int position;
        int count;
        std::string expected;
    } cases[] = {
        {"abcdef", 0, 3, "abc"}, {"abcdef", -7, 2, "ab"}, {"abcdef", 2, 3, "bcd"},
        {"abcdef", 6, 1, "f"},   {"abcdef", 7, 1, ""},    {"abcdef", 3, 99, "cdef"},
        {"abcdef", 1, 0, ""},    {"abcdef", 1, -1, ""},   {"", 0, 3, ""},
        {"", 1, 3, ""},
    };
    // Positions count from 1 and a position below 1 is taken as 1 (-7 reads from "a"). A start
    // past the end, or a count of zero or less, gives an empty text, and a count past the end
    // stops there.
    for (const auto& c : cases) {
        EXPECT_EQ(SubText(c.text, c.position, c.count), c.expected)
            << '"' << c.text << "\" " << c.position << ' ' << c.count;
    }
}

}  // namespace
}  // namespace harvel
