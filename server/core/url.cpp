// URL escaping for file and directory names put into links, unescaping of
// request paths, and Base64 for Basic credentials. All three take text from
// the wire or from remote listings, so none of them may trust a terminator
// to come where the encoding says it should.
#include "server/core/url.h"

#include <cstdio>
#include <cstring>
#include <vector>

static int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

unsigned char hex_pair_value(char high, char low)
{
    int h = hex_digit_value(high);
    int l = hex_digit_value(low);
    if (h < 0 || l < 0)
        return 0;
    return static_cast<unsigned char>(h * 16 + l);
}

size_t unescape_url(char* text)
{
    if (text == nullptr)
        return 0;
    size_t out = 0;
    for (size_t in = 0; text[in] != '\0'; out++) {
        // text[in + 2] is only read once text[in + 1] is known not to end
        // the text.
        if (text[in] == '%' && hex_digit_value(text[in + 1]) >= 0 && hex_digit_value(text[in + 2]) >= 0) {
            text[out] = static_cast<char>(hex_pair_value(text[in + 1], text[in + 2]));
            in += 3;
        } else {
            text[out] = text[in];
            in++;
        }
    }
    text[out] = '\0';
    return out;
}

void escape_url(char* text, size_t size)
{
    if (text == nullptr || size == 0)
        return;
    // The output grows ahead of the input, so it is written from a copy.
    std::vector<char> copy(size);
    int limit = size - 1 > 0x7fffffff ? 0x7fffffff : static_cast<int>(size - 1);
    std::snprintf(copy.data(), size, "%.*s", limit, text);

    size_t out = 0;
    for (const char* in = copy.data(); *in != '\0'; in++) {
        if (std::strchr("% ?+&", *in) != nullptr) {
            // Never leave half an escape: the link would decode to garbage.
            if (out + 3 >= size)
                break;
            std::snprintf(text + out, size - out, "%%%2x", static_cast<unsigned char>(*in));
            out += 3;
        } else {
            if (out + 1 >= size)
                break;
            text[out++] = *in;
        }
    }
    text[out] = '\0';
}

static int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

size_t decode_base64(const char* text, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return 0;
    if (text == nullptr) {
        out[0] = '\0';
        return 0;
    }
    while (*text == ' ' || *text == '\t')
        text++;

    size_t count = 0;
    while (base64_value(text[count]) >= 0)
        count++;

    // Four characters give three bytes; a last group of two or three gives
    // one or two, and a single character no whole byte. Only whole bytes are
    // written, as many as fit with the terminator.
    size_t decodable = count / 4 * 3 + (count % 4 == 3 ? 2 : count % 4 == 2 ? 1 : 0);
    size_t length = decodable < size - 1 ? decodable : size - 1;
    size_t used = count;

    size_t written = 0;
    for (size_t group = 0; group < used; group += 4) {
        // Characters past the used count are zero bits, never read: they may
        // lie past the terminator.
        unsigned bits = 0;
        for (size_t i = 0; i < 4; i++) {
            bits <<= 6;
            if (group + i < used)
                bits |= static_cast<unsigned>(base64_value(text[group + i]));
        }
        const unsigned char bytes[3] = {
            static_cast<unsigned char>(bits >> 16),
            static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits),
        };
        for (size_t i = 0; i < 3 && written < length && written < size - 1; i++)
            out[written++] = static_cast<char>(bytes[i]);
    }
    out[written] = '\0';
    return written;
}
