// An origin's answer head read in place, with the bytes it points into, for
// tests of what is read from a head.
#pragma once

#include "server/http/response_head.h"

#include <memory>
#include <string>

struct held_head {
    std::string bytes;
    response_head head;
};

// The head of bytes, read up to its end (all of them when it has none).
std::unique_ptr<held_head> head_of(const std::string& bytes);
