// A client's own conditions on a request the cache answers: whether the copy
// the client already has is the stored answer, so that a 304 says enough.
// If-None-Match decides when it is there (any tag that matches the stored
// ETag, compared weakly, or "*"); If-Modified-Since only without it, against
// the stored Last-Modified. A condition that cannot be read is no condition.
//
// A Range is met from a stored body whose length its head gives: one range
// of bytes that the body holds, under an If-Range that names the stored
// answer by its strong ETag or its Last-Modified, if any. Anything else
// gets the whole answer, as a server may always give it.
#pragma once

#include <cstdint>

struct http_request;
struct response_head;

bool client_copy_is_current(const http_request* request, const response_head& stored, int64_t now);

struct byte_range {
    uint64_t first;
    uint64_t count;
};

// The range of the stored body (body_size bytes, after the stored head) that
// the client asked for; false when it gets the whole answer.
bool client_range(const http_request* request, const response_head& stored, uint64_t body_size, int64_t now,
                  byte_range* range);
