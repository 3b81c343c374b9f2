/*
 * Checks how DeviceMonitor judges device output: serial bytes are cut into lines and each line
 * gets a LineVerdict, while a USB text is judged whole as one line. Each call passes a timestamp
 * in milliseconds, and the monitor keeps MonitorLine records with the bytes, the time and, for
 * taken lines, the parsed impulse. Tests read back Lines(), NoValidLine(), Garbled() and
 * Generation(). Each case uses a fresh monitor or calls Reset, so no record or flag carries over
 * between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceMonitor.h"
#include "support/BackupLines.h"

namespace harvel {
namespace {

using test::BackupLine;

// A well-formed line for start number 42 on channel 1 at 10:15:30.1234; cases add line ends to it,
// cut it short or extend it.
const std::string kGood = BackupLine(' ', "0042", '1', ' ', "10:15:30.1234");

// Collects the verdicts in Lines() order, so a whole case is compared with one EXPECT_EQ,
// including the number of records.
std::vector<LineVerdict> Verdicts(const DeviceMonitor& monitor) {
    std::vector<LineVerdict> verdicts;
    for (const MonitorLine& line : monitor.Lines()) {
        verdicts.push_back(line.verdict);
    }
    return verdicts;
}

// All bytes of a case arrive in one call at 1000 ms. The last case shows that 170 bytes with no CR
// end up as two NoLineEnd records rather than one.
TEST(DeviceMonitor, SerialLinesGetTheProgramsVerdict) {
    const struct {
        const char* what;
        std::string bytes;
        std::vector<LineVerdict> verdicts;
    } cases[] = {
        {"a line with CR LF", kGood + "\r\n", {LineVerdict::Taken}},
        {"noise before a good line: the line is still taken",
         "xx" + kGood + "\r",
         {LineVerdict::Taken}},
        {"cut short", kGood.substr(0, 15) + "\r", {LineVerdict::TooShort}},
        {"too long", kGood + "123456\r", {LineVerdict::TooLong}},
        {"channel not a digit",
         BackupLine(' ', "0042", 'x', ' ', "10:15:30.1234") + "\r",
         {LineVerdict::ChannelNotDigit}},
        {"a wrong baud rate's bytes",
         "\x86\xfe\x18\x98\xe0\x80\x9e\r",
         {LineVerdict::ForeignBytes}},
        {"bytes and never a line end",
         std::string(170, 'a'),
         {LineVerdict::NoLineEnd, LineVerdict::NoLineEnd}},
    };
    for (const auto& c : cases) {
        // A new monitor per case keeps one case's partial bytes from joining the next case's
        // input.
        DeviceMonitor monitor;
        monitor.SerialBytes(c.bytes, 1000);
        EXPECT_EQ(Verdicts(monitor), c.verdicts) << c.what;
    }
}

TEST(DeviceMonitor, ATakenLineCarriesItsImpulseAndItsBytes) {
    DeviceMonitor monitor;
    // In pieces, as a port delivers them.
    const std::string line = kGood + "\r\n";
    // The first 9 bytes alone make no record: nothing is judged before the line end arrives.
    monitor.SerialBytes(line.substr(0, 9), 1000);
    EXPECT_TRUE(monitor.Lines().empty());
    monitor.SerialBytes(line.substr(9), 1010);
    ASSERT_EQ(monitor.Lines().size(), 1u);
    const MonitorLine& seen = monitor.Lines().front();
    // The record keeps the CR but not the LF that follows it.
    EXPECT_EQ(seen.bytes, kGood + "\r");
    // The time is that of the call that completed the line (1010), not of the call where it began
    // (1000).
    EXPECT_EQ(seen.atMs, 1010);
    EXPECT_EQ(seen.impulse.StartNumber, 42);
    EXPECT_EQ(seen.impulse.Channel, 1);
    EXPECT_EQ(seen.impulse.Time, test::TimeOf(10, 15, 30, 1234));
}

// Bytes 50 ms apart count as one burst. The bytes at 1400 ms come after a 350 ms gap, so they end
// the earlier burst as one NoLineEnd record of five bytes, and they open a burst of their own that
// is not yet recorded.
TEST(DeviceMonitor, APauseEndsBytesThatHadNoLineEnd) {
    DeviceMonitor monitor;
    monitor.SerialBytes("\x86\xfe\x18", 1000);
    monitor.SerialBytes("\x98\xe0", 1050);  // the same burst
    monitor.SerialBytes("\x80\x9e", 1400);
    ASSERT_EQ(monitor.Lines().size(), 1u);
    EXPECT_EQ(monitor.Lines().front().bytes, "\x86\xfe\x18\x98\xe0");
    EXPECT_EQ(monitor.Lines().front().verdict, LineVerdict::NoLineEnd);
    // A good line split by a pause is still taken: the assembler does not care.
    monitor.SerialBytes(kGood.substr(0, 10), 2000);
    monitor.SerialBytes(kGood.substr(10) + "\r", 2500);
    // back() is checked rather than a count, so the test does not depend on how many records the
    // pauses add ahead of the good line.
    EXPECT_EQ(monitor.Lines().back().verdict, LineVerdict::Taken);
}

// USB texts come without line ends and are judged as one line each, with the parser's reason for a
// refusal: a text starting with the device's message marker is DeviceMessage, a non-digit in the
// number field is NumberOutOfRange, an hour of 99 is TimeOutOfRange.
TEST(DeviceMonitor, UsbTextsGetTheParsersVerdict) {
    const struct {
        std::string text;
        LineVerdict verdict;
    } cases[] = {
        {kGood, LineVerdict::Taken},
        {"VORA: battery low", LineVerdict::DeviceMessage},
        {" 0042  1", LineVerdict::TooShort},
        {BackupLine(' ', "00x2", '1', ' ', "10:15:30.1234"), LineVerdict::NumberOutOfRange},
        {BackupLine(' ', "0042", 'c', ' ', "10:15:30.1234"), LineVerdict::ChannelNotDigit},
        {BackupLine(' ', "0042", '1', ' ', "99:15:30.1234"), LineVerdict::TimeOutOfRange},
    };
    for (const auto& c : cases) {
        DeviceMonitor monitor;
        monitor.UsbText(c.text, 5);
        ASSERT_EQ(monitor.Lines().size(), 1u);
        EXPECT_EQ(monitor.Lines().front().verdict, c.verdict) << c.text;
    }
}

// Going by these timestamps, the flag rises once bytes have come for more than two seconds and at
// most three seconds with no taken line: noise at 10 000 and 12 000 ms does not raise it, noise at
// 13 000 ms does. A taken line lowers it at once.
TEST(DeviceMonitor, BytesForSecondsWithoutATakenLineAreNoticed) {
    DeviceMonitor monitor;
    const std::string noise = "\x86\xfe\x18\x98\r";
    monitor.SerialBytes(noise, 10'000);
    monitor.SerialBytes(noise, 12'000);
    EXPECT_FALSE(monitor.NoValidLine()) << "a moment of noise is no sign";
    monitor.SerialBytes(noise, 13'000);
    EXPECT_TRUE(monitor.NoValidLine());
    monitor.SerialBytes(kGood + "\r", 13'100);
    EXPECT_FALSE(monitor.NoValidLine()) << "a taken line ends it";
    monitor.SerialBytes(noise, 14'000);
    monitor.SerialBytes(noise, 20'000);
    EXPECT_TRUE(monitor.NoValidLine());
    // Garbled tells the two causes apart: bytes that form no line at all point to the rate, while
    // readable lines of another shape (below) raise NoValidLine only.
    EXPECT_TRUE(monitor.Garbled()) << "bytes no line has: the rate";
    monitor.Reset();
    EXPECT_FALSE(monitor.NoValidLine());
    // Readable lines of another shape for seconds: no valid line, but not garbled (the
    // device's output mode, not the rate).
    for (int second = 0; second < 4; ++second) {
        monitor.SerialBytes("  12.345  Display line\r", 40'000 + second * 1000);
    }
    EXPECT_TRUE(monitor.NoValidLine());
    EXPECT_FALSE(monitor.Garbled());
    monitor.Reset();
    EXPECT_TRUE(monitor.Lines().empty());
    // A steady stream of good lines never raises it.
    for (int second = 0; second < 10; ++second) {
        monitor.SerialBytes(kGood + "\r\n", 30'000 + second * 1000);
    }
    EXPECT_FALSE(monitor.NoValidLine());
}

// Feeds 20 lines more than the monitor keeps, each numbered 1000 plus its index. The first and
// last numbers expected only hold when kKeptLines is 500: 520 lines numbered 1000 to 1519, the
// oldest 20 dropped.
TEST(DeviceMonitor, KeepsTheLatestLinesOnly) {
    DeviceMonitor monitor;
    const quint64 before = monitor.Generation();
    for (std::size_t i = 0; i < DeviceMonitor::kKeptLines + 20; ++i) {
        monitor.SerialBytes(
            BackupLine(' ', std::to_string(1000 + i).substr(0, 4), '1', ' ', "10:15:30.1234") +
                "\r",
            static_cast<qint64>(i));
    }
    // Any new record changes Generation, so a reader can tell whether Lines() has changed since it
    // last looked.
    EXPECT_NE(monitor.Generation(), before);
    ASSERT_EQ(monitor.Lines().size(), DeviceMonitor::kKeptLines);
    EXPECT_EQ(monitor.Lines().front().impulse.StartNumber, 1020);
    EXPECT_EQ(monitor.Lines().back().impulse.StartNumber, 1519);
}

}  // namespace
}  // namespace harvel
