// Comparisons for protocol keywords and path prefixes. A null text is a
// request head field that was never found; it matches nothing.
#include "server/core/text.h"

#include <cctype>
#include <cstring>

bool equals_no_case(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    for (;; a++, b++) {
        // toupper() is only defined on the values of unsigned char.
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

bool starts_with(const char* text, const char* prefix, int n)
{
    if (text == nullptr || prefix == nullptr)
        return false;
    if (n <= 0)
        return true;
    return std::strncmp(text, prefix, static_cast<size_t>(n)) == 0;
}

int index_of_char(const char* text, char c)
{
    if (text == nullptr)
        return -1;
    for (int i = 0; text[i] != '\0'; i++) {
        if (text[i] == c)
            return i;
    }
    return -1;
}
