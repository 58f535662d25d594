// The client send step that also feeds the cache: every byte of a response
// goes to the client and, while the response is being cached, into the
// object file, so that a stored copy holds what the client received.
#pragma once

#include "platform/sockets.h"
#include "server/cache/object_store.h"

#include <cstddef>

// Sends the bytes to the handle's client and, when cacheable, appends them
// to the object; false when the transfer is not to go on (the server is
// stopping, or the client is gone and the object is not to load on without
// it). An object that cannot be written is given up (cacheable is cleared)
// while the client is served on.
bool relay_data(cache_handle& cache, const char* data, size_t length);
// The same when the object is to hold other bytes than the client gets: a
// head with what only the cache needs to know of it.
bool relay_data_stored_as(cache_handle& cache, const char* sent, size_t sent_length, const char* stored,
                          size_t stored_length);
// The same for a text formatted as send_long_text formats it.
bool relay_long_text(cache_handle& cache, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The generated-by footer, which a cached page carries too.
void relay_generated_by_footer(cache_handle& cache);

// What wait_for_origin saw.
enum class origin_wait { readable, timed_out, client_gone, failed };
// Waits for the next bytes of the origin on s, at most for its receive
// time-out, watching the client meanwhile: a client that has gone away ends
// the wait, unless the object goes on loading without it (then the client
// is no longer watched nor sent to). timed_out and failed leave the reason
// in error_code, client_gone leaves WSAECONNRESET.
origin_wait wait_for_origin(cache_handle& cache, socket_t s);

// How relay_from_origin ended.
enum class relay_end { origin_closed, receive_failed, send_failed };

// Passes everything that the origin (its socket, or TLS over it) sends to the client (and the
// cache) until the origin closes, a receive fails or times out (error_code
// then holds why), the client goes away or relay_data says that the
// transfer is not to go on (send_failed).
relay_end relay_from_origin(cache_handle& cache);
