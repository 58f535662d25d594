/*
 * Reads spans of received field text in place: ASCII case folding without a locale, trimming of
 * blanks and tabs, list splitting that keeps quoted strings whole, and a decimal parser that
 * clamps instead of overflowing.
 */
#include "server/http/field_values.h"

#include <cstring>

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

text_span span_of(const char* text)
{
    // A null text gives an empty span whose text is null.
    return {text, text != nullptr ? strlen(text) : 0};
}

bool span_equals_no_case(text_span span, const char* text)
{
    size_t length = strlen(text);
    if (span.length != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (lower(span.text[i]) != lower(text[i]))
            return false;
    return true;
}

text_span trimmed(text_span span)
{
    while (span.length > 0 && is_blank(span.text[0])) {
        ++span.text;
        --span.length;
    }
    while (span.length > 0 && is_blank(span.text[span.length - 1]))
        --span.length;
    return span;
}

bool field_name_is(const char* name, const char* wanted)
{
    // A null name never matches.
    return name != nullptr && field_name_is(span_of(name), wanted);
}

bool field_name_is(text_span name, const char* wanted)
{
    return span_equals_no_case(trimmed(name), wanted);
}

bool field_name_is_one_of(text_span name, const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (field_name_is(name, names[i]))
            return true;
    return false;
}

bool next_list_item(text_span& rest, text_span* item)
{
    const char* p = rest.text;
    const char* end = rest.text + rest.length;
    for (;;) {
        while (p < end && (is_blank(*p) || *p == ','))
            ++p;
        if (p == end) {
            rest = {end, 0};
            return false;
        }
        const char* start = p;
        bool quoted = false;
        // A quote toggles quoted mode, and inside quotes a backslash skips the next byte so that
        // an escaped quote does not end the string: `a, "b,c" ,d` yields a, "b,c" and d.
        for (; p < end && (quoted || *p != ','); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else if (quoted && *p == '\\' && p + 1 < end)
                ++p;
        }
        *item = trimmed({start, static_cast<size_t>(p - start)});
        // rest is left at the comma that ended the item, which the next call skips along with any
        // blanks.
        rest = {p, static_cast<size_t>(end - p)};
        if (item->length > 0)
            return true;
    }
}

bool parse_decimal(text_span text, int64_t limit, int64_t* value)
{
    if (text.length == 0)
        return false;
    int64_t v = 0;
    for (size_t i = 0; i < text.length; ++i) {
        char c = text.text[i];
        if (c < '0' || c > '9')
            return false;
        // Once v would pass limit/10 it becomes limit + 1 and stops growing, so no number of
        // digits overflows, while every digit is still checked: with limit 100, "1234" reads 100.
        if (v <= limit)
            v = v > limit / 10 ? limit + 1 : v * 10 + (c - '0');
    }
    *value = v < limit ? v : limit;
    return true;
}
