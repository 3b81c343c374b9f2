#include "tools/HugePageMalloc.h"

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

namespace harvel {

void RunWithHugePageMalloc(char** argv) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && std::strstr(tunables, "glibc.malloc.hugetlb") != nullptr) {
        return;  // set already, by us or by the user
    }
    const std::string value = tunables == nullptr || *tunables == '\0'
                                  ? std::string("glibc.malloc.hugetlb=1")
                                  : std::string(tunables) + ":glibc.malloc.hugetlb=1";
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) {
        return;
    }
    // By the program's own path, not /proc/self/exe: the new run's name ("harvel", what
    // pgrep, killall, ps -C and top look for) comes from the file it is started from.
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        ::execv(path, argv);
    }
    ::execv("/proc/self/exe", argv);
    // No new run: this one goes on as it is, with the setting passed to its children.
}

}  // namespace harvel
