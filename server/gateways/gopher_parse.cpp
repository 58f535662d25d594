#include "server/gateways/gopher_parse.h"

#include "server/core/html.h"
#include "server/core/socket_io.h"
#include "server/core/url.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

struct icon_mapping {
    const char* types;
    const char* icon_class;
};

constexpr icon_mapping icon_classes[] = {
    {"0h", "text"},
    {"17", "menu"},
    {"2", "index"},
    {"45", "binary"},
    {";", "movie"},
    {"Ig", "image"},
    {"s", "sound"},
};

// The largest escaped selector a link may carry.
constexpr size_t selector_escape_limit = 1948;

const char* find_byte(const char* from, const char* end, char byte)
{
    return static_cast<const char*>(memchr(from, byte, static_cast<size_t>(end - from)));
}

void copy_field(char* out, size_t size, const char* from, const char* to)
{
    snprintf(out, size, "%.*s", static_cast<int>(to - from), from);
}

// A type byte that a link may carry as it is.
bool is_plain_type(char type)
{
    unsigned char c = static_cast<unsigned char>(type);
    return c > ' ' && c < 0x7f && strchr("%?#", c) == nullptr;
}

bool holds_line_break_or_nul(const char* text, size_t length)
{
    return memchr(text, '\r', length) != nullptr || memchr(text, '\n', length) != nullptr
           || memchr(text, 0, length) != nullptr;
}

}  // namespace

const char* gopher_icon_class(char type)
{
    // strchr would find a NUL type at the end of every list.
    if (type != 0)
        for (const icon_mapping& mapping : icon_classes)
            if (strchr(mapping.types, type) != nullptr)
                return mapping.icon_class;
    return "unknown";
}

bool split_menu_line(const char* line, size_t length, gopher_item* item)
{
    memset(item, 0, sizeof *item);
    if (length == 0)
        return false;
    const char* end = line + length;
    item->type = line[0];
    snprintf(item->icon_class, sizeof item->icon_class, "%s", gopher_icon_class(item->type));

    if (item->type == 'i') {
        // Servers put dummy fields on information lines, or none at all.
        const char* text_end = line + 1;
        while (text_end < end && *text_end != '\t' && *text_end != '\r' && *text_end != '\n')
            ++text_end;
        copy_field(item->display, sizeof item->display, line + 1, text_end);
        return true;
    }

    const char* display_end = find_byte(line + 1, end, '\t');
    if (display_end == nullptr)
        return false;
    const char* selector_end = find_byte(display_end + 1, end, '\t');
    if (selector_end == nullptr)
        return false;
    const char* host_end = find_byte(selector_end + 1, end, '\t');
    if (host_end == nullptr)
        return false;
    const char* port_end = host_end + 1;
    while (port_end < end && *port_end != '\t' && *port_end != '\r' && *port_end != '\n')
        ++port_end;
    if (port_end == end)
        return false;

    copy_field(item->display, sizeof item->display, line + 1, display_end);
    copy_field(item->selector, sizeof item->selector, display_end + 1, selector_end);
    snprintf(item->host_port, sizeof item->host_port, "%.*s:%.*s",
             static_cast<int>(host_end - (selector_end + 1)), selector_end + 1,
             static_cast<int>(port_end - (host_end + 1)), host_end + 1);
    return true;
}

menu_line gopher_menu_line(socket_t s, gopher_item* item)
{
    char line[gopher_line_size + 1];
    // The end mark is known by its first byte: whatever follows it is never
    // waited for.
    if (socket_peek(s, line, 1) <= 0)
        return menu_line::failed;
    if (line[0] == '.')
        return menu_line::end;
    // A line that trickles in is given the time of one receive in all.
    unsigned timeout_ms = socket_receive_timeout_ms(s);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t length = receive_cut_line(s, line, sizeof line, gopher_line_limit, timeout_ms > 0 ? &deadline : nullptr);
    if (length == 0)
        return menu_line::failed;
    // Servers mix notes without fields into their menus; a line too long to
    // be a menu line is no entry either.
    if (length > gopher_line_size || !split_menu_line(line, length, item))
        return menu_line::skipped;
    return menu_line::item;
}

size_t format_menu_entry(const gopher_item* item, char* out, size_t size)
{
    if (size == 0)
        return 0;
    out[0] = 0;
    if (item->type == '3' || item->type == '7')
        return 0;

    // Each field is shorter than a line, so even all of it written as
    // entities fits these buffers.
    char display[gopher_line_size * 6];
    escape_html(item->display, display, sizeof display);
    int n;
    if (item->type == 'i') {
        n = snprintf(out, size, "%s\r\n", display);
    } else {
        char host_port[gopher_line_size * 6];
        escape_html(item->host_port, host_port, sizeof host_port);
        // The type goes into the link as it is, so that the gateway reads the
        // same type back; a server may send any byte there, so one that
        // would end the path or start an escape is escaped itself.
        char link[selector_escape_limit];
        int at = is_plain_type(item->type) ? snprintf(link, sizeof link, "%c", item->type)
                                           : snprintf(link, sizeof link, "%%%02x", static_cast<unsigned char>(item->type));
        snprintf(link + at, sizeof link - static_cast<size_t>(at), "%s", item->selector);
        escape_url(link + at, sizeof link - static_cast<size_t>(at));
        char link_html[selector_escape_limit * 2];
        escape_html(link, link_html, sizeof link_html);
        n = snprintf(out, size,
                     "<A HREF=\"gopher://%s/%s\"><IMG ALIGN=absbottom BORDER=0 "
                     "SRC=\"http://localhost/admin/images/%s.gif\"> %s </A>\r\n",
                     host_port, link_html, item->icon_class, display);
    }
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

bool split_gopher_path(char* path, gopher_request* request)
{
    request->type = 0;
    request->selector = "";
    request->query = nullptr;
    if (path[0] == 0 || path[1] == 0) {
        // "/": the root menu.
        return true;
    }

    // A browser puts the query of a search after a "?" of its own, while a
    // "?" of the selector comes escaped, so the split is made before decoding.
    char* mark = path[1] == '7' ? strchr(path + 2, '?') : nullptr;
    if (mark != nullptr) {
        *mark = 0;
        char* query = mark + 1;
        for (char* p = query; *p != 0; ++p)
            if (*p == '+')
                *p = ' ';
        size_t query_length = unescape_url(query);
        size_t selector_length = unescape_url(path + 2);
        request->type = '7';
        request->selector = path + 2;
        request->query = query;
        return !holds_line_break_or_nul(path + 2, selector_length)
               && !holds_line_break_or_nul(query, query_length);
    }

    size_t length = unescape_url(path);
    if (holds_line_break_or_nul(path, length))
        return false;
    if (length < 2)
        return true;
    request->type = path[1];
    request->selector = path + 2;
    if (request->type == '2') {
        const char* query = strchr(path + 2, '?');
        if (query != nullptr)
            request->query = query + 1;
    }
    return true;
}
