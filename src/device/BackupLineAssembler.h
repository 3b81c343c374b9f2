#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "device/Impulse.h"

namespace harvel {

// Collects serial bytes into backup lines (26 to 29 characters and a CR) and reports
// each complete line whose channel column is a digit. A line that does not have the
// device's own shape at its first column (bytes of a cut line or noise before it) is
// taken from the latest column where that shape holds, so a damaged line never takes
// the good line after it along.
class BackupLineAssembler {
public:
    using Handler = std::function<void(const Impulse&)>;
    static constexpr int kBufferSize = 31;

    void SetHandler(Handler handler) { m_handler = std::move(handler); }
    [[nodiscard]] bool IsConnected() const { return static_cast<bool>(m_handler); }
    [[nodiscard]] int Count() const { return m_count; }

    // Without a handler the chunk is not read and the partial line stays as it is.
    void Feed(std::string_view chunk);

    // Parses a complete serial backup line (CR included) without any range test.
    [[nodiscard]] static Impulse ParseLine(const unsigned char* line, int length);

    // Whether `length` bytes (CR last) are a line as the device sends it: 26 to 29
    // characters, channel digit at 7, digits in the time columns (21 and 22 may be
    // blank), ':' at 12 and 15, '.' at 18.
    [[nodiscard]] static bool HasDeviceShape(const unsigned char* line, int length);

private:
    void Reset();

    Handler m_handler;
    std::array<unsigned char, kBufferSize> m_buffer{};
    int m_count = 0;
    // More bytes came without a CR than a line holds: only the latest are kept.
    bool m_overflowed = false;
};

}  // namespace harvel
