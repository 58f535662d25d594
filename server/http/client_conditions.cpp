/*
 * Decides, for a request answered from the cache, whether the client's own copy matches the stored
 * answer, and which single byte range of the stored body to send. Request fields are read through
 * field_name_is, and the stored head through the readers of freshness.h. A Range or If-Range that
 * appears more than once leaves the whole answer to be sent.
 */
#include "server/http/client_conditions.h"

#include "server/http/freshness.h"
#include "server/http/http_date.h"
#include "server/http/request.h"
#include "server/http/response_head.h"

#include <strings.h>

#include <cstring>

namespace {

bool same_opaque_tag(const entity_tag& a, const entity_tag& b)
{
    // Compares the tag spans byte for byte, quotes included, and ignores both weak flags, so W/"a"
    // and "a" match.
    return a.tag.length == b.tag.length && memcmp(a.tag.text, b.tag.text, a.tag.length) == 0;
}

// Whether any If-None-Match field names the stored tag; fields says whether
// there was one at all.
bool none_match_names(const http_request* request, const response_head& stored, bool* fields)
{
    entity_tag etag{};
    bool has_etag = read_etag(stored, &etag);
    bool named = false;
    *fields = false;
    for (int i = 0; i < request->header_count; ++i) {
        if (!field_name_is(request->headers[i].name, "If-None-Match"))
            continue;
        *fields = true;
        text_span rest = span_of(request->headers[i].value);
        text_span item;
        while (next_list_item(rest, &item)) {
            // Compared weakly: the opaque tags alone.
            entity_tag tag{};
            // "*" matches even when the stored answer has no readable ETag; with a missing or
            // malformed stored ETag, "*" is the only item that can match.
            if (item.length == 1 && item.text[0] == '*')
                named = true;
            else if (has_etag && parse_entity_tag(item, &tag) && same_opaque_tag(tag, etag))
                named = true;
        }
    }
    return named;
}

// The only field of a name in the request; nullptr when there are none or
// several.
const char* single_header(const http_request* request, const char* name)
{
    const char* found = nullptr;
    for (int i = 0; i < request->header_count; ++i) {
        if (!field_name_is(request->headers[i].name, name))
            continue;
        if (found != nullptr)
            return nullptr;
        found = request->headers[i].value;
    }
    return found;
}

// Digits only, below 2^62; false for anything else.
bool read_position(text_span text, uint64_t* value)
{
    int64_t read = 0;
    // parse_decimal reads anything at or above the limit as the limit itself, so a result of
    // exactly 2^62 may stand for a larger number and is refused.
    if (!parse_decimal(text, int64_t{1} << 62, &read) || read == int64_t{1} << 62)
        return false;
    *value = static_cast<uint64_t>(read);
    return true;
}

// If-Range names the stored answer: its strong ETag, or its Last-Modified
// to the second.
bool if_range_holds(const char* value, const response_head& stored, int64_t now)
{
    text_span condition = trimmed(span_of(value));
    if (condition.length > 0 && (condition.text[0] == '"' || condition.text[0] == 'W')) {
        // Compared strongly: neither tag weak, the same opaque tag.
        entity_tag wanted{};
        entity_tag etag{};
        return parse_entity_tag(condition, &wanted) && !wanted.weak && read_etag(stored, &etag) && !etag.weak
               && same_opaque_tag(wanted, etag);
    }
    int64_t date = 0;
    int64_t modified = 0;
    return parse_http_date(condition.text, condition.length, now, &date) && read_last_modified(stored, now, &modified)
           && date == modified;
}

}  // namespace

bool client_copy_is_current(const http_request* request, const response_head& stored, int64_t now)
{
    bool none_match = false;
    bool named = none_match_names(request, stored, &none_match);
    // An If-None-Match field decides alone, even one with no items, which gives false;
    // If-Modified-Since is then not looked at.
    if (none_match)
        return named;
    const char* since = find_header(request, "If-Modified-Since");
    int64_t since_time = 0;
    int64_t modified = 0;
    // Current when the stored Last-Modified is no later than the client's date: stored 1000 with
    // If-Modified-Since 1000 gives true, with 999 false; an unreadable date on either side gives
    // false.
    return since != nullptr && parse_http_date(since, strlen(since), now, &since_time)
           && read_last_modified(stored, now, &modified) && modified <= since_time;
}

bool client_range(const http_request* request, const response_head& stored, uint64_t body_size, int64_t now,
                  byte_range* range)
{
    const char* value = single_header(request, "Range");
    if (value == nullptr || stored.status_code != 200 || find_field(stored, "Transfer-Encoding") >= 0)
        return false;
    // The stored body must be exactly what its length says.
    int length_field = find_field(stored, "Content-Length");
    uint64_t length = 0;
    // Needs exactly one Content-Length, plain digits below 2^62, nonzero and equal to body_size: a
    // 500-byte stored body needs the field to read 500.
    if (length_field < 0 || find_field(stored, "Content-Length", length_field + 1) >= 0
        || !read_position(stored.fields[length_field].value, &length) || length != body_size || length == 0)
        return false;
    const char* if_range = single_header(request, "If-Range");
    if (find_header(request, "If-Range") != nullptr && (if_range == nullptr || !if_range_holds(if_range, stored, now)))
        return false;

    text_span wanted = trimmed(span_of(value));
    if (wanted.length < 6 || strncasecmp(wanted.text, "bytes=", 6) != 0)
        return false;
    wanted = trimmed({wanted.text + 6, wanted.length - 6});
    // The first dash splits the spec, so "5-10-20" leaves "10-20" as the last part and
    // read_position refuses it; any comma means a list of ranges, which is refused.
    const char* dash = static_cast<const char*>(memchr(wanted.text, '-', wanted.length));
    if (dash == nullptr || memchr(wanted.text, ',', wanted.length) != nullptr)
        return false;
    text_span first_text = {wanted.text, static_cast<size_t>(dash - wanted.text)};
    text_span last_text = {dash + 1, wanted.length - first_text.length - 1};
    uint64_t first = 0;
    uint64_t last = 0;
    if (first_text.length == 0) {
        // The last bytes of the body.
        uint64_t suffix = 0;
        if (!read_position(last_text, &suffix) || suffix == 0)
            return false;
        // A suffix longer than the body covers all of it: with length 500, "-200" gives bytes 300
        // to 499, and "-800" gives 0 to 499.
        first = suffix >= length ? 0 : length - suffix;
        last = length - 1;
    } else {
        if (!read_position(first_text, &first) || first >= length)
            return false;
        if (last_text.length == 0)
            last = length - 1;
        else if (!read_position(last_text, &last) || last < first)
            return false;
        // A missing or too-large last byte is cut to the body's end: with length 500, "100-" and
        // "100-900" both give first 100 and count 400.
        if (last >= length)
            last = length - 1;
    }
    *range = {first, last - first + 1};
    return true;
}
