// What the cache may keep, decided here and nowhere else: whether a request
// may be answered from or into the cache, and whether its answer may be
// stored, until when.
//
// A shared cache must never hand one user's answer to another: answers that
// set cookies, say they are private or not to be stored, or vary by
// anything at all ("Vary: *") are not kept, nor answers to requests with
// credentials; an answer that varies by request fields is kept for the
// requests that select it (variant.h). An answer kept expires when its
// freshness lifetime is used up (freshness.h), or by the time-to-live rule
// of its URL when that comes first; one without any freshness of its own,
// and one that its origin can be asked to confirm once stale (it has a
// validator), is kept by the rule alone.
#pragma once

#include "server/http/freshness.h"

#include <cstdint>

struct http_request;
struct response_head;
struct body_framing;

// The request side: the cache is on, the URL has a time-to-live and fits an
// object's header, the method is GET, and the request carries no credentials
// (neither a user in the URL nor an Authorization field, however its name is
// spaced or cased) and does not ask that nothing be stored.
bool is_cacheable(http_request* request);

struct answer_decision {
    bool store;
    int64_t expires;  // seconds since 1970; no_answer_expiry when the answer sets none
};

// Whether the answer with this head, framed so, may be stored for a
// cacheable request sent at request_time and answered at response_time
// (seconds since 1970), and until when. An answer that is stale on arrival
// is not kept, nor one that must be revalidated before every use (no-cache)
// but has no validator to be revalidated by.
answer_decision answer_storable(const response_head& head, const body_framing& framing, int64_t request_time,
                                int64_t response_time);
