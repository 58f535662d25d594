// Untrusted text (from clients, origin servers, files) put into HTML pages.
#pragma once

#include <cstddef>

// Copies text into out with "<", ">", "&" and "\"" written as entities; stops
// before an entity that would not fit, so out is always terminated and never
// ends in half an entity. Answers the length written.
size_t escape_html(const char* text, char* out, size_t size);
