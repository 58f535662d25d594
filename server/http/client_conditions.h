// A client's own conditions on a request the cache answers: whether the copy
// the client already has is the stored answer, so that a 304 says enough.
// If-None-Match decides when it is there (any tag that matches the stored
// ETag, compared weakly, or "*"); If-Modified-Since only without it, against
// the stored Last-Modified. A condition that cannot be read is no condition.
#pragma once

#include <cstdint>

struct http_request;
struct response_head;

bool client_copy_is_current(const http_request* request, const response_head& stored, int64_t now);
