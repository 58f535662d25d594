/*
 * Builds the head that a stored answer is served with, from the stored head's parsed fields. Each
 * kept field is copied as its whole original line; the status line is copied for a whole answer
 * and written anew with the stored version for a 304 or a 206. Age and Connection are always
 * written last by the proxy itself.
 */
#include "server/http/served_head.h"

#include "server/http/head_writer.h"
#include "server/http/response_head.h"
#include "server/http/variant.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// What a 304 carries of the answer it confirms: the fields that a cache
// updates its copy from, and the proxy's Via.
constexpr const char* not_modified_fields[] = {
    "Cache-Control", "Content-Location", "Date", "ETag", "Expires", "Vary", "Via",
};

// Fields the proxy writes itself, and the one it keeps to itself.
constexpr const char* replaced_fields[] = {"Age", "Connection", variant_field};

// The field's whole line in the head, its line end included.
text_span line_of(const char* data, const response_head& head, const response_field& field)
{
    // The line runs from the name to the first LF after the trimmed value, so its original ending,
    // CR LF or bare LF, is copied too; without an LF it runs to the head's end.
    const char* end = data + head.length;
    const char* value_end = field.value.text + field.value.length;
    const char* line_feed = static_cast<const char*>(memchr(value_end, '\n', static_cast<size_t>(end - value_end)));
    const char* line_end = line_feed != nullptr ? line_feed + 1 : end;
    return {field.name.text, static_cast<size_t>(line_end - field.name.text)};
}

}  // namespace

size_t format_served_head(const char* data, const response_head& head, int64_t age, served_kind kind,
                          const served_part& part, char* out, size_t capacity)
{
    head_writer w = {out, capacity, 0, true};
    bool not_modified = kind == served_kind::not_modified;
    bool partial = kind == served_kind::partial;
    if (not_modified || partial) {
        char status[64];
        int n = snprintf(status, sizeof status, "HTTP/%d.%d %s\r\n", head.version_major, head.version_minor,
                         not_modified ? "304 Not Modified" : "206 Partial Content");
        put(w, status, static_cast<size_t>(n));
    } else {
        // A head without a line feed has no status line to copy, so nothing is written.
        const char* line_feed = static_cast<const char*>(memchr(data, '\n', head.length));
        if (line_feed == nullptr)
            return 0;
        put(w, data, static_cast<size_t>(line_feed - data) + 1);
    }
    for (int i = 0; i < head.field_count; ++i) {
        const response_field& field = head.fields[i];
        // Replaced fields are dropped first, so a 304 never carries the stored Age either, though
        // it keeps the stored Via.
        if (field_name_is_one_of(field.name, replaced_fields, std::size(replaced_fields)))
            continue;
        if (not_modified && !field_name_is_one_of(field.name, not_modified_fields, std::size(not_modified_fields)))
            continue;
        // The stored Content-Length gives the whole body; a 206 gets one for its part below.
        if (partial && field_name_is(field.name, "Content-Length"))
            continue;
        text_span line = line_of(data, head, field);
        put(w, line.text, line.length);
    }
    char added[160];
    int n = 0;
    // For first 100, count 50 and size 1000 this writes "bytes 100-149/1000" and Content-Length
    // 50; for other kinds n stays 0 and nothing is added.
    if (partial)
        n = snprintf(added, sizeof added, "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\r\nContent-Length: %" PRIu64 "\r\n",
                     part.first, part.first + part.count - 1, part.size, part.count);
    put(w, added, static_cast<size_t>(n));
    n = snprintf(added, sizeof added, "Age: %" PRId64 "\r\nConnection: close\r\n\r\n", age);
    put(w, added, static_cast<size_t>(n));
    // head_writer records whether every put fitted, so a head cut short is never returned.
    return w.fits ? w.length : 0;
}
