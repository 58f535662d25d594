// Max-Forwards: OPTIONS and TRACE count their hops down, and the hop that
// finds 0 answers itself instead of passing the request on.
#pragma once

#include <cstdint>

struct http_request;

// The method is one that Max-Forwards applies to.
bool counts_forwards(const http_request* request);

// The request's Max-Forwards, when it has one that is a plain number.
bool max_forwards(const http_request* request, int64_t* forwards);

// Answers an OPTIONS (with what the proxy relays) or a TRACE (with the
// request as it came, less its credentials and cookies) whose Max-Forwards
// is 0; true when it answered.
bool answer_last_hop(http_request* request);
