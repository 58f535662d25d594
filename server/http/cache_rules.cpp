#include "server/http/cache_rules.h"

#include "config/config.h"
#include "server/cache/object_store.h"
#include "server/core/text.h"
#include "server/http/body_framing.h"
#include "server/http/http_date.h"
#include "server/http/request.h"
#include "server/http/response_head.h"

#include <cstring>

namespace {

// Answer fields whose presence alone keeps an answer out of a shared cache.
constexpr const char* personal_fields[] = {"Set-Cookie", "Set-Cookie2"};

// Cache-Control directives that keep an answer out, by name.
struct refusing_directive {
    const char* name;
    bool cache_control::*flag;
};

constexpr refusing_directive refusing_directives[] = {
    {"no-store", &cache_control::no_store},
    {"no-cache", &cache_control::no_cache},
    {"private", &cache_control::is_private},
};

// A max-age or s-maxage value: -2 when it is no plain number.
int64_t delta_seconds(const cache_directive& d)
{
    int64_t seconds = 0;
    if (!d.has_value || !parse_decimal(d.value, delta_seconds_limit, &seconds))
        return -2;
    return seconds;
}

// Takes a value into age; a bad one, or one that differs from an earlier
// one, spoils the ages.
void take_age(int64_t value, int64_t* age, bool* bad)
{
    if (value == -2 || (*age >= 0 && *age != value))
        *bad = true;
    else
        *age = value;
}

// Whether a list field of the request or the answer names the token.
bool list_names(text_span value, const char* token)
{
    text_span item;
    while (next_list_item(value, &item))
        if (span_equals_no_case(item, token))
            return true;
    return false;
}

// Vary other than Accept-Encoding would need the variants told apart; an
// encoded answer varies even by that.
bool varies(const response_head& head)
{
    bool encoded = find_field(head, "Content-Encoding") >= 0;
    for (int i = find_field(head, "Vary"); i >= 0; i = find_field(head, "Vary", i + 1)) {
        text_span rest = head.fields[i].value;
        text_span item;
        while (next_list_item(rest, &item))
            if (encoded || !span_equals_no_case(item, "Accept-Encoding"))
                return true;
    }
    return false;
}

// The value of the only field of that name, or of all of them when they
// agree; false when there is none or they disagree.
bool single_value(const response_head& head, const char* name, text_span* value)
{
    int i = find_field(head, name);
    if (i < 0)
        return false;
    *value = head.fields[i].value;
    for (i = find_field(head, name, i + 1); i >= 0; i = find_field(head, name, i + 1)) {
        const text_span& other = head.fields[i].value;
        if (other.length != value->length || memcmp(other.text, value->text, other.length) != 0)
            return false;
    }
    return true;
}

// When the answer itself says that it expires: s-maxage, else max-age, else
// Expires (counted from Date when that is readable); no_answer_expiry when
// it says nothing. False when it says something unreadable.
bool answer_expiry(const response_head& head, const cache_control& control, int64_t now, int64_t* expires)
{
    if (control.bad_age)
        return false;
    if (control.s_maxage >= 0 || control.max_age >= 0) {
        *expires = now + (control.s_maxage >= 0 ? control.s_maxage : control.max_age);
        return true;
    }
    if (find_field(head, "Expires") < 0) {
        *expires = no_answer_expiry;
        return true;
    }
    text_span text;
    int64_t expires_at = 0;
    if (!single_value(head, "Expires", &text) || !parse_http_date(text.text, text.length, now, &expires_at))
        return false;
    int64_t date = 0;
    if (single_value(head, "Date", &text) && parse_http_date(text.text, text.length, now, &date))
        *expires = now + (expires_at - date);
    else
        *expires = expires_at;
    return true;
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
                if (span_equals_no_case(d.name, "no-store"))
                    return false;
        }
    }
    return ttl_days_for_url(request->scheme, request->host, request->path, request->work_buffer,
                            sizeof request->work_buffer) != 0;
}

bool next_directive(text_span& rest, cache_directive* directive)
{
    text_span item;
    if (!next_list_item(rest, &item))
        return false;
    const char* equals = static_cast<const char*>(memchr(item.text, '=', item.length));
    if (equals == nullptr) {
        *directive = {item, {item.text + item.length, 0}, false};
        return true;
    }
    text_span name = trimmed({item.text, static_cast<size_t>(equals - item.text)});
    text_span value = trimmed({equals + 1, item.length - static_cast<size_t>(equals + 1 - item.text)});
    if (value.length >= 2 && value.text[0] == '"' && value.text[value.length - 1] == '"')
        value = {value.text + 1, value.length - 2};
    *directive = {name, value, true};
    return true;
}

cache_control read_cache_control(const response_head& head)
{
    cache_control control{false, false, false, -1, -1, false};
    for (int i = find_field(head, "Cache-Control"); i >= 0; i = find_field(head, "Cache-Control", i + 1)) {
        text_span rest = head.fields[i].value;
        cache_directive d;
        while (next_directive(rest, &d)) {
            for (const refusing_directive& r : refusing_directives)
                if (span_equals_no_case(d.name, r.name))
                    control.*r.flag = true;
            if (span_equals_no_case(d.name, "max-age"))
                take_age(delta_seconds(d), &control.max_age, &control.bad_age);
            else if (span_equals_no_case(d.name, "s-maxage"))
                take_age(delta_seconds(d), &control.s_maxage, &control.bad_age);
        }
    }
    return control;
}

answer_decision answer_storable(const response_head& head, const body_framing& framing, int64_t now)
{
    const answer_decision refused = {false, 0};
    if (head.status_code != 200 || head.unreadable || framing.ambiguous)
        return refused;
    for (const char* name : personal_fields)
        if (find_field(head, name) >= 0)
            return refused;
    cache_control control = read_cache_control(head);
    if (control.no_store || control.no_cache || control.is_private)
        return refused;
    for (int i = find_field(head, "Pragma"); i >= 0; i = find_field(head, "Pragma", i + 1))
        if (list_names(head.fields[i].value, "no-cache"))
            return refused;
    if (varies(head))
        return refused;
    int64_t expires = 0;
    if (!answer_expiry(head, control, now, &expires) || expires <= now)
        return refused;
    return {true, expires};
}
