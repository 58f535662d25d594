// The answers the proxy makes itself (error pages, redirects, its own pages,
// the gateways' answers) end their heads as relayed answers do: with the time
// they were made and word that the connection closes after them.
#pragma once

#include "platform/sockets.h"

#include <cstddef>
#include <cstdint>

// "Date: " with an IMF-fixdate, "Connection: close", each ended by CR LF.
constexpr size_t made_fields_length = 56;

// Adds the two fields, Date first, as the last lines of the head at the start
// of text[0..length), in a buffer of size bytes; no terminator is written.
// Answers the new length, or -1 (text unchanged) when the text holds no head
// ended by a blank line or the fields do not fit.
long add_made_fields(char* text, size_t length, size_t size, int64_t now);

// Formats into out (size bytes) with the fields added to its head. Answers
// the length, or -1 when the answer does not fit whole: the format has size -
// made_fields_length bytes, its terminator included.
long format_made_answer(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Formats as send_long_text does, the fields added to the head, and sends it
// in one send; an answer that does not fit whole is not sent at all. False
// then or when the send fails.
bool send_made_answer(socket_t s, const char* format, ...) __attribute__((format(printf, 2, 3)));
