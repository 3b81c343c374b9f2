#include "udp/RixFormat.h"

#include "tools/TimeText.h"

namespace harvel {

RixTime RixTimeOf(const QString& cell, const Separators& separators) {
    const QChar time = QChar::fromLatin1(separators.time);
    const QChar decimal = QChar::fromLatin1(separators.decimal);
    if (cell.isEmpty() || !cell.contains(time) || !cell.contains(decimal)) {
        return {};
    }
    QString text = cell;
    if (text.size() == 12 && text.at(1) == time && text.at(0).isDigit()) {
        text.prepend(u'0');
    }
    if (text.size() != 13) {
        return {RixTime::Kind::WrongFormat, cell};
    }
    // One pass: with '.' as the time separator, replacing one after the other would turn
    // the new decimal point into a colon.
    for (QChar& ch : text) {
        if (ch == decimal) {
            ch = u'.';
        } else if (ch == time) {
            ch = u':';
        }
    }
    return {RixTime::Kind::Time, text};
}

QString RixDatagram(int startNumber, int channel, const QString& time) {
    return u' ' + QString::fromLatin1(IntToFixedText(startNumber, 4, true)) + QStringLiteral(" C") +
           QString::number(channel) + QStringLiteral("  ") + time + QStringLiteral(" 00");
}

}  // namespace harvel
