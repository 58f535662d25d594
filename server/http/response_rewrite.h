// The head the proxy passes on in place of an origin's: as every HTTP
// intermediary must, it drops the fields of the origin's hop (Connection,
// those Connection names, Keep-Alive, Proxy-Connection, TE, Upgrade) and a
// Content-Length beside Transfer-Encoding (the coding frames the body), adds
// a Date when the origin sent none, its own Via, and says that it closes.
#pragma once

#include <cstddef>
#include <cstdint>

struct response_head;

// Writes the head for data[0..head.length) into out (capacity bytes) and
// returns its length; 0 when the head is passed on as it came: an interim
// (1xx) answer, one that does not start "HTTP/1.x", one whose fields cannot
// all be read, or one that would not fit.
size_t rewrite_response_head(const char* data, const response_head& head, int64_t now, char* out, size_t capacity);
