// Where the body of an answer ends, followed byte by byte while it is relayed
// unchanged: so that the cache knows whether it got the whole body or a cut
// one.
//
// A body is delimited by its Content-Length, by chunked coding (the last
// chunk and the trailer section after it), or by the origin's orderly close;
// a response to HEAD and 1xx, 204 and 304 responses have none. A head whose
// framing can be read two ways (Content-Length values that differ or are no
// numbers, both Content-Length and Transfer-Encoding, Transfer-Encoding in an
// HTTP/1.0 answer) is marked ambiguous: never stored. Of those, one whose
// only length is unusable is marked as such too: no client is given it.
#pragma once

#include <cstddef>
#include <cstdint>

struct response_head;

enum class body_kind : uint8_t { none, length, chunked, until_close };

struct body_framing {
    body_kind kind;
    bool ambiguous;      // see above
    bool bad_length;     // Content-Length values that differ or are no numbers, and no transfer coding
    bool complete;       // every byte of the body came
    bool broken;         // bytes came that the framing does not allow
    uint8_t chunk_step;  // where a chunked body stands (body_framing.cpp)
    uint8_t size_digits; // of the chunk size being read
    uint64_t remaining;  // length: bytes still due; chunked: bytes of the current chunk
};

// The framing that a complete head announces; head_request when the request
// was HEAD.
body_framing framing_of(const response_head& head, bool head_request);
// The framing of a body that comes in chunks, before its first byte.
body_framing chunked_framing();

// Follows body bytes as they arrive: the count of them that belong to the
// body. Bytes after the end of a body that its length or its last chunk
// ends are no part of the answer: a relay passes them on to nobody. Of a
// framing that broke, every byte is counted.
size_t follow_body(body_framing& framing, const char* data, size_t length);

// The origin closed its side in order (not a reset, not a time-out): a body
// delimited by the close is whole now.
void body_closed(body_framing& framing);
