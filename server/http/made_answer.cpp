/*
 * Adds a Date field and Connection: close at the end of a head the proxy formats itself. A
 * formatted answer keeps made_fields_length bytes of its buffer back, so the fields always fit
 * after a format that did.
 */
#include "server/http/made_answer.h"

#include "server/core/socket_io.h"
#include "server/http/http_date.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long format_made_answer_v(char* out, size_t size, const char* format, va_list arguments)
{
    // The format gets only size minus the fields' room. A vsnprintf result at or above that room
    // means the text was cut, so the answer is refused.
    if (size <= made_fields_length)
        return -1;
    size_t room = size - made_fields_length;
    int n = vsnprintf(out, room, format, arguments);
    if (n < 0 || static_cast<size_t>(n) >= room)
        return -1;
    // The Date is stamped with the current wall-clock time.
    return add_made_fields(out, static_cast<size_t>(n), size, static_cast<int64_t>(time(nullptr)));
}

}  // namespace

long add_made_fields(char* text, size_t length, size_t size, int64_t now)
{
    if (length > size || size - length < made_fields_length)
        return -1;
    // The blank line: the head's own text never holds CR LF CR LF.
    size_t at = 0;
    while (at + 4 <= length && memcmp(text + at, "\r\n\r\n", 4) != 0)
        ++at;
    if (at + 4 > length)
        return -1;
    // Points past the last field's CR LF, so the new fields go in before the blank line's CR LF.
    at += 2;
    char date[32];
    format_http_date(now, date, sizeof date);
    char fields[made_fields_length + 1];
    int n = snprintf(fields, sizeof fields, "Date: %s\r\nConnection: close\r\n", date);
    if (n != static_cast<int>(made_fields_length))
        return -1;
    // The rest of the text, the blank line and anything after it, moves up by the fields' length
    // before the fields are copied into the gap.
    memmove(text + at + made_fields_length, text + at, length - at);
    memcpy(text + at, fields, made_fields_length);
    return static_cast<long>(length + made_fields_length);
}

long format_made_answer(char* out, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    long n = format_made_answer_v(out, size, format, arguments);
    va_end(arguments);
    return n;
}

bool send_made_answer(socket_t s, const char* format, ...)
{
    // The same room for the page as send_long_text gives it.
    char text[long_text_size + made_fields_length];
    va_list arguments;
    va_start(arguments, format);
    long n = format_made_answer_v(text, sizeof text, format, arguments);
    va_end(arguments);
    return n >= 0 && socket_send(s, text, static_cast<size_t>(n));
}
