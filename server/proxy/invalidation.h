// A change made through the proxy ends the stored answers it makes wrong: a
// successful answer to a request that may change its resource (any method
// but GET, HEAD, OPTIONS and TRACE, known or not) invalidates the stored
// answer of the request's URL, and of the URLs its Location and
// Content-Location name on the same host. Other hosts' answers stay: a
// response must not be able to throw another site's pages out of the cache.
#pragma once

struct http_request;
struct response_head;

void invalidate_after_change(const http_request* request, const response_head& head);
