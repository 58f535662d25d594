#include "server/http/cache_rules.h"

#include "config/config.h"
#include "server/cache/object_store.h"
#include "server/core/text.h"
#include "server/http/body_framing.h"
#include "server/http/request.h"
#include "server/http/response_head.h"
#include "server/http/variant.h"

#include <cstring>

namespace {

// Answer fields whose presence alone keeps an answer out of a shared cache.
constexpr const char* personal_fields[] = {"Set-Cookie", "Set-Cookie2"};

// Whether a list field of the request or the answer names the token.
bool list_names(text_span value, const char* token)
{
    text_span item;
    while (next_list_item(value, &item))
        if (span_equals_no_case(item, token))
            return true;
    return false;
}

}  // namespace

bool is_cacheable(http_request* request)
{
    const config_record& config = get_config();
    if (config.cache_enabled == 0 || starts_with(request->path, "/manager", 8) || request->url_user != nullptr
        || strlen(request->host) >= 64 || strlen(request->path) >= 300 || strlen(request->scheme) >= 8
        || !equals_no_case(request->method, "GET"))
        return false;
    for (int i = 0; i < request->header_count; ++i) {
        const header_pair& h = request->headers[i];
        if (field_name_is(h.name, "Authorization"))
            return false;
        if (field_name_is(h.name, "Cache-Control")) {
            text_span rest = span_of(h.value);
            cache_directive d;
            while (next_directive(rest, &d))
                if (span_equals_no_case(trimmed(d.name), "no-store"))
                    return false;
        }
    }
    return ttl_days_for_url(request->scheme, request->host, request->path, request->work_buffer,
                            sizeof request->work_buffer) != 0;
}

answer_decision answer_storable(const response_head& head, const body_framing& framing, int64_t request_time,
                                int64_t response_time)
{
    const answer_decision refused = {false, 0};
    if (head.status_code != 200 || head.unreadable || framing.ambiguous)
        return refused;
    for (const char* name : personal_fields)
        if (find_field(head, name) >= 0)
            return refused;
    cache_control control = read_cache_control(head);
    if (control.no_store || control.is_private)
        return refused;
    // no-cache asks for a revalidation before every use: worth keeping only
    // with something to revalidate by.
    if (control.no_cache && !has_validator(head, response_time))
        return refused;
    for (int i = find_field(head, "Pragma"); i >= 0; i = find_field(head, "Pragma", i + 1))
        if (list_names(head.fields[i].value, "no-cache"))
            return refused;
    // A variant is kept with the key of the request that selected it
    // (variant.h); one that any request might select, with none.
    if (varies_by_anything(head))
        return refused;
    // An unreadable Age makes even an answer without freshness stale.
    int64_t age = current_age(head, request_time, response_time, response_time);
    if (age < 0)
        return refused;
    freshness_lifetime lifetime = lifetime_of(head, control, response_time);
    if (lifetime.source == lifetime_source::none || control.no_cache)
        return {true, no_answer_expiry};
    if (!is_fresh(lifetime.seconds, age))
        return refused;
    // A copy that can be revalidated is kept by the rule of its URL alone:
    // once stale, its origin is asked whether it still holds.
    if (has_validator(head, response_time))
        return {true, no_answer_expiry};
    return {true, response_time + lifetime.seconds - age};
}
