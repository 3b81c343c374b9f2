#include "device/BackupLineAssembler.h"

#include <algorithm>
#include <initializer_list>

#include "device/TimeRule.h"

namespace harvel {

Impulse BackupLineAssembler::ParseLine(const unsigned char* line, int length) {
    Impulse impulse;
    impulse.Info = static_cast<char>(line[0]);
    // Whatever the number columns hold: a blank counts -16.
    impulse.StartNumber =
        1000 * (line[1] - 48) + 100 * (line[2] - 48) + 10 * (line[3] - 48) + (line[4] - 48);
    impulse.Channel = line[7] - 48;
    impulse.Mode = static_cast<char>(line[8]);
    impulse.Time = BackupLineTime(line);
    impulse.VoraString.assign(reinterpret_cast<const char*>(line),
                              static_cast<std::size_t>(length));
    return impulse;
}

bool BackupLineAssembler::HasDeviceShape(const unsigned char* line, int length) {
    if (length < 27 || length > 30 || line[length - 1] != '\r') {
        return false;
    }
    const auto digit = [line](int column) { return line[column] >= '0' && line[column] <= '9'; };
    for (const int column : {7, 10, 11, 13, 14, 16, 17, 19, 20}) {
        if (!digit(column)) {
            return false;
        }
    }
    for (const int column : {21, 22}) {
        if (!digit(column) && line[column] != ' ') {
            return false;
        }
    }
    return line[12] == ':' && line[15] == ':' && line[18] == '.';
}

void BackupLineAssembler::Reset() {
    m_buffer.fill(0);
    m_count = 0;
    m_overflowed = false;
}

void BackupLineAssembler::Feed(std::string_view chunk) {
    if (!m_handler) {
        return;
    }
    constexpr int kLongest = kBufferSize - 1;  // characters of a line, its CR included
    for (const char ch : chunk) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\r') {
            m_buffer[static_cast<std::size_t>(m_count)] = byte;
            const int count = m_count + 1;
            // The line as it stands, unless it lacks the device's shape and a later start
            // has it: then the bytes before that start were damage.
            int start = 0;
            if (!HasDeviceShape(m_buffer.data(), count)) {
                for (int from = count - 27; from >= 1; --from) {
                    if (HasDeviceShape(m_buffer.data() + from, count - from)) {
                        start = from;
                        break;
                    }
                }
            }
            const int length = count - start;
            const unsigned char* line = m_buffer.data() + start;
            const bool whole = start > 0 || (!m_overflowed && length >= 27 && length <= kLongest);
            const bool channelIsDigit = line[7] >= '0' && line[7] <= '9';
            // Taken out before the event fires: a handler that raises, or a nested receive
            // inside it, finds the assembler empty.
            const Impulse impulse = whole ? ParseLine(line, length) : Impulse{};
            Reset();
            if (whole && channelIsDigit) {
                m_handler(impulse);
            }
        } else if (byte > 'z' || byte < ' ') {
            Reset();
        } else {
            if (m_count == kLongest) {
                // Keep the latest bytes: the start of a good line may be among them.
                std::copy(m_buffer.begin() + 1, m_buffer.begin() + kLongest, m_buffer.begin());
                --m_count;
                m_overflowed = true;
            }
            m_buffer[static_cast<std::size_t>(m_count)] = byte;
            ++m_count;
        }
    }
}

}  // namespace harvel
