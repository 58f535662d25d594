// URL escaping for names put into links, and Base64 for Basic credentials.
#pragma once

#include <cstddef>

// The byte that two hexadecimal digits stand for (0-9, A-F, a-f).
unsigned char hex_pair_value(char high, char low);

// In place: each "%" followed by two hexadecimal digits becomes the byte they
// stand for; a "%" without two such digits after it is kept as it is.
// Answers the length of the result, which a "%00" makes longer than strlen().
size_t unescape_url(char* text);

// In place: each of "% ?+&" becomes "%" and its code in two lower-case hex
// digits (a space is "%20"). An escape that would not fit, with the
// terminator, into size bytes ends the text there; the text is always terminated.
void escape_url(char* text, size_t size);

// Decodes the Base64 text (after leading spaces and tabs, up to the first
// character outside the alphabet) into out and terminates it; never writes
// more than size bytes, the terminator included. Answers the decoded length.
size_t decode_base64(const char* text, char* out, size_t size);
