#include "server/http/response_rewrite.h"

#include "server/http/field_values.h"
#include "server/http/head_writer.h"
#include "server/http/http_date.h"
#include "server/http/response_head.h"
#include "server/http/variant.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr const char* hop_fields[] = {"Connection", "Proxy-Connection", "Keep-Alive", "TE", "Upgrade"};

// Never dropped because Connection names them: they frame the body.
constexpr const char* framing_fields[] = {"Content-Length", "Transfer-Encoding"};

bool named_by_connection(const response_head& head, text_span name)
{
    for (int i = find_field(head, "Connection"); i >= 0; i = find_field(head, "Connection", i + 1)) {
        text_span rest = head.fields[i].value;
        text_span token;
        while (next_list_item(rest, &token))
            if (token.length == name.length && strncasecmp(token.text, name.text, name.length) == 0)
                return true;
    }
    return false;
}

}  // namespace

size_t rewrite_response_head(const char* data, const response_head& head, int64_t now, char* out, size_t capacity)
{
    if (head.unreadable || head.version_major != 1 || head.status_code < 200)
        return 0;
    head_writer w{out, capacity, 0, true};
    if (!put_status_line(w, data, head.length))
        return 0;
    bool has_coding = find_field(head, "Transfer-Encoding") >= 0;
    // A Date that Connection names is dropped like any other field: one of
    // ours then takes its place.
    bool dated = false;
    for (int i = 0; i < head.field_count; ++i) {
        text_span name = trimmed(head.fields[i].name);
        if (field_name_is_one_of(name, hop_fields, std::size(hop_fields)))
            continue;
        // The key of a stored variant is the cache's own: no origin sets it.
        if (span_equals_no_case(name, variant_field))
            continue;
        bool framing = field_name_is_one_of(name, framing_fields, std::size(framing_fields));
        if (!framing && named_by_connection(head, name))
            continue;
        if (has_coding && span_equals_no_case(name, "Content-Length"))
            continue;
        dated = dated || span_equals_no_case(name, "Date");
        put(w, name.text, name.length);
        put(w, ": ");
        put(w, head.fields[i].value.text, head.fields[i].value.length);
        put(w, "\r\n");
    }
    char line[96];
    if (!dated) {
        char date[40];
        format_http_date(now, date, sizeof date);
        snprintf(line, sizeof line, "Date: %s\r\n", date);
        put(w, line);
    }
    snprintf(line, sizeof line, "Via: 1.%d brimlode\r\nConnection: close\r\n\r\n", head.version_minor == 0 ? 0 : 1);
    put(w, line);
    return w.fits ? w.length : 0;
}

size_t rewrite_growth_limit(const response_head& head)
{
    // The status line, the fields and the empty line grow by two bytes at
    // most each; Date, Via and Connection take under 80.
    return 2 * (static_cast<size_t>(head.field_count) + 2) + 128;
}
