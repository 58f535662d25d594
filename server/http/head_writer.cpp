#include "server/http/head_writer.h"

#include <cstring>

void put(head_writer& w, const char* text, size_t length)
{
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
