// The head of an origin's answer: found in the bytes as they arrive, then
// read where it lies. The relay passes the bytes on exactly as they came, so
// the head is never cut or copied; its fields are spans into the bytes.
//
// The first line is the status line. The head ends at the first empty line
// after it; lines may end in CR LF or in a bare LF, as old servers send them.
// Fields keep their order and their repeats.
#pragma once

#include "server/http/field_values.h"

#include <cstddef>

constexpr size_t status_line_limit = 2049;     // bytes, its line feed included
constexpr size_t response_head_limit = 65536;  // bytes, the empty line included
constexpr int response_field_limit = 200;

struct response_field {
    text_span name;   // as received (blanks before the colon included)
    text_span value;  // without the blanks around it
};

struct response_head {
    size_t length;        // bytes of the head, its empty line included
    int status_code;      // see read_status_code; 0 when no number follows
    int version_major;    // of "HTTP/x.y" at the start; 0.0 when it does not start so
    int version_minor;
    bool unreadable;      // a field line without a colon or folded onto the one before, or more
                          // fields than the table holds: what it says cannot all be known
    int field_count;
    response_field fields[response_field_limit];
};

// The status code after the first blank of the status line data[0..length):
// -1 when the line has no blank or only white space follows it, 0 when no
// digit follows.
int read_status_code(const char* line, size_t length);

// Where the head in data[0..length) ends: the offset just after its empty
// line, or 0 when it has not ended yet. searched is the length of an earlier
// call on the same bytes (0 for none), so that growing bytes are not searched
// again from the start.
size_t find_response_head_end(const char* data, size_t length, size_t searched);

// Reads a whole head, data[0..length) as find_response_head_end found it.
void parse_response_head(const char* data, size_t length, response_head* head);

// Index of the first field with that name (see field_name_is) at or after
// from, or -1.
int find_field(const response_head& head, const char* name, int from = 0);
