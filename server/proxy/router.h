// The work of a proxy connection thread once it is set up.
#pragma once

struct http_request;

// Reads, parses, logs and checks the request, then answers it from the cache,
// refuses, redirects, or passes it to the handler of its scheme or to the
// administration pages; returns when the request has been answered (or the
// connection broke), and the connection thread then ends the connection.
void proxy_process_request(http_request* request);
