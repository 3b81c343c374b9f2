/*
 * Formats and reads time values, which are integers in ten-thousandths of a second, so 36000000 is
 * one hour. TimeValueToText builds its text leftward from the seconds digit and then pads or cuts
 * it to a width. LocalTicks reads the wall clock in these units since local midnight. The
 * remaining helpers pad integers and take substrings with a 1-based start.
 */
#include "tools/TimeText.h"

#include <QTime>
#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>

namespace harvel {
namespace {

char Digit(std::int64_t value) {
    return static_cast<char>('0' + value % 10);
}

// Gives the fewest decimals that show the value exactly: 12340 gives 3 (1.234 s) and 20000 gives
// 0.
int AutomaticDecimals(std::int64_t magnitude) {
    if (magnitude % 10 != 0)
        return 4;
    if (magnitude % 100 != 0)
        return 3;
    if (magnitude % 1000 != 0)
        return 2;
    if (magnitude % 10000 != 0)
        return 1;
    return 0;
}

}  // namespace

std::string TimeValueToText(int value, int decimals, int width, char timeSeparator,
                            char decimalSeparator, bool zeroFill) {
    // Zero with automatic decimals and no width is just "0".
    if (value == 0 && decimals < 0 && width <= 0) {
        return "0";
    }
    // 64-bit so that the magnitude of INT_MIN is representable.
    const std::int64_t m = value < 0 ? -static_cast<std::int64_t>(value) : value;
    if (decimals < 0) {
        decimals = AutomaticDecimals(m);
    }

    // For m = 45296789 these give 29 seconds, 15 minutes and 1 hour, and the fractions add 6789,
    // making "1:15:29.6789".
    const std::int64_t seconds = (m / 10000) % 60;
    const std::int64_t minutes = (m / 600000) % 60;
    const std::int64_t hours = m / 36000000;

    std::string s(1, Digit(seconds));
    if (decimals > 0) {
        s += decimalSeparator;
        const std::array<std::int64_t, 4> fractions{m / 1000, m / 100, m / 10, m};
        for (int i = 0; i < decimals && i < 4; ++i) {
            s += Digit(fractions[static_cast<std::size_t>(i)]);
        }
    }

    const auto roomForTwo = [&] { return width - static_cast<int>(s.size()) >= 2; };
    struct Step {
        std::int64_t threshold;
        std::string digits;
        bool twoBlankFill;
    };
    const std::array<Step, 5> steps{{
        {100000, std::string(1, Digit(seconds / 10)), false},
        {600000, std::string{Digit(minutes), timeSeparator}, true},
        {6000000, std::string(1, Digit(minutes / 10)), false},
        {36000000, std::string{Digit(hours), timeSeparator}, true},
        {360000000, std::to_string(m / 360000000), false},
    }};
    // Each step adds the next place leftward. Once m is below a step's threshold, the loop stops
    // if the width is already filled, which with no width means at once. Otherwise the place is
    // filled with blanks, two for a minutes-and-separator place when there is room, or with zero
    // digits when zeroFill is set.
    for (const Step& step : steps) {
        const bool below = m < step.threshold;
        if (below && width <= static_cast<int>(s.size())) {
            break;
        }
        if (below && !zeroFill) {
            s.insert(0, step.twoBlankFill && roomForTwo() ? 2 : 1, ' ');
        } else {
            s.insert(0, step.digits);
        }
    }

    // A text that is too long loses its leftmost characters. For a negative value, the minus
    // overwrites the first place when that place is a blank or a zero.
    if (width > 0) {
        const auto w = static_cast<std::size_t>(width);
        if (s.size() > w) {
            s.erase(0, s.size() - w);
        } else {
            s.insert(0, w - s.size(), ' ');
        }
        if (value < 0 && (s[0] == ' ' || s[0] == '0')) {
            s[0] = '-';
        }
    } else if (value < 0) {
        s.insert(0, 1, '-');
    }
    return s;
}

std::string TimeValueToLocalText(int value, int decimals, int width, const Separators& separators) {
    return TimeValueToText(value, decimals, width, separators.time, separators.decimal, false);
}

std::string TimeValueToLocalText(int value, int decimals, int width) {
    return TimeValueToLocalText(value, decimals, width, SystemSeparators());
}

// Hundredths are scaled by 100: 1:02:03.45 gives 37234500.
int TimeValueOfClock(int hours, int minutes, int seconds, int hundredths) {
    return hours * 36000000 + minutes * 600000 + seconds * 10000 + hundredths * 100;
}

namespace {

// Ten-thousandths of a second since local midnight.
int LocalTicks(bool hundredthsOnly) {
    // The time zone's rules are asked once a second of the clock, not at every impulse and
    // log line: the local time of day moves with the clock within a second.
    thread_local std::time_t shownSecond = -1;
    thread_local int localSecondOfDay = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != shownSecond) {
        std::tm local{};
        // On failure nothing is cached, so the next call tries the time zone again.
        if (::localtime_r(&now.tv_sec, &local) == nullptr) {
            const QTime time = QTime::currentTime();
            return TimeValueOfClock(time.hour(), time.minute(), time.second(), time.msec() / 10);
        }
        shownSecond = now.tv_sec;
        // min() folds a leap second 60 into 59.
        localSecondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
    }
    // Hundredths mode cuts to a hundredth and then scales: 123456789 ns gives 1200, and full mode
    // gives 1234.
    const int fraction = hundredthsOnly ? static_cast<int>(now.tv_nsec / 10000000) * 100
                                        : static_cast<int>(now.tv_nsec / 100000);
    return localSecondOfDay * 10000 + fraction;
}

}  // namespace

int CurrentTimeValue() {
    return LocalTicks(true);
}

int CurrentTimeTicks() {
    return LocalTicks(false);
}

// A fill of '\0' means blank padding, with the sign kept inside the number. Any other fill pads
// the magnitude, and '-' overwrites the first place: -42 at width 5 with '0' gives "-0042". Too
// long texts keep their rightmost characters.
std::string IntToPaddedText(int value, int width, char fill) {
    if (width <= 0) {
        return std::to_string(value);
    }
    const std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
    const bool blankFill = fill == '\0';
    std::string text;
    if (!blankFill) {
        text = std::to_string(magnitude);
    } else if (value != 0) {
        text = std::to_string(value);
    } else {
        text = " ";
    }
    const auto w = static_cast<std::size_t>(width);
    if (text.size() < w) {
        text.insert(0, w - text.size(), blankFill ? ' ' : fill);
    }
    if (text.size() > w) {
        text.erase(0, text.size() - w);
    }
    if (value < 0 && !blankFill) {
        text[0] = '-';
    }
    return text;
}

std::string IntToFixedText(int value, int width, bool zeroFill) {
    return IntToPaddedText(value, width, zeroFill ? '0' : '\0');
}

// `position` is 1-based, and values below 1 start at the beginning. A start past the end or a
// count of zero or less gives an empty text, and substr shortens a count that runs past the end.
std::string SubText(std::string_view text, int position, int count) {
    if (static_cast<long long>(text.size()) < position || count <= 0) {
        return {};
    }
    const auto start = static_cast<std::size_t>(position < 1 ? 0 : position - 1);
    return std::string(text.substr(start, static_cast<std::size_t>(count)));
}

}  // namespace harvel
