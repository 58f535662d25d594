/*
 * Turns a response head's caching fields into numbers. read_cache_control merges every
 * Cache-Control field; lifetime_of takes s-maxage, then max-age, then Expires, then a tenth of the
 * time since Last-Modified; current_age and is_fresh then tell whether that lifetime is used up. A
 * repeated or unreadable Date falls back to the receive time, a repeated or unreadable Expires or
 * Age makes the answer stale, and a repeated or unreadable ETag or Last-Modified is no validator.
 */
#include "server/http/freshness.h"

#include "server/http/http_date.h"
#include "server/http/response_head.h"

#include <algorithm>
#include <cstring>

namespace {

// The quoted string that value holds whole, without its quotes; false when
// value is not one quoted string and nothing after it.
bool unquoted(text_span value, text_span* inside)
{
    // When value is not one whole quoted string, returning false leaves inside untouched, so
    // next_directive keeps the raw value; `"a\"b"` gives `a\"b`.
    if (value.length < 2 || value.text[0] != '"')
        return false;
    for (size_t i = 1; i < value.length; ++i) {
        if (value.text[i] == '\\')
            ++i;
        else if (value.text[i] == '"') {
            if (i + 1 != value.length)
                return false;
            *inside = {value.text + 1, i - 1};
            return true;
        }
    }
    return false;
}

// A delta-seconds value: -2 when it is missing, no plain number, or has
// blanks next to its "=".
int64_t delta_seconds(const cache_directive& d)
{
    int64_t seconds = 0;
    // A blank on either side of "=" makes the value unreadable: "max-age =60" and "max-age= 60"
    // both give -2, while values past 2^31 read as 2^31.
    if (!d.has_value || (d.name.length > 0 && is_blank(d.name.text[d.name.length - 1]))
        || (d.value.length > 0 && is_blank(d.value.text[0])) || !parse_decimal(d.value, delta_seconds_limit, &seconds))
        return -2;
    return seconds;
}

// Takes a value into age; a bad one, or one that differs from an earlier
// one, spoils the ages.
void take_age(int64_t value, int64_t* age, bool* bad)
{
    // The first good value sets the age and an equal repeat keeps it: max-age=60 twice gives 60,
    // while max-age=60 then max-age=120 sets bad_age.
    if (value == -2 || (*age >= 0 && *age != value))
        *bad = true;
    else
        *age = value;
}

// Flags of a shared cache's Cache-Control, by directive name.
struct flag_directive {
    const char* name;
    // A pointer to member, so that one loop can set whichever flag a directive name matches.
    bool cache_control::*flag;
};

constexpr flag_directive flag_directives[] = {
    {"no-store", &cache_control::no_store},
    {"no-cache", &cache_control::no_cache},
    {"private", &cache_control::is_private},
    {"public", &cache_control::is_public},
    {"must-revalidate", &cache_control::must_revalidate},
    {"proxy-revalidate", &cache_control::proxy_revalidate},
};

// Status codes that may be kept without explicit freshness.
constexpr int heuristic_statuses[] = {200, 203, 204, 206, 300, 301, 308, 404, 405, 410, 414, 501};

// An etagc: any visible byte but the quote, or any byte above ASCII.
bool etag_char(unsigned char c)
{
    // Excludes the quote (0x22), DEL (0x7f) and every byte below 0x21, space and control bytes
    // included.
    return c == 0x21 || (c >= 0x23 && c != 0x7f);
}

}  // namespace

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
    text_span name = {item.text, static_cast<size_t>(equals - item.text)};
    text_span value = {equals + 1, item.length - static_cast<size_t>(equals + 1 - item.text)};
    unquoted(value, &value);
    *directive = {name, value, true};
    return true;
}

cache_control read_cache_control(const response_head& head)
{
    // -1 in each number field marks it as not given.
    cache_control control{false, false, false, false, false, false, -1, -1, false, -1, -1};
    for (int i = find_field(head, "Cache-Control"); i >= 0; i = find_field(head, "Cache-Control", i + 1)) {
        text_span rest = head.fields[i].value;
        cache_directive d;
        while (next_directive(rest, &d)) {
            text_span name = trimmed(d.name);
            for (const flag_directive& f : flag_directives)
                if (span_equals_no_case(name, f.name))
                    control.*f.flag = true;
            // max-age and s-maxage go through take_age; an unreadable stale-* value (-2) is lifted
            // to -1 by max, and a repeated one keeps its last value.
            if (span_equals_no_case(name, "max-age"))
                take_age(delta_seconds(d), &control.max_age, &control.bad_age);
            else if (span_equals_no_case(name, "s-maxage"))
                take_age(delta_seconds(d), &control.s_maxage, &control.bad_age);
            else if (span_equals_no_case(name, "stale-while-revalidate"))
                control.stale_while_revalidate = std::max(delta_seconds(d), int64_t{-1});
            else if (span_equals_no_case(name, "stale-if-error"))
                control.stale_if_error = std::max(delta_seconds(d), int64_t{-1});
        }
    }
    return control;
}

