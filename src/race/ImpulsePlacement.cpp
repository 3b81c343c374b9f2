#include "race/ImpulsePlacement.h"

#include <cstdint>

#include "device/Impulse.h"
#include "tools/Ansi.h"
#include "workbook/Workbook.h"

namespace harvel {
QStringList CsvHeadings(const Workbook& book, int sheet) {
    const auto isChannel = [](const QString& heading) {
        return heading.size() == 2 && heading[0] == u'C' && heading[1].isDigit();
    };
    int columns = 0;
    for (int col = 1; col <= book.MaxCol(); ++col) {
        if (sheet == kLogSheet ? col <= kLogColumns : isChannel(book.HeadingAt(sheet, col))) {
            columns = col;
        }
    }
    QStringList headings;
    for (int col = 1; col <= columns; ++col) {
        headings << book.HeadingAt(sheet, col);
    }
    return headings;
}

namespace {

void AppendTwoDigits(QString& text, std::int64_t value) {
    text += QChar(u'0' + static_cast<char16_t>(value / 10 % 10));
    text += QChar(u'0' + static_cast<char16_t>(value % 10));
}

}  // namespace

QString TableTimeText(int time, int decimals, const Separators& separators) {
    QString text;
    // 64-bit so that the magnitude of the most negative value is representable.
    std::int64_t a = time;
    if (a < 0) {
        text += u'-';
        a = -a;
    }
    if (a == 0) {
        text += decimals <= 0 ? QStringLiteral("0") : QStringLiteral("0.0");
        for (int d = 2; d <= decimals && d <= 4; ++d) {
            text += u'0';
        }
        return text;
    }
    const QChar timeSeparator =
        QChar(static_cast<char16_t>(static_cast<unsigned char>(separators.time)));
    const std::int64_t seconds = a / 10000;
    if (a < 100000) {
        text += QString::number(seconds);
    } else if (a < 600000) {
        AppendTwoDigits(text, seconds);
    } else if (a < 36000000) {
        text += QString::number(a / 600000 % 60);
        text += timeSeparator;
        AppendTwoDigits(text, seconds % 60);
    } else {
        text += QString::number(a / 36000000);
        text += timeSeparator;
        AppendTwoDigits(text, a / 600000 % 60);
        text += timeSeparator;
        AppendTwoDigits(text, seconds % 60);
    }
    if (decimals >= 1) {
        text += QChar(static_cast<char16_t>(static_cast<unsigned char>(separators.decimal)));
        const std::int64_t digits[] = {a / 1000, a / 100, a / 10, a};
        for (int d = 0; d < decimals && d < 4; ++d) {
            text += QChar(u'0' + static_cast<char16_t>(digits[d] % 10));
        }
    }
    return text;
}

void WriteColumnHeaders(Workbook& book, const TableState& state) {
    for (int col = 1; col <= 26; ++col) {
        book.SetHeadingAt(kPairingSheet, col, QString(QChar(u'@' + col)));
    }
    for (int channel = 0; channel < kChannels; ++channel) {
        book.SetHeadingAt(kPairingSheet, state.EffectiveColumn(channel, book.MaxCol()),
                          QStringLiteral("C%1").arg(channel));
    }
    for (int col = 1; col <= kLogColumns; ++col) {
        book.SetHeadingAt(kLogSheet, col, QString::fromLatin1(kLogHeadings[col - 1]));
    }
}

namespace {

// Half a day in ten-thousandths of a second.
constexpr std::int64_t kHalfDay = 12LL * 3600 * 10000;

// A column that an opened file brought narrower than a time is widened, so that no time
// shows cut; a hidden column (width 0) stays hidden.
void WidenForTime(Workbook& book, int sheet, int col) {
    const int width = book.WidthAt(sheet, col);
    if (width > 0 && width < kTableColumnWidth) {
        book.SetWidthAt(sheet, col, kTableColumnWidth);
    }
}

}  // namespace

void PlaceImpulse(Workbook& book, TableState& state, const Impulse& impulse,
                  const Separators& separators) {
    const QString t = TableTimeText(impulse.Time, 4, separators);

    // The first write raises on a full log sheet, before any cell of the row changes.
    const int logRow = state.LastDetectionRow;
    book.SetTextAt(kLogSheet, logRow, 1, FromAnsi(std::string_view(&impulse.Info, 1)));
    book.SetTextAt(kLogSheet, logRow, kLogNumberColumn, QString::number(impulse.StartNumber));
    book.SetTextAt(kLogSheet, logRow, kLogChannelColumn, QString::number(impulse.Channel));
    book.SetTextAt(kLogSheet, logRow, 4, FromAnsi(std::string_view(&impulse.Mode, 1)));
    book.SetTextAt(kLogSheet, logRow, kLogTimeColumn, t);
    WidenForTime(book, kLogSheet, 5);
    ++state.LastDetectionRow;

    const int k = state.EffectiveCorrespondingTime(impulse.Channel);
    const int c = state.EffectiveColumn(impulse.Channel, book.MaxCol());
    auto& last = state.CorrespondingTimeLast[static_cast<std::size_t>(k)];
    const int row = PairingRowFor(book, state, impulse);
    if (last == 0) {
        last = impulse.Time;
    }
    // Checked before any state changes, so a full pairing sheet leaves the counters as they were.
    if (row > book.MaxRow()) {
        book.SetTextAt(kPairingSheet, row, c, t);  // raises the grid's own error
    }
    state.DayTimeRow = row;
    if (row >= 2) {
        last = impulse.Time;
    } else {
        for (int& other : state.CorrespondingTimeLast) {
            if (other == 0) {
                other = impulse.Time;
            }
        }
    }
    book.SetTextAt(kPairingSheet, row, c, t);
    WidenForTime(book, kPairingSheet, c);
}

int PairingRowFor(const Workbook& book, const TableState& state, const Impulse& impulse) {
    const int k = state.EffectiveCorrespondingTime(impulse.Channel);
    const int c = state.EffectiveColumn(impulse.Channel, book.MaxCol());
    int last = state.CorrespondingTimeLast[static_cast<std::size_t>(k)];
    if (last == 0) {
        last = impulse.Time;
    }
    // 64-bit: untested serial times must not overflow the difference.
    std::int64_t difference = static_cast<std::int64_t>(impulse.Time) - last;
    // Across midnight the clock starts again at 0: a step back of more than half a day is
    // an impulse of the next day, not an older one.
    if (difference < -kHalfDay) {
        difference += 2 * kHalfDay;
    }
    int row = state.DayTimeRow;
    if (difference > state.CorrespondingTimeWindow[static_cast<std::size_t>(k)]) {
        ++row;
    }
    if (row >= 1 && row <= book.MaxRow() && !book.TextAt(kPairingSheet, row, c).isEmpty()) {
        ++row;
    }
    return row;
}

bool ImpulseFits(const Workbook& book, const TableState& state, const Impulse& impulse) {
    if (state.LastDetectionRow < 1 || state.LastDetectionRow > book.MaxRow()) {
        return false;
    }
    const int row = PairingRowFor(book, state, impulse);
    return row >= 1 && row <= book.MaxRow();
}

}  // namespace harvel
