// Text comparisons used for protocol keywords (methods, schemes, header
// names, user names) and fixed path prefixes.
#pragma once

// Same length and equal after toupper(); a null text is equal to nothing.
bool equals_no_case(const char* a, const char* b);
// The first n characters agree exactly (strncmp); a null text gives false.
bool starts_with(const char* text, const char* prefix, int n);
// Position of the first c in text, or -1.
int index_of_char(const char* text, char c);
