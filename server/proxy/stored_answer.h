// Answering a request from the copy that the cache found for it.
//
// An http copy goes out with its age of now and the proxy's Connection, or
// as a 304 to a client whose own copy it is; it is used only while it is
// fresh to the second (the expiry stamp has minute resolution) and does not
// ask to be revalidated first. A stale copy with a validator is not thrown
// away: the origin is asked whether it still holds, and its 304 brings the
// copy up to date. A copy still being loaded by another connection is as
// fresh as a copy gets. A copy of another request's variant is let go: the
// answer to this request takes its place. A copy of a gateway's answer goes
// out with its age of now and the proxy's Connection, and is fresh while the
// cache keeps it.
#pragma once

#include <cstdint>

struct http_request;
struct response_head;

enum class stored_use {
    served,      // answered from the copy (or its client failed on the way)
    to_origin,   // too old: let go, the request goes on to the origin
    revalidate,  // stale but still held, its validators in the request
};

stored_use serve_stored_answer(http_request* request);

// The origin answered the revalidation of the held copy with this 304 (the
// request went out at request_time): the copy is updated, kept when it may
// be, and served. A 304 that names another Last-Modified than the copy's,
// and no entity tag, ends the copy, and the client gets the page of an
// origin without a valid answer.
void serve_confirmed_copy(http_request* request, const response_head& not_modified, int64_t request_time);
