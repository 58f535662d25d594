// Relaying an http request to its origin server and the response back.
#pragma once

struct http_request;

// Sends the request (and any body) to the connected origin_socket, then
// streams the response to the client unchanged, and to the cache for a
// cacheable 200 response; returns when the exchange is over.
void process_http(http_request* request);