bool read_date_field(const response_head& head, const char* name, int64_t now, int64_t* seconds)
{
    int i = find_field(head, name);
    // A repeated field is no date at all, even when its values agree.
    if (i < 0 || find_field(head, name, i + 1) >= 0)
        return false;
    return parse_http_date(head.fields[i].value.text, head.fields[i].value.length, now, seconds);
}

int64_t date_value(const response_head& head, int64_t response_time)
{
    int64_t date = 0;
    return read_date_field(head, "Date", response_time, &date) ? date : response_time;
}

bool heuristically_cacheable(int status_code)
{
    for (int code : heuristic_statuses)
        if (code == status_code)
            return true;
    return false;
}

freshness_lifetime lifetime_of(const response_head& head, const cache_control& control, int64_t response_time)
{
    if (control.bad_age)
        return {lifetime_source::invalid, 0};
    if (control.s_maxage >= 0)
        return {lifetime_source::s_maxage, control.s_maxage};
    if (control.max_age >= 0)
        return {lifetime_source::max_age, control.max_age};
    if (find_field(head, "Expires") >= 0) {
        int64_t expires = 0;
        // An Expires that is present but unreadable or repeated gives lifetime 0; one earlier than
        // Date is clamped to 0 as well.
        if (!read_date_field(head, "Expires", response_time, &expires))
            return {lifetime_source::expires, 0};
        return {lifetime_source::expires, std::max(expires - date_value(head, response_time), int64_t{0})};
    }
    int64_t modified = 0;
    // read_last_modified keeps Last-Modified no later than Date, so this is never negative: Date
    // 10000 and Last-Modified 9000 give 100 seconds.
    if ((heuristically_cacheable(head.status_code) || control.is_public)
        && read_last_modified(head, response_time, &modified))
        return {lifetime_source::heuristic, (date_value(head, response_time) - modified) / 10};
    return {lifetime_source::none, 0};
}

int64_t received_age(const response_head& head)
{
    int i = find_field(head, "Age");
    if (i < 0)
        return 0;
    int64_t age = 0;
    // Several Age fields give -1 even when they agree.
    if (find_field(head, "Age", i + 1) >= 0 || !parse_decimal(head.fields[i].value, delta_seconds_limit, &age))
        return -1;
    return age;
}

int64_t current_age(const response_head& head, int64_t request_time, int64_t response_time, int64_t now)
{
    int64_t age_value = received_age(head);
    if (age_value < 0)
        return -1;
    int64_t apparent_age = std::max(response_time - date_value(head, response_time), int64_t{0});
    int64_t response_delay = std::max(response_time - request_time, int64_t{0});
    // With request_time 100, response_time 105, Date 103 and Age 10: apparent age 2, delay 5,
    // corrected initial age max(2, 15) = 15; at now 120 the resident time is 15, so the age is 30.
    int64_t corrected_initial_age = std::max(apparent_age, age_value + response_delay);
    int64_t resident_time = std::max(now - response_time, int64_t{0});
    return corrected_initial_age + resident_time;
}

bool is_fresh(int64_t lifetime, int64_t age)
{
    // Strictly below: an age equal to the lifetime is stale, and a lifetime of 0 is never fresh.
    return age >= 0 && lifetime > age;
}

bool read_etag(const response_head& head, entity_tag* etag)
{
    int i = find_field(head, "ETag");
    return i >= 0 && find_field(head, "ETag", i + 1) < 0 && parse_entity_tag(head.fields[i].value, etag);
}

bool parse_entity_tag(text_span value, entity_tag* etag)
{
    // Only a capital W followed by a slash marks a weak tag; the tag keeps its quotes, so W/"x"
    // gives weak with "x", and "" passes as an empty tag.
    bool weak = value.length >= 2 && value.text[0] == 'W' && value.text[1] == '/';
    text_span tag = weak ? text_span{value.text + 2, value.length - 2} : value;
    if (tag.length < 2 || tag.text[0] != '"' || tag.text[tag.length - 1] != '"')
        return false;
    for (size_t j = 1; j + 1 < tag.length; ++j)
        if (!etag_char(static_cast<unsigned char>(tag.text[j])))
            return false;
    *etag = {weak, tag};
    return true;
}

bool read_last_modified(const response_head& head, int64_t response_time, int64_t* seconds)
{
    return read_date_field(head, "Last-Modified", response_time, seconds)
           && *seconds <= date_value(head, response_time);
}

bool has_validator(const response_head& head, int64_t response_time)
{
    entity_tag etag;
    int64_t modified = 0;
    return read_etag(head, &etag) || read_last_modified(head, response_time, &modified);
}
