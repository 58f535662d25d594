#include "server/http/client_conditions.h"

#include "server/http/freshness.h"
#include "server/http/http_date.h"
#include "server/http/request.h"
#include "server/http/response_head.h"

#include <cstring>

namespace {

// The opaque tag of an entity-tag item, its quotes included; false for
// anything else.
bool tag_of(text_span item, text_span* tag)
{
    if (item.length >= 2 && item.text[0] == 'W' && item.text[1] == '/')
        item = {item.text + 2, item.length - 2};
    if (item.length < 2 || item.text[0] != '"' || item.text[item.length - 1] != '"')
        return false;
    *tag = item;
    return true;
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
            text_span tag;
            if (item.length == 1 && item.text[0] == '*')
                named = true;
            else if (has_etag && tag_of(item, &tag) && tag.length == etag.tag.length
                     && memcmp(tag.text, etag.tag.text, tag.length) == 0)
                named = true;
        }
    }
    return named;
}

}  // namespace

bool client_copy_is_current(const http_request* request, const response_head& stored, int64_t now)
{
    bool none_match = false;
    bool named = none_match_names(request, stored, &none_match);
    if (none_match)
        return named;
    const char* since = find_header(request, "If-Modified-Since");
    int64_t since_time = 0;
    int64_t modified = 0;
    return since != nullptr && parse_http_date(since, strlen(since), now, &since_time)
           && read_last_modified(stored, now, &modified) && modified <= since_time;
}
