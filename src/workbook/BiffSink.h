#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace harvel {

// A stream's bytes gathered in a small buffer and handed on each time it fills: a full
// table's workbook is never whole in memory, and the buffer stays in the cache.
class BiffSink {
public:
    using Deliver = std::function<void(const char* bytes, std::size_t size)>;
    static constexpr std::size_t kCapacity = std::size_t{1} << 18;

    explicit BiffSink(Deliver deliver)
        : deliver_(std::move(deliver)), buffer_(new char[kCapacity]) {}
    BiffSink(const BiffSink&) = delete;
    BiffSink& operator=(const BiffSink&) = delete;

    // Room for `size` bytes (at most kCapacity) at the end; Commit tells how many were used.
    char* Room(std::size_t size) {
        if (used_ + size > kCapacity) {
            Flush();
        }
        return buffer_.get() + used_;
    }
    void Commit(std::size_t size) { used_ += size; }

    void Append(const char* bytes, std::size_t size) {
        while (size > 0) {
            const std::size_t piece = std::min(size, kCapacity);
            std::memcpy(Room(piece), bytes, piece);
            Commit(piece);
            bytes += piece;
            size -= piece;
        }
    }

    // Bytes that stay where they are until handed on: a long run goes on without a copy.
    void Pass(const char* bytes, std::size_t size) {
        if (size < kCapacity / 4) {
            Append(bytes, size);
            return;
        }
        Flush();
        deliver_(bytes, size);
        delivered_ += static_cast<qint64>(size);
    }

    // Bytes of the stream so far, handed on or not.
    [[nodiscard]] qint64 Position() const { return delivered_ + static_cast<qint64>(used_); }

    void Flush() {
        if (used_ > 0) {
            deliver_(buffer_.get(), used_);
            delivered_ += static_cast<qint64>(used_);
            used_ = 0;
        }
    }

private:
    Deliver deliver_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    qint64 delivered_ = 0;
};

namespace biff {

// Little-endian integers at `out`.
inline void Store16(char* out, quint32 value) {
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void Store32(char* out, quint32 value) {
    Store16(out, value & 0xFFFF);
    Store16(out + 2, value >> 16);
}

}  // namespace biff
}  // namespace harvel
