/*
 * Builds repeatable byte strings from a seed and encodes text in base64 with "=" padding.
 */
#include "tests/support/test_bytes.h"

std::string binary_bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, 0);
    uint32_t state = seed;
    for (size_t i = 0; i < size; ++i) {
        // A linear congruential step modulo 2^32; only bits 16 to 23 are kept below, because the
        // low bits of such a step repeat over short cycles.
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string base64(const std::string& text)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes gives four characters; for "ab" the group is 0x616200, which gives
    // "YWI" and one "=" because the third byte is missing.
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t group = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            group |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size())
            group |= static_cast<unsigned char>(text[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < text.size() ? alphabet[group & 63] : '=';
    }
    return out;
}
