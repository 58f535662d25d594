/*
 * Copies untrusted text into a caller's buffer with the four HTML-special characters replaced by
 * entities, in one pass that stops when the buffer is full.
 */
#include "server/core/html.h"

#include <cstring>

size_t escape_html(const char* text, char* out, size_t size)
{
    if (size == 0)
        return 0;
    size_t length = 0;
    for (; *text != 0; ++text) {
        const char* entity;
        switch (*text) {
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '&': entity = "&amp;"; break;
        case '"': entity = "&quot;"; break;
        default: entity = nullptr; break;
        }
        size_t n = entity != nullptr ? strlen(entity) : 1;
        // The >= keeps a byte for the terminator: with size 5, "&lt;" fits at length 0 (0+4<5) but
        // not at length 1.
        if (length + n >= size)
            break;
        if (entity != nullptr)
            memcpy(out + length, entity, n);
        else
            out[length] = *text;
        length += n;
    }
    out[length] = 0;
    return length;
}
