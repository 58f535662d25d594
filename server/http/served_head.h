// The head a stored answer goes out with. The stored head is the one its
// client received; a later client gets it with the answer's age of now in
// place of any stored Age, and told that the connection closes (one request
// per connection). A client whose own copy is still the stored one gets a
// 304 instead, with the fields that describe the stored answer and no body;
// one that asked for a range of the body gets a 206 with that range.
#pragma once

#include <cstddef>
#include <cstdint>

struct response_head;

enum class served_kind { whole, not_modified, partial };

// Of a partial answer: the first byte, the count of bytes, and the body's
// whole size.
struct served_part {
    uint64_t first;
    uint64_t count;
    uint64_t size;
};

// Writes the head to serve for the stored head data[0..head.length) into out
// (capacity bytes) and returns its length; 0 when it does not fit.
size_t format_served_head(const char* data, const response_head& head, int64_t age, served_kind kind,
                          const served_part& part, char* out, size_t capacity);
