#include "sim/WrongRate.h"

#include <vector>

namespace harvel::sim {

std::string ReadAtRate(std::string_view bytes, int deviceBaud, int portBaud) {
    if (deviceBaud <= 0 || portBaud <= 0 || deviceBaud == portBaud) {
        return std::string(bytes);
    }
    // The line as the device drives it: a start bit, eight data bits (lowest first), a
    // stop bit per byte; idle (1) before and after.
    std::vector<bool> bits;
    bits.reserve(bytes.size() * 10 + 20);
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        bits.push_back(false);
        for (int bit = 0; bit < 8; ++bit) {
            bits.push_back(((byte >> bit) & 1) != 0);
        }
        bits.push_back(true);
    }
    const double sentBit = 1.0 / deviceBaud;
    const double readBit = 1.0 / portBaud;
    const auto level = [&](double time) {
        const auto index = static_cast<long long>(time / sentBit);
        return index < 0 || index >= static_cast<long long>(bits.size())
                   ? true
                   : bits[static_cast<std::size_t>(index)];
    };
    const double end = static_cast<double>(bits.size()) * sentBit;
    // The receiver looks for a start bit at a sixteenth of its bit time, as UARTs do.
    const double step = readBit / 16;
    std::string read;
    bool previous = true;
    for (double time = 0; time < end;) {
        const bool now = level(time);
        if (previous && !now && !level(time + readBit / 2)) {
            unsigned char byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (level(time + readBit * (1.5 + bit))) {
                    byte = static_cast<unsigned char>(byte | (1u << bit));
                }
            }
            // A missing stop bit is a framing error; the byte is delivered as read.
            read += static_cast<char>(byte);
            time += readBit * 9.5;
            previous = level(time);
            continue;
        }
        previous = now;
        time += step;
    }
    return read;
}

}  // namespace harvel::sim
