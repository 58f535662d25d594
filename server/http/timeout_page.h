// The page of an origin that kept silent: the proxy, the FTP gateway and the
// Gopher gateway each send it when the origin's time-out ran out before
// anything of an answer went to the client. Once a header has gone out the
// answer can only end short.
#pragma once

struct http_request;

// Sends the page, with the request's host and port, to the client; never
// into the cache.
void send_origin_timeout_page(http_request* request);
