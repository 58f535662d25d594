// HTTP dates as origins send them in Date and Expires, in the three forms
// that HTTP has known: "Sun, 06 Nov 1994 08:49:37 GMT" (the one of today),
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
//
// Read strictly: the exact shape of one form, real calendar dates, GMT only
// (a date of another zone cannot be trusted for an expiry). Names of days and
// months match without regard to case, as caches are asked to, and never
// through the locale.
#pragma once

#include <cstddef>
#include <cstdint>

// The date in text[0..length) as seconds since 1970 UTC; false when it is
// none of the three forms. now (seconds since 1970) places the two-digit
// year of the middle form: never more than 50 years ahead of now.
bool parse_http_date(const char* text, size_t length, int64_t now, int64_t* seconds);

// now (seconds since 1970) in the form of today: "Sun, 06 Nov 1994 08:49:37
// GMT". out holds at least 30 bytes.
void format_http_date(int64_t now, char* out, size_t size);
