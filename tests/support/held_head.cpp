/*
 * Parses the head from its own copy of the bytes, so its pointers stay valid for as long as the
 * held_head lives.
 */
#include "tests/support/held_head.h"

std::unique_ptr<held_head> head_of(const std::string& bytes)
{
    auto held = std::make_unique<held_head>();
    held->bytes = bytes;
    size_t end = find_response_head_end(held->bytes.data(), held->bytes.size(), 0);
    // An end of 0 means no head end was found, and then all the bytes are parsed as the head.
    parse_response_head(held->bytes.data(), end > 0 ? end : held->bytes.size(), &held->head);
    return held;
}
