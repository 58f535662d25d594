// The pages of an origin that kept silent: the proxy, the FTP gateway and the
// Gopher gateway each send the time-out page when the origin's time-out ran
// out before anything of an answer went to the client; the proxy sends the
// other when an http origin closed, failed or sent bytes that are no status
// line before that. Once a header has gone out the answer can only end
// short.
#pragma once

struct http_request;

// Sends the page, with the request's host and port, to the client; never
// into the cache.
void send_origin_timeout_page(http_request* request);
// The same for an origin that gave no answer that could be read.
void send_origin_no_answer_page(http_request* request);
