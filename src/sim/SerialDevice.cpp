/*
 * Opens the device end of a serial line and writes to it without blocking. NewPty makes a raw
 * pseudo-terminal and keeps only its master; OpenPath opens a given device in raw mode at a chosen
 * speed. Both set O_NONBLOCK, so Write and WaitForReader loop in short polls and check the
 * caller's stop flag between them. The destructor removes any link made by LinkAs and closes the
 * descriptor; a moved-from object owns neither.
 */
#include "sim/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace harvel::sim {
namespace {

// Maps a baud number to its termios constant. Any rate not listed falls back to 9600.
speed_t SpeedOf(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

}  // namespace

SerialDevice::SerialDevice(int fd, std::string name, bool pty)
    : m_fd(fd), m_name(std::move(name)), m_pty(pty) {}

SerialDevice::SerialDevice(SerialDevice&& other) noexcept
    : m_fd(other.m_fd),
      m_name(std::move(other.m_name)),
      m_pty(other.m_pty),
      m_link(std::move(other.m_link)) {
    // Leaves the moved-from object with nothing to close and no link to remove in its destructor.
    other.m_fd = -1;
    other.m_link.clear();
}

SerialDevice::~SerialDevice() {
    if (!m_link.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_link, ignored);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

SerialDevice SerialDevice::NewPty() {
    int master = -1;
    int slave = -1;
    // openpty writes the slave's path here. It becomes Name(), the path the program opens.
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    }
    termios tio{};
    // Raw mode is set on the slave, the side the program reads, so bytes pass untranslated.
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Without our own slave descriptor a reader's close is a hang-up we can see.
    ::close(slave);
    // With a non-blocking master, a write that cannot go through returns at once, and Write then
    // polls.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return SerialDevice(master, name, true);
}

SerialDevice SerialDevice::OpenPath(const std::string& path, int baud) {
    // O_NOCTTY keeps the device from becoming this process's controlling terminal. O_NONBLOCK
    // keeps open from waiting on the line.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    termios tio{};
    // A path that is not a terminal fails tcgetattr and is used without settings.
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, SpeedOf(baud));
        cfsetospeed(&tio, SpeedOf(baud));
        tcsetattr(fd, TCSANOW, &tio);
    }
    return SerialDevice(fd, path, false);
}

bool SerialDevice::LinkAs(const std::string& link) {
    std::error_code error;
    // Each call with an error_code clears it on success, so only create_symlink's outcome is
    // checked below.
    std::filesystem::create_directories(std::filesystem::path(link).parent_path(), error);
    // Removes an existing file or link of that name, so the new link can take its place.
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(m_name, link, error);
    if (error) {
        return false;
    }
    m_link = link;
    return true;
}

bool SerialDevice::WaitForReader(const std::atomic<bool>& stop) const {
    // A real device returns true at once. For a pty with no reader, the master reports POLLHUP, so
    // poll returns at once and the 50 ms pause paces the loop.
    while (m_pty && !stop) {
        pollfd watch{m_fd, POLLOUT, 0};
        if (::poll(&watch, 1, 100) > 0 && (watch.revents & POLLHUP) == 0) {
            return true;
        }
        ::usleep(50000);
    }
    // True for a device; false when stop was set.
    return !stop;
}

bool SerialDevice::Write(std::string_view bytes, const std::atomic<bool>& stop) const {
    while (!bytes.empty() && !stop) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // No reader (the program closed the line): a hang-up reports at once, so wait
            // for it to come back instead of spinning.
            pollfd watch{m_fd, POLLOUT, 0};
            // With no room, poll waits up to 100 ms. On a hang-up it returns at once, so the pause
            // keeps the retry from spinning.
            if (::poll(&watch, 1, 100) > 0 && (watch.revents & POLLHUP) != 0) {
                ::usleep(50000);
            }
        }
    }
    // False when stop cut the write short.
    return bytes.empty();
}

}  // namespace harvel::sim
