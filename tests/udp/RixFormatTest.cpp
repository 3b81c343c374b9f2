/*
 * Checks how a spreadsheet cell is read as a time to send and how the fixed 26-byte datagram is
 * laid out. RixTimeOf sorts a cell into a time, a cell to skip or a wrongly formatted time, and
 * turns the given separators into ':' and '.'.
 */
#include "udp/RixFormat.h"

#include <gtest/gtest.h>

namespace harvel {
namespace {

TEST(RixFormat, CellTexts) {
    using Kind = RixTime::Kind;
    const Separators dot{':', '.'};
    const Separators comma{'.', ','};
    const struct {
        const char* cell;
        Separators separators;
        Kind kind;
        const char* text;
    } cases[] = {
        {"12:30:12.3456", dot, Kind::Time, "12:30:12.3456"},
        {"9:59:59.1234", dot, Kind::Time, "09:59:59.1234"},  // before 10:00: two-digit hour
        {"0:00:00.0001", dot, Kind::Time, "00:00:00.0001"},
        {"12.30.12,3456", comma, Kind::Time, "12:30:12.3456"},
        {"9.59.59,1234", comma, Kind::Time, "09:59:59.1234"},
        {"", dot, Kind::Skip, ""},
        {"42", dot, Kind::Skip, ""},
        {"12:30:12", dot, Kind::Skip, ""},
        {"12.5", dot, Kind::Skip, ""},
        {"12:30:12.34", dot, Kind::WrongFormat, "12:30:12.34"},
        {"112:30:12.3456", dot, Kind::WrongFormat, "112:30:12.3456"},
        {"12:3:12.34567", dot, Kind::Time, "12:3:12.34567"},  // 13 characters pass as sent
        {"x9:59:59.123", dot, Kind::WrongFormat, "x9:59:59.123"},
    };
    // A Skip case has no text to compare.
    for (const auto& [cell, separators, kind, text] : cases) {
        const RixTime time = RixTimeOf(QString::fromLatin1(cell), separators);
        EXPECT_EQ(time.kind, kind) << cell;
        if (kind != Kind::Skip) {
            EXPECT_EQ(time.text, QString::fromLatin1(text)) << cell;
        }
    }
}

TEST(RixFormat, DatagramIs26BytesAtFixedPlaces) {
    const QByteArray datagram = RixDatagram(42, 1, QStringLiteral("12:30:12.3456")).toUtf8();
    // The 26 bytes are: a blank, the four-digit zero-padded number, a blank, C and the channel,
    // two blanks, the 13-character time, a blank and 00, so 1+4+1+2+2+13+1+2.
    EXPECT_EQ(datagram, QByteArray(" 0042 C1  12:30:12.3456 00"));
    EXPECT_EQ(datagram.size(), 26);
    EXPECT_EQ(RixDatagram(9998, 9, QStringLiteral("09:59:59.1234")),
              QStringLiteral(" 9998 C9  09:59:59.1234 00"));
    EXPECT_EQ(RixDatagram(1, 0, QStringLiteral("00:00:00.0000")).size(), 26);
}

}  // namespace
}  // namespace harvel
