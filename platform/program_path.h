// Where the running program lies.
#pragma once

#include <cstddef>

// Writes the full path of the running executable (from /proc/self/exe) into
// buffer; answers its length, or 0 when the path cannot be had or does not fit.
size_t executable_path(char* buffer, size_t size);

// Tests that run the server inside their own process give it a program
// directory of their own; nullptr goes back to /proc/self/exe.
void set_executable_path_for_tests(const char* path);
