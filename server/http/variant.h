// Which variant of an answer a request selects. An answer that varies by
// request fields (its Vary) is kept as one copy per URL, together with a key
// of the values that the request it answered had for those fields: the copy
// serves only a request whose values give the same key. The key is a digest,
// so that no user's field values (a Cookie, say) are written to the cache.
//
// Values are compared with their white space normalised: the lines of a
// field are taken together, their list items trimmed and joined by one
// comma, runs of blanks inside an item read as one blank. A request without
// the field matches only a request that was without it too.
#pragma once

#include <cstddef>

struct http_request;
struct response_head;

// The field that carries the key in a stored head. It never reaches a
// client: the proxy drops it from what origins send and from what it serves.
constexpr const char variant_field[] = "Brimlode-Variant";

// 64 hexadecimal digits and the terminator.
constexpr size_t variant_key_size = 65;

// Whether the answer varies by more than its encoding: then it may only be
// served to a request that selects it. An unencoded answer that varies by
// Accept-Encoding alone suits any request.
bool answer_varies(const response_head& head);

// Whether a Vary of the answer is "*": no request can be known to select it.
bool varies_by_anything(const response_head& head);

// The key of the variant that the request selects from the answer with this
// head, into key.
void variant_key(const http_request* request, const response_head& head, char key[variant_key_size]);

// Whether the stored head's copy may serve the request: it does not vary, or
// it carries the key the request gives.
bool variant_matches(const http_request* request, const response_head& head);

// The head data[0..length) with the key's line before its empty line, into
// out (capacity bytes): its length, or 0 when it does not fit or the head
// does not end in an empty line.
size_t with_variant_line(const char* data, size_t length, const char key[variant_key_size], char* out,
                         size_t capacity);
