/*
 * Tests helpers that read clock text into an integer time and print the absolute difference of two
 * clock texts, derive a broadcast address from a local address, keep a stored window rectangle on
 * a screen, and fit a window frame into a screen's available area. Each test walks a table of
 * inputs and expected results in a loop and streams the case's text or reason on failure, so a
 * broken row is named in the output.
 */
#include <gtest/gtest.h>

#include <QRect>

#include "race/TimeDifference.h"
#include "support/BackupLines.h"
#include "tools/WindowPlacement.h"
#include "udp/UdpOutput.h"

namespace harvel {
namespace {

using test::TimeOf;

TEST(ClockText, ReadByThePositionOfTheDecimalSeparator) {
    // Hours may be missing; a leading apostrophe and trailing text are ignored; text without the
    // separator or with too many digits reads as 0; a stray non-digit in the hours is dropped.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"10:15:30.1234", TimeOf(10, 15, 30, 1234)},
        {"9:59:59.0000", TimeOf(9, 59, 59, 0)},
        {"1:02.5000", TimeOf(0, 1, 2, 5000)},
        {"12.3456", TimeOf(0, 0, 12, 3456)},
        {".5", 5000},
        {"'10:15:30.1234", TimeOf(10, 15, 30, 1234)},
        {"10:15:30.1234 PM", TimeOf(10, 15, 30, 1234)},
        {"42", 0},
        {"", 0},
        {"1234567890.5", 0},
        {"x0:15:30.1234", TimeOf(0, 15, 30, 1234)},
        // Fewer decimals are what they say: .12 is twelve hundredths.
        {"10:15:30.12", TimeOf(10, 15, 30, 1200)},
        {"10:15:30.1", TimeOf(10, 15, 30, 1000)},
    };
    for (const auto& c : cases) {
        // Digits after the separator are padded to four places, so '.5' reads as 5000 and '.12' as
        // 1200.
        EXPECT_EQ(ClockTextValue(c.text, '.'), c.value) << c.text;
    }
    // The decimal separator is a parameter: with ',' as the separator, '.' only separates fields.
    EXPECT_EQ(ClockTextValue("10.15.30,1234", ','), TimeOf(10, 15, 30, 1234));
}

TEST(ClockText, DifferenceIsAbsoluteWithFourDecimals) {
    const Separators s{':', '.'};
    // 45.5000 − 30.1234 gives 15.3766; the next case shows the order of the two texts does not
    // matter.
    EXPECT_EQ(TimeDifferenceText("10:15:30.1234", "10:15:45.5000", s), "15.3766");
    EXPECT_EQ(TimeDifferenceText("10:00:01.0000", "9:59:59.0000", s), "2.0000");
    EXPECT_EQ(TimeDifferenceText("42", "1:00.0000", s), "1:00.0000");
    // '.12' reads as .1200, so the difference to .1234 is 0.0034.
    EXPECT_EQ(TimeDifferenceText("10:15:30.12", "10:15:30.1234", s), "0.0034");
}

TEST(BroadcastAddress, OfTheLocalAddress) {
    const struct {
        const char* local;
        const char* broadcast;
    } cases[] = {
        {"192.168.1.20", "192.168.001.255"},
        {"10.0.0.5", "010.255.255.255"},
        {"172.16.4.9", "172.016.255.255"},
        {"127.0.0.1", "127.000.000.001"},
        {"127.0.0.2", "127.255.255.255"},
        {"not an address", "010.255.255.255"},
        {"", "010.255.255.255"},
        {"0.1.2.3", "000.001.002.255"},
        {"1234.5.6.7", "234.005.006.255"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BroadcastAddressOf(QLatin1String(c.local)), QLatin1String(c.broadcast))
            << c.local;
    }
}

TEST(WindowPlacement, StoredPlacementMustBeSeen) {
    // A rectangle on either screen stays; one off all screens goes to the origin keeping its size;
    // one larger than the screens is cut to the first screen; one whose top is above a screen goes
    // to the origin.
    const QList<QRect> screens{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
    EXPECT_EQ(VisiblePlacement(QRect(100, 50, 800, 600), screens), QRect(100, 50, 800, 600));
    EXPECT_EQ(VisiblePlacement(QRect(1500, 10, 800, 600), screens), QRect(1500, 10, 800, 600));
    EXPECT_EQ(VisiblePlacement(QRect(5000, 5000, 800, 600), screens), QRect(0, 0, 800, 600));
    EXPECT_EQ(VisiblePlacement(QRect(-3000, 0, 4000, 3000), screens), QRect(0, 0, 1280, 1024));
    EXPECT_EQ(VisiblePlacement(QRect(10, -200, 800, 600), screens), QRect(0, 0, 800, 600))
        << "a title bar above the screen cannot be grabbed";
}

// The frame of a 1366 x 768 laptop's window under a window manager: 25 px of title bar and
// border around a client of the design's 1084 x 745.
TEST(WindowPlacement, AFrameIsFittedIntoTheAvailableArea) {
    const QRect laptop(0, 0, 1366, 768);
    // A frame keeps its size unless it exceeds the area and is moved inside: x 800 + width 1086 =
    // 1886 > 1366 gives x = 1366 − 1086 = 280, and y 300 + 600 > 768 gives y = 168.
    const struct {
        QRect frame;
        QRect available;
        QRect fitted;
        const char* why;
    } cases[] = {
        {{100, 80, 1086, 770}, laptop, {100, 0, 1086, 768}, "taller than the screen"},
        {{0, 0, 1086, 770}, QRect(0, 30, 1366, 738), {0, 30, 1086, 738}, "below a top panel"},
        {{200, 150, 1086, 600}, laptop, {200, 150, 1086, 600}, "fits: stays"},
        {{800, 300, 1086, 600}, laptop, {280, 168, 1086, 600}, "over the right and lower edges"},
        {{-50, -20, 1086, 600}, laptop, {0, 0, 1086, 600}, "title bar above the screen"},
        {{1500, 10, 800, 600},
         QRect(1366, 0, 1920, 1080),
         {1500, 10, 800, 600},
         "on the second screen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitFrame(c.frame, c.available), c.fitted) << c.why;
    }
}

}  // namespace
}  // namespace harvel
