// Options › Stations as race control reads it, without a window or a server: the rows as
// the watch read them, worded at the moment they are shown.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "station/StationsBoard.h"
#include "translation/ProgramLanguage.h"

namespace harvel {
namespace {

using std::chrono::seconds;

// Builds a station row last seen at 10:15:02 local time, `seenAgo` seconds before the read; the
// default of 1 s is what the seen texts below start from.
StationRow Row(const char* name, std::optional<int> device, std::optional<int> error,
               double seenAgo = 1) {
    StationRow row;
    row.station = QString::fromLatin1(name);
    row.link = QStringLiteral("COM1");
    row.lastSeen = QDateTime(QDate(2026, 12, 15), QTime(10, 15, 2));  // local time
    row.secondsSinceSeen = seenAgo;
    row.deviceOffsetMs = device;
    // A row with no device offset gets no computer offset either, so the "one device" case below
    // has only one clock to compare.
    row.computerOffsetMs = device ? std::optional<int>(0) : std::nullopt;
    row.offsetErrorMs = error;
    row.rows = 1234;
    return row;
}

class StationsBoardTest : public ::testing::Test {
protected:
    // Installing an empty path before and after each test keeps the English expectations valid
    // even though some tests switch to Deutsch.lng partway through.
    void SetUp() override { (void)InstallAddedTexts(QString()); }
    void TearDown() override { (void)InstallAddedTexts(QString()); }

    StationsBoard board;
    // One steady-clock instant; the tests move it forward with `seconds(...)` to show how ages
    // grow without waiting.
    const StationsBoard::TimePoint read = std::chrono::steady_clock::now();
};

// Under one second the offset is signed milliseconds with three decimals; from one second on it is
// one decimal with a unit and "ahead" or "behind", e.g. -600000 ms gives 10.0 min behind.
TEST(StationsBoardText, ADevicesClockIsToldAgainstTheOffices) {
    const struct {
        int ms;
        const char* text;
    } cases[] = {
        {3, "device +0.003 s"},
        {0, "device +0.000 s"},
        {-120, "device -0.120 s"},
        {-999, "device -0.999 s"},
        {-3000, "device 3.0 s behind"},
        {1500, "device 1.5 s ahead"},
        {-600000, "device 10.0 min behind"},
        {7'200'000, "device 2.0 h ahead"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceOffsetText(c.ms), QString::fromUtf8(c.text)) << c.ms;
    }
}

TEST_F(StationsBoardTest, BeforeSharingIsSetUpItSaysSoInTheUsersLanguageAndAsksNobody) {
    // Without SetSharing, asking to watch does nothing: Watching stays false and there are no
    // lines, only the notice.
    board.Watch(true);
    EXPECT_FALSE(board.Watching());
    EXPECT_EQ(board.Notice(), QStringLiteral("Sharing is not set up: Options › Share…"));
    EXPECT_TRUE(board.Lines(read).empty());
    (void)InstallAddedTexts(QStringLiteral(HARVEL_LANGUAGES "/Deutsch.lng"));
    EXPECT_EQ(board.Notice(), QStringLiteral("Teilen ist nicht eingerichtet: Optionen › Teilen…"));
}

TEST_F(StationsBoardTest, AgesKeepCountingWhileTheDatabaseCannotBeRead) {
    board.SetSharing(true, QStringLiteral("host=nowhere.invalid"));
    board.TakeRows({Row("finish", -3000, 4)}, read);
    std::vector<StationsBoard::Line> lines = board.Lines(read);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].seen, QStringLiteral("10:15:02, 1 s ago"));
    EXPECT_FALSE(lines[0].seenWarns);
    EXPECT_EQ(lines[0].clock, QStringLiteral("device 3.0 s behind"));
    // At 3 s behind the clock warns, while the 1 s age does not.
    EXPECT_TRUE(lines[0].clockWarns);

    board.TakeProblem(QStringLiteral("could not connect"));
    // Reading 34 s later adds to the row's 1 s age, so the text says 35 s, and the problem taken
    // before marks the age as a warning.
    lines = board.Lines(read + seconds(34));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].seen, QStringLiteral("10:15:02, 35 s ago – database not reachable"));
    EXPECT_TRUE(lines[0].seenWarns);
    EXPECT_EQ(board.Notice(), QStringLiteral("The database cannot be read: could not connect"));

    (void)InstallAddedTexts(QStringLiteral(HARVEL_LANGUAGES "/Deutsch.lng"));
    // The same lines are worded again in German only when they are read, without new rows.
    lines = board.Lines(read + seconds(34));
    EXPECT_EQ(lines[0].seen, QStringLiteral("10:15:02, vor 35 s – Datenbank nicht erreichbar"));
    EXPECT_EQ(lines[0].clock, QStringLiteral("Gerät 3.0 s nach"));
    board.Watch(false);
}

TEST_F(StationsBoardTest, TheSpreadIsRedOnlyBeyondWhatTheMeasurementCanTell) {
    board.SetSharing(true, QStringLiteral("host=nowhere.invalid"));
    const struct {
        const char* what;
        std::vector<StationRow> rows;
        bool shown;
        bool warns;
    } cases[] = {
        {"one device", {Row("start", 2, 4), Row("finish", std::nullopt, 1)}, false, false},
        // 6 ms apart, each known to 4 ms: their ranges overlap, so no telling.
        {"within the errors", {Row("start", 2, 4), Row("finish", -4, 4)}, true, false},
        {"3 s apart", {Row("start", 2, 4), Row("finish", -3000, 4)}, true, true},
        {"9 ms apart, 8 ms told", {Row("start", 5, 4), Row("finish", -4, 4)}, true, true},
        // Yesterday's station is not part of today's race.
        {"an old station", {Row("start", 2, 4), Row("old", -3000, 4, 3600)}, false, false},
    };
    for (const auto& c : cases) {
        // Each case replaces all rows, so no station carries over from the case before.
        board.TakeRows(c.rows, read);
        // A spread warns when the gap between two offsets exceeds the sum of their errors: 5 and
        // -4 are 9 ms apart, above 4 + 4 = 8, so it warns.
        const StationsBoard::Spread spread = board.DeviceSpread(read);
        EXPECT_EQ(!spread.text.isEmpty(), c.shown) << c.what;
        EXPECT_EQ(spread.warns, c.warns) << c.what << ": " << spread.text.toStdString();
    }
    // Start at +2 and finish at -3000 are 3002 ms apart; with 4 ms error each, the tellable limit
    // is 0.008 s.
    board.TakeRows({Row("start", 2, 4), Row("finish", -3000, 4)}, read);
    EXPECT_EQ(board.DeviceSpread(read).text,
              QStringLiteral("The devices' clocks are 3.002 s apart (start and finish): more "
                             "than the 0.008 s the measurement can tell"));
}

}  // namespace
}  // namespace harvel
