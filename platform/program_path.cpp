/*
 * Answers the executable's path from /proc/self/exe, or the path that tests set when one is set.
 */
#include "platform/program_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
std::string test_path;
}

size_t executable_path(char* buffer, size_t size)
{
    if (size == 0)
        return 0;
    if (!test_path.empty()) {
        int n = snprintf(buffer, size, "%s", test_path.c_str());
        return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
    }
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    // readlink writes no terminator; a result that fills the buffer may be cut, so it is refused,
    // and room stays for the zero.
    if (n <= 0 || static_cast<size_t>(n) >= size)  // readlink cuts silently
        return 0;
    buffer[n] = 0;
    return static_cast<size_t>(n);
}

void set_executable_path_for_tests(const char* path)
{
    test_path = path != nullptr ? path : "";
}
