/*
 * Appends text to a fixed buffer. The first put that does not fit clears fits for good, and every
 * later put is then a no-op.
 */
#include "server/http/head_writer.h"

#include <cstring>

void put(head_writer& w, const char* text, size_t length)
{
    // Comparing against the room left, capacity minus length, cannot overflow as adding length to
    // w.length could.
    if (!w.fits || length > w.capacity - w.length) {
        w.fits = false;
        return;
    }
    memcpy(w.out + w.length, text, length);
    w.length += length;
}

void put(head_writer& w, const char* text)
{
    put(w, text, strlen(text));
}

bool put_status_line(head_writer& w, const char* data, size_t head_length)
{
    const char* line_feed = static_cast<const char*>(memchr(data, '\n', head_length));
    if (line_feed == nullptr)
        return false;
    size_t length = static_cast<size_t>(line_feed - data);
    if (length > 0 && data[length - 1] == '\r')
        --length;
    put(w, data, length);
    put(w, "\r\n");
    return true;
}
