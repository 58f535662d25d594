/*
 * Writes and reads little-endian integers, NUL-terminated texts and byte-inverted passwords at
 * given offsets of a byte vector. No call grows the vector, so the caller sizes it first, for
 * example with record_size and the list record sizes.
 */
#include "tests/support/config_bytes.h"

#include <cstring>

void put16(bytes& b, size_t offset, uint16_t value)
{
    b[offset] = static_cast<unsigned char>(value);
    b[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void put32(bytes& b, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint16_t get16(const bytes& b, size_t offset)
{
    return static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
}

uint32_t get32(const bytes& b, size_t offset)
{
    // The top byte is widened to uint32_t before its shift, so a byte of 0x80 or above lands in
    // bit 31 without passing through signed int.
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}

void put_text(bytes& b, size_t offset, const std::string& text)
{
    std::memcpy(&b[offset], text.c_str(), text.size() + 1);
}

std::string get_text(const bytes& b, size_t offset)
{
    return std::string(reinterpret_cast<const char*>(&b[offset]));
}

void put_inverted(bytes& b, size_t offset, const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        b[offset + i] = static_cast<unsigned char>(~static_cast<unsigned char>(text[i]));
    b[offset + text.size()] = 0;
}

std::string get_inverted(const bytes& b, size_t offset)
{
    std::string text;
    for (size_t i = offset; b[i] != 0; ++i)
        text += static_cast<char>(~b[i]);
    return text;
}
