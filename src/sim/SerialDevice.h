#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace harvel::sim {

// The device end of a serial line: the master of a new pseudo-terminal (the program opens
// its slave as its port), or a real serial device given by path.
class SerialDevice {
public:
    // Raise std::runtime_error when the line cannot be had.
    static SerialDevice NewPty();
    static SerialDevice OpenPath(const std::string& path, int baud);

    SerialDevice(SerialDevice&& other) noexcept;
    SerialDevice& operator=(SerialDevice&&) = delete;
    SerialDevice(const SerialDevice&) = delete;
    ~SerialDevice();

    // The path the program opens.
    [[nodiscard]] const std::string& Name() const { return m_name; }
    // Links `link` (a comN name in the program's ports folder) to the line; the link goes
    // when the device does.
    bool LinkAs(const std::string& link);
    // A pseudo-terminal waits until a reader has opened its other end; false on `stop`.
    bool WaitForReader(const std::atomic<bool>& stop) const;
    // Writes all of `bytes`; false on `stop` or when the line is gone.
    bool Write(std::string_view bytes, const std::atomic<bool>& stop) const;

private:
    SerialDevice(int fd, std::string name, bool pty);

    int m_fd;
    std::string m_name;
    bool m_pty;
    std::string m_link;
};

}  // namespace harvel::sim
