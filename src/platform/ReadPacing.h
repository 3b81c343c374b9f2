#pragma once

#include <cstdint>

namespace harvel {

// When to read a port that has just become readable: at once for a device that sends now
// and then, one wake a line; a batch later for one that keeps sending, so that a device at
// line rate wakes the program a few times a second instead of once a line.
class ReadPacing {
public:
    explicit ReadPacing(std::int64_t batchMs) : m_batchMs(batchMs) {}

    // How long to leave the bytes in the port before reading them (0: read at once).
    // `nowMs` is read off a steady clock.
    [[nodiscard]] std::int64_t DelayAt(std::int64_t nowMs) const {
        if (!m_gotData) {
            return 0;
        }
        const std::int64_t since = nowMs - m_lastDataMs;
        return since < m_batchMs ? m_batchMs - since : 0;
    }

    // A read at `nowMs`. Only one that brought bytes counts: the empty read that ends a
    // batch says nothing of when the device sends next, and counting it held back every
    // line of a slow device for most of a batch, with three more wakes.
    void Read(std::int64_t nowMs, bool gotData) {
        if (gotData) {
            m_lastDataMs = nowMs;
            m_gotData = true;
        }
    }

private:
    std::int64_t m_batchMs;
    std::int64_t m_lastDataMs = 0;
    bool m_gotData = false;
};

}  // namespace harvel
