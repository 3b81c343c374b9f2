#pragma once

#include <QString>

#include "tools/Separators.h"

namespace harvel {

// What a pairing-sheet cell gives for sending.
struct RixTime {
    enum class Kind { Skip, WrongFormat, Time };
    Kind kind = Kind::Skip;
    QString text;  // hh:mm:ss.ffff for Kind::Time
};

// A cell without the time or decimal separator is skipped; "hh:mm:ss.ffff" (13
// characters) is sent with ':' and '.'; a time before 10:00 ("h:mm:ss.ffff") is sent with
// a two-digit hour; any other length is a wrong format.
[[nodiscard]] RixTime RixTimeOf(const QString& cell, const Separators& separators);

// The 26-byte datagram: " 0042 C1  12:30:12.3456 00". `startNumber` is 1 to 9998.
[[nodiscard]] QString RixDatagram(int startNumber, int channel, const QString& time);

}  // namespace harvel
