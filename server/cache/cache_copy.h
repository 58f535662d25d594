// The client send step that also feeds the cache: every byte of a response
// goes to the client and, while the response is being cached, into the
// object file, so that a stored copy holds what the client received.
#pragma once

#include "server/cache/object_store.h"

#include <cstddef>

// Sends the bytes to the handle's client and, when cacheable, appends them
// to the object; false when the transfer is not to go on (the server is
// stopping, or the client is gone and the object is not to load on without
// it). An object that cannot be written is given up (cacheable is cleared)
// while the client is served on.
bool relay_data(cache_handle& cache, const char* data, size_t length);
// The same for a text formatted as send_long_text formats it.
bool relay_long_text(cache_handle& cache, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The generated-by footer, which a cached page carries too.
void relay_generated_by_footer(cache_handle& cache);

// How relay_from_origin ended.
enum class relay_end { origin_closed, receive_failed, send_failed };

// Passes everything that the origin socket sends to the client (and the
// cache) until the origin closes, a receive fails (error_code then holds
// why) or relay_data says that the transfer is not to go on.
relay_end relay_from_origin(cache_handle& cache);
