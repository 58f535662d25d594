// Bytes and texts that several tests build the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes of every value, in an order that repeats only after many kilobytes;
// the same seed gives the same bytes.
std::string binary_bytes(size_t size, uint32_t seed = 12345);
// Standard base64 with padding, as in a Basic authorization header.
std::string base64(const std::string& text);
