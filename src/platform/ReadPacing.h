#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace harvel {

// When to read a port that has just become readable. A device that sends fewer than two
// lines a batch is read at once, one wake a line: holding its lines would save no wake and
// only make each one late, up to a whole batch, so that its clock looked a batch behind. A
// device that sends faster is read a batch at a time, so that one at line rate wakes the
// program a few times a second instead of once a line.
class ReadPacing {
public:
    explicit ReadPacing(std::int64_t batchMs) : m_batchMs(batchMs) {}

    // How long to leave the bytes in the port before reading them (0: read at once).
    // `nowMs` is read off a steady clock.
    [[nodiscard]] std::int64_t DelayAt(std::int64_t nowMs) const {
        if (!Fast(nowMs)) {
            return 0;
        }
        const std::int64_t since = nowMs - m_lastDataMs;
        return since < m_batchMs ? m_batchMs - since : 0;
    }

    // After a batch's read that brought bytes: read the next batch when it is due, with
    // the port's notice off, or wait for the notice again.
    [[nodiscard]] bool KeepBatching(std::int64_t nowMs) const { return Fast(nowMs); }

    // A read at `nowMs` that brought `lines` line ends. Only one that brought bytes counts:
    // the empty read that ends a batch says nothing of when the device sends next, and
    // counting it held back every line of a slow device for most of a batch.
    void Read(std::int64_t nowMs, bool gotData, int lines) {
        if (!gotData) {
            return;
        }
        m_lastDataMs = nowMs;
        if (lines > 0) {
            m_reads.emplace_back(nowMs, lines);
        }
        Forget(nowMs);
    }

private:
    static constexpr int kWindowBatches = 4;  // the rate is taken over four batches
    static constexpr std::size_t kMostReads = 64;

    [[nodiscard]] bool Fast(std::int64_t nowMs) const {
        long long recent = 0;
        for (const auto& [at, lines] : m_reads) {
            if (nowMs - at < kWindowBatches * m_batchMs) {
                recent += lines;
            }
        }
        return recent >= 2 * kWindowBatches;
    }

    void Forget(std::int64_t nowMs) {
        while (!m_reads.empty() && (nowMs - m_reads.front().first >= kWindowBatches * m_batchMs ||
                                    m_reads.size() > kMostReads)) {
            m_reads.pop_front();
        }
    }

    std::int64_t m_batchMs;
    std::int64_t m_lastDataMs = 0;
    std::deque<std::pair<std::int64_t, int>> m_reads;  // reads with line ends, in the window
};

}  // namespace harvel
