// Sending and receiving text on the server's sockets, and the footers that
// mark pages made by the server.
#pragma once

#include "platform/sockets.h"

#include <cstddef>

struct connection_context;

// Printed in the footers of generated pages; the two blanks belong to it.
constexpr const char version_text[] = "1.2  ";

// Formats into a 300-byte buffer (longer output is cut at 299 characters)
// and sends it; false when the send fails.
bool send_text(socket_t s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Like send_text for texts that may be longer: lines holding untrusted texts
// written as entities (six bytes for one). Formats into 8 KiB; a text that
// does not fit whole is not sent at all, so no entity is ever cut. False then
// or when the send fails.
bool send_long_text(socket_t s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same through relay_data, so that the text lands in a cached copy.
bool relay_long_text(connection_context* connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Reads one line, up to and without its line feed, into buffer and terminates
// it; a carriage return before the line feed is dropped too. No byte after
// the line feed is taken from the socket. Fails when the connection closes or
// errs, or when limit bytes came without a line feed. receive_line reads at
// most 2048 bytes, so its buffer holds 2048.
bool receive_line(socket_t s, char* buffer);
bool receive_line_max(socket_t s, char* buffer, size_t limit);

// Reads bytes up to and including a line feed, as they came, without a
// terminator; answers their count, or 0 when the connection closed or erred
// or limit bytes came without a line feed.
size_t receive_raw_line(socket_t s, char* buffer, size_t limit);

// Sends the first length bytes of the connection's work_buffer to the client
// (and to the cache object while the response is being cached); false when
// the transfer is not to go on.
bool relay_to_client(connection_context* connection, size_t length);
// The same for bytes in a buffer of the caller's (a relay loop may read in
// larger pieces than work_buffer holds).
bool relay_data(connection_context* connection, const char* data, size_t length);

// How relay_from_origin ended.
enum class relay_end { origin_closed, receive_failed, send_failed };

// Passes everything that origin_socket sends to the client (and the cache)
// until the origin closes, a receive fails (error_code then holds why) or
// relay_data says that the transfer is not to go on.
relay_end relay_from_origin(connection_context* connection);

void send_generated_by_footer(connection_context* connection);
void send_error_footer(socket_t s);
