#pragma once

#include <QtGlobal>
#include <deque>
#include <string>
#include <string_view>

#include "device/BackupLineAssembler.h"
#include "device/Impulse.h"
#include "device/LineVerdict.h"

namespace harvel {

// One line as it came from the device, and what became of it.
struct MonitorLine {
    qint64 atMs = 0;    // this computer's clock at its end, ms since the epoch
    std::string bytes;  // as received
    LineVerdict verdict = LineVerdict::Taken;
    Impulse impulse;  // when taken
};

// Watches what the device sends, whether any of it is taken: the latest lines with their
// verdicts for the device monitor, and the sign of a wrong baud rate or output mode (bytes
// for some seconds and no line taken). Its serial verdicts come from a line assembler of
// its own fed the same bytes, so they are the program's own decisions.
class DeviceMonitor {
public:
    static constexpr std::size_t kKeptLines = 500;
    static constexpr std::size_t kLongestLine = 80;  // bytes without a line end shown as one
    static constexpr qint64 kNoValidLineAfterMs = 3000;
    static constexpr qint64 kPauseMs = 100;

    DeviceMonitor();

    void SerialBytes(std::string_view bytes, qint64 nowMs);
    void UsbText(std::string_view text, qint64 nowMs);
    // A new link: nothing seen yet.
    void Reset();

    [[nodiscard]] const std::deque<MonitorLine>& Lines() const { return m_lines; }
    // Changes with every line: a window redraws only when it did.
    [[nodiscard]] quint64 Generation() const { return m_generation; }
    // Bytes have come for kNoValidLineAfterMs and none of them made a line that was taken.
    [[nodiscard]] bool NoValidLine() const;
    // Among those bytes, some no device line has (or no line end): the rate is wrong, not
    // the device's output mode.
    [[nodiscard]] bool Garbled() const { return m_garbled; }

private:
    void Add(std::string bytes, LineVerdict verdict, const Impulse& impulse, qint64 nowMs);
    void Arrived(qint64 nowMs);

    std::deque<MonitorLine> m_lines;
    quint64 m_generation = 0;
    BackupLineAssembler m_assembler;
    bool m_taken = false;
    Impulse m_impulse;
    std::string m_partial;
    qint64 m_untakenSinceMs = -1;  // the first byte since the last line taken
    qint64 m_lastByteMs = -1;
    bool m_garbled = false;  // since the last line taken
};

}  // namespace harvel
