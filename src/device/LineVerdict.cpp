/*
 * Names why a device line was taken or left out, for the device monitor. VerdictText gives each
 * verdict in a few words. SerialLeftOutReason sorts a serial line the backup assembler did not
 * take, first by its bytes and then by its length. UsbTextVerdict reruns ParseUsbText and, when
 * that fails, names the first of its conditions that fails.
 */
#include "device/LineVerdict.h"

#include <string>

#include "device/Impulse.h"
#include "device/UsbLineParser.h"

namespace harvel {
namespace {

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

}  // namespace

const char* VerdictText(LineVerdict verdict) {
    switch (verdict) {
        case LineVerdict::Taken:
            return "taken";
        case LineVerdict::TooShort:
            return "too short";
        case LineVerdict::TooLong:
            return "too long";
        case LineVerdict::ForeignBytes:
            return "bytes no device line has";
        case LineVerdict::NotDeviceShape:
            return "not the device's shape";
        case LineVerdict::NoLineEnd:
            return "no line end";
        case LineVerdict::DeviceMessage:
            return "a message of the device";
        case LineVerdict::NumberOutOfRange:
            return "start number out of range";
        case LineVerdict::ChannelNotDigit:
            return "channel not a digit";
        case LineVerdict::TimeOutOfRange:
            return "time out of range";
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return "";
}

LineVerdict SerialLeftOutReason(std::string_view line) {
    // The LF of the line before (CR LF) belongs to no line.
    while (!line.empty() && line.front() == '\n') {
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    for (const char ch : line) {
        const auto byte = static_cast<unsigned char>(ch);
        // The same range the backup assembler resets on: below space or above 'z'.
        if (byte < ' ' || byte > 'z') {
            return LineVerdict::ForeignBytes;
        }
    }
    if (line.size() < 26) {
        return LineVerdict::TooShort;
    }
    if (line.size() > 29) {
        return LineVerdict::TooLong;
    }
    // At 26 to 29 printable characters with a digit at column 7, only the device's shape is left
    // as the reason.
    return IsDigit(line[7]) ? LineVerdict::NotDeviceShape : LineVerdict::ChannelNotDigit;
}

LineVerdict UsbTextVerdict(std::string_view text) {
    if (ParseUsbText(text)) {
        return LineVerdict::Taken;
    }
    std::string line;
    for (const char ch : text) {
        if (ch != '\r' && ch != '\n') {
            line += ch;
        }
    }
    // Device messages are sorted out before the length test, just as the parser rejects them
    // first.
    if (line.find("VORA:") != std::string::npos) {
        return LineVerdict::DeviceMessage;
    }
    if (line.size() < 20) {
        return LineVerdict::TooShort;
    }
    const int number = DecimalOrDefault(std::string_view(line).substr(1, 4), -1);
    if (number < 0 || number > 9999) {
        return LineVerdict::NumberOutOfRange;
    }
    if (!IsDigit(line[7])) {
        return LineVerdict::ChannelNotDigit;
    }
    // Every other test passed, so the parser refused the time, which it accepts only above 0 and
    // below kTicksPerDay.
    return LineVerdict::TimeOutOfRange;
}

}  // namespace harvel
