// How long an origin's answer stays fresh for a shared cache, how old it is,
// and what it can be revalidated by: read from its head (Cache-Control,
// Expires, Date, Age, ETag, Last-Modified) and nothing else.
//
// What cannot be read one way only never makes an answer fresher: an
// unreadable or repeated-and-differing max-age, an unreadable Expires or Age
// make it stale; an unreadable validator is no validator.
#pragma once

#include "server/http/field_values.h"

#include <cstdint>

struct response_head;

// Seconds of a delta-seconds value: larger ones read as 2^31.
constexpr int64_t delta_seconds_limit = int64_t{1} << 31;

// One directive of a Cache-Control list: its name, and the value after "="
// with the quotes of a quoted string taken off (escapes inside are left as
// sent). Blanks next to "=" are kept in name and value, since the grammar
// allows none there.
struct cache_directive {
    text_span name;
    text_span value;
    bool has_value;
};

// Takes the next directive of a Cache-Control value from rest; false when
// the list is used up. A comma inside a quoted string does not end a
// directive.
bool next_directive(text_span& rest, cache_directive* directive);

// What an answer's Cache-Control fields say, all of them taken together;
// directive names without regard to case. immutable and unknown directives
// change nothing.
struct cache_control {
    bool no_store;
    bool no_cache;    // with or without field names
    bool is_private;  // with or without field names
    bool is_public;
    bool must_revalidate;
    bool proxy_revalidate;
    int64_t max_age;   // seconds; -1 when not given
    int64_t s_maxage;  // seconds; -1 when not given
    bool bad_age;      // a max-age or s-maxage that is no plain number, or given twice with different values
    int64_t stale_while_revalidate;  // seconds; -1 when not given or unreadable
    int64_t stale_if_error;          // seconds; -1 when not given or unreadable
};

cache_control read_cache_control(const response_head& head);

// The only field of that name as an HTTP date (seconds since 1970); false
// when there is none, more than one, or it is no date. now places two-digit
// years (see parse_http_date).
bool read_date_field(const response_head& head, const char* name, int64_t now, int64_t* seconds);

// The answer's Date, or response_time (when it was received) where it has
// no readable one.
int64_t date_value(const response_head& head, int64_t response_time);

// Where an answer's freshness lifetime comes from.
enum class lifetime_source : uint8_t {
    none,       // nothing explicit and no Last-Modified to reckon from (an ETag alone
                // included): the administrator's rule applies
    invalid,    // an unreadable max-age or s-maxage: stale
    s_maxage,
    max_age,
    expires,    // Expires minus Date; an unreadable or repeated Expires is already expired
    heuristic,  // a tenth of the time since Last-Modified
};

struct freshness_lifetime {
    lifetime_source source;
    int64_t seconds;  // 0 for none and invalid; never negative
};

// The status codes whose answers a cache may keep for a heuristic lifetime.
bool heuristically_cacheable(int status_code);

// The freshness lifetime of the answer for a shared cache, received at
// response_time. The heuristic one is not capped here: the time-to-live rule
// of the URL caps every lifetime.
freshness_lifetime lifetime_of(const response_head& head, const cache_control& control, int64_t response_time);

// The Age the answer came with: 0 when it has none, -1 when it is not a
// single plain non-negative number (several Age fields included).
int64_t received_age(const response_head& head);

// How old the answer is at now, requested at request_time and received at
// response_time: the age it came with, the time on its way and the time
// since it was received. -1 when its Age is unreadable (it is then stale).
int64_t current_age(const response_head& head, int64_t request_time, int64_t response_time, int64_t now);

// Fresh while its age stays below its lifetime; an unreadable age (-1) is
// never fresh.
bool is_fresh(int64_t lifetime, int64_t age);

// An ETag: strong or weak, its opaque tag with its quotes.
struct entity_tag {
    bool weak;
    text_span tag;
};

// The answer's ETag; false when it has none, more than one, or a malformed
// one (which is then ignored).
bool read_etag(const response_head& head, entity_tag* etag);
// An entity-tag as text ("W/" and a quoted opaque tag, or the quoted tag);
// false when it is none.
bool parse_entity_tag(text_span value, entity_tag* etag);

// The answer's Last-Modified; false when it has none, more than one, an
// unreadable one, or one later than its Date (see date_value).
bool read_last_modified(const response_head& head, int64_t response_time, int64_t* seconds);

// Whether the answer can be revalidated: a readable ETag or Last-Modified.
bool has_validator(const response_head& head, int64_t response_time);
