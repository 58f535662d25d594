/*
 * Reads an origin's answer head where it lies: find_response_head_end is called as bytes arrive,
 * passing the earlier length as searched, and the offset it returns is the length handed to
 * parse_response_head. That fills a table of name and value spans into the same bytes, which
 * find_field then searches; no byte is copied or changed.
 */
#include "server/http/response_head.h"

#include <cstring>

namespace {

bool white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/x.y" at the start of the status line.
void read_version(const char* line, size_t length, response_head* head)
{
    head->version_major = 0;
    head->version_minor = 0;
    // Only one digit is read on each side of the dot: "HTTP/1.1" gives 1.1, while "HTTP/2 200" or
    // "HTTP/10.0" leaves 0.0.
    if (length >= 8 && memcmp(line, "HTTP/", 5) == 0 && digit(line[5]) && line[6] == '.' && digit(line[7])) {
        head->version_major = line[5] - '0';
        head->version_minor = line[7] - '0';
    }
}

}  // namespace

int read_status_code(const char* line, size_t length)
{
    const char* end = line + length;
    const char* p = static_cast<const char*>(memchr(line, ' ', length));
    if (p == nullptr)
        return -1;
    while (p < end && white(*p))
        ++p;
    if (p == end)
        return -1;
    int code = 0;
    // At most nine digits are taken, so the code stays below 10^9 and fits an int; "HTTP/1.1 404
    // Not Found" gives 404, "HTTP/1.1 OK" gives 0.
    for (int digits = 0; digits < 9 && p < end && digit(*p); ++digits, ++p)
        code = code * 10 + (*p - '0');
    return code;
}

size_t find_response_head_end(const char* data, size_t length, size_t searched)
{
    // The empty line may have begun in the bytes searched before.
    size_t i = searched >= 2 ? searched - 2 : 0;
    // Starting two bytes back finds an empty line whose LF, or LF and CR, ended the earlier call's
    // bytes. Each LF is tried as a line end followed by LF or CR LF: "HTTP/1.0 200 OK\r\n\r\n"
    // returns 19 from the LF at 16.
    for (; i < length; ++i) {
        if (data[i] != '\n')
            continue;
        if (i + 1 < length && data[i + 1] == '\n')
            return i + 2;
        if (i + 2 < length && data[i + 1] == '\r' && data[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

void parse_response_head(const char* data, size_t length, response_head* head)
{
    head->length = length;
    head->unreadable = false;
    head->field_count = 0;
    const char* end = data + length;
    const char* line_feed = static_cast<const char*>(memchr(data, '\n', length));
    if (line_feed == nullptr) {
        head->status_code = 0;
        head->version_major = head->version_minor = 0;
        head->unreadable = true;
        return;
    }
    // status_length keeps the LF; a -1 from a line without a blank is stored as 0.
    size_t status_length = static_cast<size_t>(line_feed - data) + 1;
    head->status_code = read_status_code(data, status_length);
    if (head->status_code < 0)
        head->status_code = 0;
    read_version(data, status_length, head);

    for (const char* line = line_feed + 1; line < end;) {
        const char* next = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (next == nullptr)
            next = end;
        size_t line_length = static_cast<size_t>(next - line);
        if (line_length > 0 && line[line_length - 1] == '\r')
            --line_length;
        if (line_length == 0)
            break;  // the empty line that ends the head
        const char* colon = static_cast<const char*>(memchr(line, ':', line_length));
        // A line folded onto the one before it would hide what it adds.
        if (colon == nullptr || colon == line || line[0] == ' ' || line[0] == '\t'
            || head->field_count == response_field_limit) {
            // A bad line does not stop the loop: later fields are still recorded, and once the
            // table is full each further field only sets unreadable.
            head->unreadable = true;
        } else {
            response_field& field = head->fields[head->field_count++];
            field.name = {line, static_cast<size_t>(colon - line)};
            field.value = trimmed({colon + 1, line_length - static_cast<size_t>(colon + 1 - line)});
        }
        line = next + 1;
    }
}

int find_field(const response_head& head, const char* name, int from)
{
    // A negative from counts as 0, so callers may pass i + 1 after each match.
    for (int i = from < 0 ? 0 : from; i < head.field_count; ++i)
        if (field_name_is(head.fields[i].name, name))
            return i;
    return -1;
}
