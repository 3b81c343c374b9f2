// harvel-xlsread [--memory-mb=N] [--cpu-seconds=N] FILE: reads an Excel workbook and writes
// its content to standard output for the program, which runs it apart so that a damaged
// or hostile file cannot harm the program.
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "workbook/XlsAnswer.h"
#include "workbook/XlsFile.h"

#if defined(__SANITIZE_ADDRESS__)
#define HARVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARVEL_ASAN 1
#endif
#endif

namespace {

// Only standard input, output and error stay open: nothing the program had open leaks in.
void CloseOtherDescriptors() {
    if (::close_range(3, ~0U, 0) == 0) {
        return;
    }
    const long last = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < last; ++fd) {
        ::close(fd);
    }
}

void Limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

bool Option(const char* arg, const char* name, long& value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) {
        return false;
    }
    value = std::strtol(arg + length, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CloseOtherDescriptors();
    // The container library's warnings about a damaged file are no answer: standard error
    // carries only the reader's own word on why a file cannot be read.
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    long memoryMb = 1024;
    long cpuSeconds = 60;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!Option(argv[i], "--memory-mb=", memoryMb) &&
            !Option(argv[i], "--cpu-seconds=", cpuSeconds)) {
            path = path == nullptr ? argv[i] : nullptr;
        }
    }
    if (path == nullptr || memoryMb <= 0 || cpuSeconds <= 0) {
        std::fprintf(stderr, "usage: harvel-xlsread [--memory-mb=N] [--cpu-seconds=N] FILE\n");
        return 2;
    }
#ifndef HARVEL_ASAN
    // AddressSanitizer reserves terabytes of address space for itself.
    Limit(RLIMIT_AS, static_cast<rlim_t>(memoryMb) << 20);
#endif
    Limit(RLIMIT_CPU, static_cast<rlim_t>(cpuSeconds));
    try {
        bool written = true;
        // In pipe-sized pieces as it is read: the program builds the table while the rest
        // is read, and the table is never whole here.
        harvel::AnswerWriter answer([&written](const char* at, std::size_t left) {
            while (written && left > 0) {
                const ssize_t done = ::write(STDOUT_FILENO, at, left);
                if (done < 0 && errno == EINTR) {
                    continue;
                }
                written = done > 0;
                at += written ? done : 0;
                left -= written ? static_cast<std::size_t>(done) : 0;
            }
        });
        answer.End(harvel::ReadXlsInto(QFile::decodeName(path), answer));
        if (!written) {
            return 1;
        }
        // A million cells need no freeing on the way out.
        std::_Exit(0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s is too large to read (it needs more than %ld MB)\n", path,
                     memoryMb);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
