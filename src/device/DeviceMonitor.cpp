/*
 * Records each line the device sends with a verdict, and tracks how long bytes have come without
 * any line being taken. Serial bytes pass one at a time through a private backup line assembler,
 * whose handler sets m_taken and m_impulse, while the same bytes collect in m_partial. At each CR
 * the partial line is stored as Taken or with the reason SerialLeftOutReason gives. Add keeps at
 * most kKeptLines entries, bumps the generation, and clears or sets the state behind NoValidLine
 * and Garbled.
 */
#include "device/DeviceMonitor.h"

#include "device/UsbLineParser.h"

namespace harvel {

DeviceMonitor::DeviceMonitor() {
    Reset();
}

void DeviceMonitor::Reset() {
    m_lines.clear();
    ++m_generation;
    // Replacing the assembler drops any partial line it was holding from the previous link.
    m_assembler = BackupLineAssembler();
    // The handler runs inside Feed, so it marks the line taken before SerialBytes tests m_taken at
    // that same CR.
    m_assembler.SetHandler([this](const Impulse& impulse) {
        m_taken = true;
        m_impulse = impulse;
    });
    m_taken = false;
    m_partial.clear();
    m_untakenSinceMs = -1;
    m_lastByteMs = -1;
    m_garbled = false;
}

void DeviceMonitor::Arrived(qint64 nowMs) {
    m_lastByteMs = nowMs;
    if (m_untakenSinceMs < 0) {
        m_untakenSinceMs = nowMs;
    }
}

void DeviceMonitor::SerialBytes(std::string_view bytes, qint64 nowMs) {
    if (bytes.empty()) {
        return;
    }
    // A pause ends what came before it: a device's line comes in one go, so bytes
    // without a line end (a wrong rate, another output mode) are still shown per line.
    if (!m_partial.empty() && nowMs - m_lastByteMs > kPauseMs) {
        // Flushed bytes are stamped with the time of their last byte, not now: bytes at 1000 ms
        // and a chunk at 1250 ms give a line at 1000.
        Add(std::move(m_partial), LineVerdict::NoLineEnd, Impulse{}, m_lastByteMs);
        m_partial.clear();
    }
    Arrived(nowMs);
    for (const char byte : bytes) {
        // One byte per call, so m_taken reflects exactly the bytes up to this CR and no later
        // ones.
        m_assembler.Feed(std::string_view(&byte, 1));
        // An LF is skipped only when nothing is pending; an LF inside a line stays and makes it
        // foreign.
        if (byte == '\n' && m_partial.empty()) {
            continue;  // the LF after the line's CR
        }
        m_partial += byte;
        if (byte == '\r') {
            const LineVerdict verdict =
                m_taken ? LineVerdict::Taken : SerialLeftOutReason(m_partial);
            Add(std::move(m_partial), verdict, m_impulse, nowMs);
            m_partial.clear();
            m_taken = false;
        } else if (m_partial.size() >= kLongestLine) {
            Add(std::move(m_partial), LineVerdict::NoLineEnd, Impulse{}, nowMs);
            m_partial.clear();
        }
    }
}

void DeviceMonitor::UsbText(std::string_view text, qint64 nowMs) {
    Arrived(nowMs);
    const auto parsed = ParseUsbText(text);
    Add(std::string(text), parsed ? LineVerdict::Taken : UsbTextVerdict(text),
        parsed.value_or(Impulse{}), nowMs);
}

void DeviceMonitor::Add(std::string bytes, LineVerdict verdict, const Impulse& impulse,
                        qint64 nowMs) {
    if (verdict == LineVerdict::Taken) {
        m_untakenSinceMs = -1;
        m_garbled = false;
    } else if (verdict == LineVerdict::ForeignBytes || verdict == LineVerdict::NoLineEnd) {
        m_garbled = true;
    }
    m_lines.push_back(MonitorLine{nowMs, std::move(bytes), verdict,
                                  verdict == LineVerdict::Taken ? impulse : Impulse{}});
    if (m_lines.size() > kKeptLines) {
        m_lines.pop_front();
    }
    ++m_generation;
}

bool DeviceMonitor::NoValidLine() const {
    // Measured to the last byte, not the clock: untaken since 1000 and last byte at 4000 gives
    // 3000 ms, so it holds; it does not change while nothing arrives.
    return m_untakenSinceMs >= 0 && m_lastByteMs - m_untakenSinceMs >= kNoValidLineAfterMs;
}

}  // namespace harvel
