/*
 * Builds and checks the key that ties a stored answer to the request values its Vary fields name.
 * variant_key hashes each Vary item in order, as the lowercased field name followed by the
 * request's normalised values for it, into a SHA-256 hex string. variant_matches computes that key
 * again for a new request and compares it with the key stored in the head's own field.
 * with_variant_line splices that field into a raw head, so that the stored copy carries its key.
 */
#include "server/http/variant.h"

#include "server/http/field_values.h"
#include "server/http/request.h"
#include "server/http/response_head.h"

#include <sha2.h>

#include <cstdio>
#include <cstring>

namespace {

// Folds ASCII capitals only, so the key does not depend on the locale.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void feed(SHA2_CTX& digest, const char* bytes, size_t length)
{
    SHA256Update(&digest, reinterpret_cast<const uint8_t*>(bytes), length);
}

// A list item with each run of blanks in it as one blank.
void feed_item(SHA2_CTX& digest, text_span item)
{
    size_t i = 0;
    while (i < item.length) {
        size_t run = i;
        while (run < item.length && !is_blank(item.text[run]))
            ++run;
        // Every word but the first gets one blank before it, so "a \t b" is fed as "a b".
        if (i > 0)
            feed(digest, " ", 1);
        feed(digest, item.text + i, run - i);
        i = run;
        while (i < item.length && is_blank(item.text[i]))
            ++i;
    }
}

// The request's values of the field named by a Vary item, normalised; a
// field the request lacks is told from one it sent empty.
void feed_field(SHA2_CTX& digest, const http_request* request, text_span name)
{
    // The name is lowercased, so "Accept-Language" and "accept-language" give the same key.
    for (size_t i = 0; i < name.length; ++i) {
        char c = lower(name.text[i]);
        feed(digest, &c, 1);
    }
    bool present = false;
    bool first_item = true;
    for (int i = 0; i < request->header_count; ++i) {
        const header_pair& h = request->headers[i];
        if (!field_name_is(name, h.name))
            continue;
        // The ":" is fed once, however many lines the field has, so two lines "a" and "b" hash the
        // same as one line "a, b".
        if (!present)
            feed(digest, ":", 1);
        present = true;
        text_span rest = span_of(h.value);
        text_span item;
        while (next_list_item(rest, &item)) {
            if (!first_item)
                feed(digest, ",", 1);
            first_item = false;
            feed_item(digest, item);
        }
    }
    // A present field ends with ":" and its values, an absent one with another byte and no ":", so
    // empty and missing differ. The newline keeps one field apart from the next.
    feed(digest, present ? "\n" : "\x01\n", present ? 1 : 2);
}

}  // namespace

bool answer_varies(const response_head& head)
{
    bool encoded = find_field(head, "Content-Encoding") >= 0;
    for (int i = find_field(head, "Vary"); i >= 0; i = find_field(head, "Vary", i + 1)) {
        text_span rest = head.fields[i].value;
        text_span item;
        while (next_list_item(rest, &item))
            if (encoded || !span_equals_no_case(item, "Accept-Encoding"))
                return true;
    }
    return false;
}

bool varies_by_anything(const response_head& head)
{
    for (int i = find_field(head, "Vary"); i >= 0; i = find_field(head, "Vary", i + 1)) {
        text_span rest = head.fields[i].value;
        text_span item;
        while (next_list_item(rest, &item))
            if (item.length == 1 && item.text[0] == '*')
                return true;
    }
    return false;
}

void variant_key(const http_request* request, const response_head& head, char key[variant_key_size])
{
    SHA2_CTX digest;
    SHA256Init(&digest);
    for (int i = find_field(head, "Vary"); i >= 0; i = find_field(head, "Vary", i + 1)) {
        text_span rest = head.fields[i].value;
        text_span item;
        while (next_list_item(rest, &item))
            feed_field(digest, request, item);
    }
    static_assert(variant_key_size == SHA256_DIGEST_STRING_LENGTH);
    SHA256End(&digest, key);
}

bool variant_matches(const http_request* request, const response_head& head)
{
    if (!answer_varies(head))
        return true;
    if (varies_by_anything(head))
        return false;
    int stored = find_field(head, variant_field);
    // The length check comes first, so memcmp never reads past a shorter stored value.
    if (stored < 0 || head.fields[stored].value.length != variant_key_size - 1)
        return false;
    char key[variant_key_size];
    variant_key(request, head, key);
    return memcmp(key, head.fields[stored].value.text, variant_key_size - 1) == 0;
}

size_t with_variant_line(const char* data, size_t length, const char key[variant_key_size], char* out,
                         size_t capacity)
{
    // The empty line that ends the head: CR LF, or a bare LF.
    size_t end = 0;
    if (length >= 2 && data[length - 2] == '\r' && data[length - 1] == '\n')
        end = 2;
    else if (length >= 1 && data[length - 1] == '\n')
        end = 1;
    if (end == 0)
        return 0;
    // Room for the name and key with their terminators, plus ": " and CR LF.
    char line[sizeof variant_field + variant_key_size + 4];
    int n = snprintf(line, sizeof line, "%s: %s\r\n", variant_field, key);
    size_t total = length + static_cast<size_t>(n);
    if (n < 0 || total > capacity)
        return 0;
    // The head loses its last line break, then gets the key line and that break back:
    // "...\r\n\r\n" becomes "...\r\nBrimlode-Variant: key\r\n\r\n".
    memcpy(out, data, length - end);
    memcpy(out + length - end, line, static_cast<size_t>(n));
    memcpy(out + length - end + static_cast<size_t>(n), data + length - end, end);
    return total;
}
