// URL escaping and unescaping, and the Base64 of Basic credentials, on any
// bytes.
//
// Input: one byte that sizes the buffer of the escape, one that sizes the
// output of the Base64 decoder (its top bits put blanks before the text),
// then the text: up to its first zero byte for the URL routines, whole for
// the Base64 round trip.
#include "server/core/url.h"

#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Texts live in heap buffers of their exact size, so that a read past the
// terminator is caught.
std::vector<char> exact_copy(const std::string& text)
{
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

// Escaped in a buffer of size bytes: terminated inside it, every "%" the
// start of a whole escape, none of " ?+&" left, and unescaping gives the
// text back: whole when its escape fitted, else a shorter prefix.
void check_escape(const std::string& text, size_t size)
{
    std::vector<char> buffer(size, '\0');
    size_t kept = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer.data(), text.data(), kept);
    escape_url(buffer.data(), size);

    size_t length = strnlen(buffer.data(), size);
    FUZZ_CHECK(length < size);
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] == '%')
            FUZZ_CHECK(i + 2 < length && is_lower_hex(buffer[i + 1]) && is_lower_hex(buffer[i + 2]));
        else
            FUZZ_CHECK(strchr(" ?+&", buffer[i]) == nullptr);
    }

    size_t needed = 0;
    for (size_t i = 0; i < kept; ++i)
        needed += strchr("% ?+&", text[i]) != nullptr ? 3 : 1;
    std::vector<char> decoded = exact_copy(std::string(buffer.data(), length));
    size_t decoded_length = unescape_url(decoded.data());
    FUZZ_CHECK(decoded[decoded_length] == '\0');
    std::string back(decoded.data(), decoded_length);
    if (needed < size)
        FUZZ_CHECK(back == text.substr(0, kept));
    else
        FUZZ_CHECK(back.size() < kept && text.compare(0, back.size(), back) == 0);
}

// Unescaping never lengthens a text and keeps one without "%" as it is.
void check_unescape(const std::string& text)
{
    std::vector<char> buffer = exact_copy(text);
    size_t length = unescape_url(buffer.data());
    FUZZ_CHECK(length <= text.size());
    FUZZ_CHECK(buffer[length] == '\0');
    if (text.find('%') == std::string::npos)
        FUZZ_CHECK(std::string(buffer.data(), length) == text);
}

std::string encode_base64(const uint8_t* bytes, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < size)
            bits |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < size)
            bits |= bytes[i + 2];
        text += alphabet[bits >> 18 & 63];
        text += alphabet[bits >> 12 & 63];
        text += i + 1 < size ? alphabet[bits >> 6 & 63] : '=';
        text += i + 2 < size ? alphabet[bits & 63] : '=';
    }
    return text;
}

// Any text decodes within the room and terminated. The encoding of any
// bytes decodes to them: all of them when they fit the room, else a prefix.
void check_base64(const std::string& text, const uint8_t* bytes, size_t size, size_t room, const char* blanks)
{
    std::vector<char> source = exact_copy(text);
    std::vector<char> out(room);
    size_t length = decode_base64(source.data(), out.data(), room);
    FUZZ_CHECK(length < room && out[length] == '\0');

    std::vector<char> encoded = exact_copy(blanks + encode_base64(bytes, size));
    length = decode_base64(encoded.data(), out.data(), room);
    FUZZ_CHECK(length < room && out[length] == '\0');
    if (size < room)
        FUZZ_CHECK(length == size);
    FUZZ_CHECK(length <= size && memcmp(out.data(), bytes, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t escape_size = static_cast<size_t>(data[0]) * 4 + 1;
    size_t room = (data[1] & 63u) + 1;
    static const char* const blank_runs[] = {"", " ", "\t", " \t "};
    const char* blanks = blank_runs[data[1] >> 6];
    const uint8_t* bytes = data + 2;
    size_t length = size - 2;

    std::string text(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
    check_escape(text, escape_size);
    check_unescape(text);
    check_base64(text, bytes, length, room, blanks);
    return 0;
}
