/*
 * Parses one USB text into an Impulse. It strips CR and LF, rejects device messages, and copies at
 * most 30 characters into a zero-filled buffer. It then reads the same columns as a serial backup
 * line. The result is returned only when the start number, channel and time pass their range
 * tests.
 */
#include "device/UsbLineParser.h"

#include <array>
#include <string>

#include "device/TimeRule.h"
#include "tools/Decimal.h"

namespace harvel {

std::optional<Impulse> ParseUsbText(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char ch : text) {
        if (ch != '\r' && ch != '\n') {
            line += ch;
        }
    }
    if (line.find("VORA:") != std::string::npos) {
        return std::nullopt;
    }
    if (line.size() > kUsbLineMax) {
        line.resize(kUsbLineMax);
    }

    // Columns past the copied characters read as zero bytes.
    std::array<unsigned char, kUsbLineMax + 1> buffer{};
    for (std::size_t i = 0; i < line.size(); ++i) {
        buffer[i] = static_cast<unsigned char>(line[i]);
    }

    Impulse impulse;
    impulse.Info = static_cast<char>(buffer[0]);
    // The start number is read from up to four characters after the first: "A12" reads "12". A
    // one-character text has none and gives -1.
    const std::size_t numberLength =
        line.size() > 1 ? std::min<std::size_t>(4, line.size() - 1) : 0;
    impulse.StartNumber = numberLength > 0
                              ? DecimalOrDefault(std::string_view(line).substr(1, numberLength), -1)
                              : -1;
    const unsigned char channel = buffer[7];
    impulse.Channel = static_cast<int>(channel) - '0';
    impulse.Mode = static_cast<char>(buffer[8]);
    impulse.Time = BackupLineTime(buffer.data());

    // The time must lie above 0 and below kTicksPerDay, so an all-zero time is refused.
    const bool accepted = impulse.StartNumber >= 0 && impulse.StartNumber <= 9999 &&
                          channel >= '0' && channel <= '9' && impulse.Time > 0 &&
                          impulse.Time < kTicksPerDay;
    if (!accepted) {
        return std::nullopt;
    }
    // VoraString holds the text stripped of CR and LF and cut to 30 characters.
    impulse.VoraString = std::move(line);
    return impulse;
}

}  // namespace harvel
