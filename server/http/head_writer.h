// Writing a head into a buffer of fixed size: whatever does not fit is not
// written, and the writer remembers that something did not, so that a head
// is either whole or not used at all.
#pragma once

#include <cstddef>

struct head_writer {
    char* out;
    size_t capacity;
    size_t length;
    bool fits;
};

void put(head_writer& w, const char* text, size_t length);
void put(head_writer& w, const char* text);
// The status line of the head data[0..head_length), ended by CR LF however
// it was ended; false when the head has no line end.
bool put_status_line(head_writer& w, const char* data, size_t head_length);
