#pragma once

#include <string_view>

namespace harvel {

// What became of one line from the device: taken, or why it was left out.
enum class LineVerdict {
    Taken,
    TooShort,
    TooLong,
    ForeignBytes,  // bytes no device line has: noise, or a wrong baud rate
    NotDeviceShape,
    NoLineEnd,
    DeviceMessage,
    NumberOutOfRange,
    ChannelNotDigit,
    TimeOutOfRange,
};

// The verdict in a few English words ("too short").
[[nodiscard]] const char* VerdictText(LineVerdict verdict);

// Why a serial line (its CR last) that the line assembler did not take was left out.
[[nodiscard]] LineVerdict SerialLeftOutReason(std::string_view line);

// The verdict on a text of the USB link, by the same rules as its parser.
[[nodiscard]] LineVerdict UsbTextVerdict(std::string_view text);

}  // namespace harvel
