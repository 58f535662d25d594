// Pieces of header fields as they lie in a received head: names compared the
// way HTTP compares them, comma-separated lists taken item by item.
//
// Nothing here copies or writes: an answer's head is relayed byte for byte
// after it has been read, so its texts are spans into the received bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct text_span {
    const char* text;
    size_t length;
};

text_span span_of(const char* text);
// A blank or a tab: the white space inside a field line.
bool is_blank(char c);
// Same length and the same letters, case aside (ASCII only, no locale).
bool span_equals_no_case(text_span span, const char* text);
// The span without the blanks and tabs around it.
text_span trimmed(text_span span);

// Whether a field name is wanted: case does not count, nor blanks around the
// name, so that "Authorization :" cannot pass for another field.
bool field_name_is(const char* name, const char* wanted);
bool field_name_is(text_span name, const char* wanted);
// Whether it is any of the count names.
bool field_name_is_one_of(text_span name, const char* const* names, size_t count);

// Takes the next item of a comma-separated list from rest into item; false
// when the list is used up. Empty items and the blanks around items are
// skipped; a quoted string stays whole, commas inside it included.
bool next_list_item(text_span& rest, text_span* item);

// A non-negative decimal number and nothing else; values above limit (which
// is below INT64_MAX - 9) read as limit, however many digits they have. False
// for anything else (a sign, blanks, no digit).
bool parse_decimal(text_span text, int64_t limit, int64_t* value);
