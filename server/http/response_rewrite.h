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
// all be read, or one that would not fit. Lines end in CR LF, names lose the
// blanks before their colon; the head grows by at most
// rewrite_growth_limit(head).
size_t rewrite_response_head(const char* data, const response_head& head, int64_t now, char* out, size_t capacity);

// Room enough for any rewrite of head beyond its own length: a CR and a
// blank after the colon on every line, and the fields the proxy adds.
size_t rewrite_growth_limit(const response_head& head);
