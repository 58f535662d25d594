// Sending and receiving text on the server's sockets, and the footers that
// mark pages made by the server.
#pragma once

#include "platform/sockets.h"

#include <chrono>
#include <cstdarg>
#include <cstddef>

// Printed in the footers of generated pages; the two blanks belong to it.
constexpr const char version_text[] = "1.2  ";

// Formats into a 300-byte buffer (longer output is cut at 299 characters)
// and sends it; false when the send fails.
bool send_text(socket_t s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Like send_text for texts that may be longer: lines holding untrusted texts
// written as entities (six bytes for one). Formats into 16 KiB; a text that
// does not fit whole is not sent at all, so no entity is ever cut. False then
// or when the send fails.
bool send_long_text(socket_t s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// What send_long_text formats with: into text (long_text_size bytes), the
// length, or -1 when the text does not fit whole. A redirect's Location may
// carry the whole URL of a request line of 8190 bytes.
constexpr size_t long_text_size = 16384;
long format_long_text(char* text, const char* format, va_list arguments);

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

// Reads one line as receive_raw_line does, but keeps only its first size - 1
// bytes in buffer, terminated, and drops the rest up to its line feed. A line
// may run to limit bytes in all. Answers the length of the whole line, which
// tells whether it was cut; 0 when the connection closed or erred, when limit
// bytes came without a line feed, or when the line was still unfinished at
// the deadline (nullptr: none), which is looked at between receives; the
// socket's last error is 0 for the last two.
size_t receive_cut_line(socket_t s, char* buffer, size_t size, size_t limit,
                        const std::chrono::steady_clock::time_point* deadline = nullptr);

// Ends the sending side of a client's connection and reads what the client
// still sends, until it closes, limit bytes came or milliseconds passed:
// closing over unread input resets the connection, and a reset may destroy
// the answer before the client has read it.
void drain_before_close(socket_t s, unsigned milliseconds, size_t limit);

// The footers of pages made by the server, formatted with the version text:
// the generated-by footer into out (a page that is cached carries it too),
// and the error footer sent straight to s.
int format_generated_by_footer(char* out, size_t size);
void send_error_footer(socket_t s);
