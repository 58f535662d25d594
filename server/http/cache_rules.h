// What the cache may keep, decided here and nowhere else: whether a request
// may be answered from or into the cache, and whether its answer may be
// stored, until when.
//
// A shared cache must never hand one user's answer to another: answers that
// set cookies, say they are private or not to be stored, or vary by more
// than their encoding are not kept, nor answers to requests with
// credentials. An answer that expires before the time-to-live rule of its
// URL keeps its own, earlier expiry.
#pragma once

#include "server/http/field_values.h"

#include <cstdint>

struct http_request;
struct response_head;
struct body_framing;

// The request side: the cache is on, the URL has a time-to-live and fits an
// object's header, the method is GET, and the request carries no credentials
// (neither a user in the URL nor an Authorization field, however its name is
// spaced or cased) and does not ask that nothing be stored.
bool is_cacheable(http_request* request);

// One directive of a Cache-Control list: name, and the value after "=" with
// the quotes of a quoted string taken off (escapes inside are left as sent).
struct cache_directive {
    text_span name;
    text_span value;
    bool has_value;
};

// Takes the next directive of a Cache-Control value from rest; false when
// the list is used up.
bool next_directive(text_span& rest, cache_directive* directive);

// What an answer's Cache-Control fields say, all of them taken together.
struct cache_control {
    bool no_store;
    bool no_cache;     // with or without field names
    bool is_private;   // with or without field names
    int64_t max_age;   // seconds; -1 when not given
    int64_t s_maxage;  // seconds; -1 when not given
    bool bad_age;      // a max-age or s-maxage that is no plain number, or given twice with different values
};

cache_control read_cache_control(const response_head& head);

// Seconds of a delta-seconds value: larger ones read as 2^31.
constexpr int64_t delta_seconds_limit = int64_t{1} << 31;

struct answer_decision {
    bool store;
    int64_t expires;  // seconds since 1970; no_answer_expiry when the answer sets none
};

// Whether the answer with this head, framed so, may be stored for a
// cacheable request, and until when, at now (seconds since 1970).
answer_decision answer_storable(const response_head& head, const body_framing& framing, int64_t now);
