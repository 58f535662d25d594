// Checks of the fuzz targets. A property that fails ends the run the way a
// crash does, so that libFuzzer keeps the input and shows the stack.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_property_failed(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : fuzz_property_failed(__FILE__, __LINE__, #condition))
