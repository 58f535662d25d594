// Answers the proxy makes itself end their heads with "Date: <now>" and
// "Connection: close", whose date no test can know beforehand.
#pragma once

#include <string>

// Checks that the head at the start of answer holds exactly one Date, an
// IMF-fixdate within a few seconds of now, and exactly one Connection, and
// that "Date" and "Connection: close" are its last two lines, in that order;
// each fault is a test failure. Answers the text without those two lines,
// so that everything else can still be compared byte for byte (the answer
// unchanged when it has no such head).
std::string without_made_fields(const std::string& answer);

// The same for a copy of such an answer served from the cache, whose head
// ends with the Date it was made with, then "Age: <seconds>" and
// "Connection: close": answers the text without those three lines.
std::string without_served_copy_fields(const std::string& answer);
