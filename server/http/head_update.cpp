/*
 * Merges a stored response head with the head of a 304 that revalidated it. confirms_stored
 * decides first whether the 304 speaks for the copy at all. update_stored_head then writes, in
 * order, the stored status line, the stored fields the 304 does not replace, a Date when the 304
 * has none, and the 304's replaceable fields. All of it goes through one head_writer, so an
 * overflow anywhere yields 0 rather than a partial head.
 */
#include "server/http/head_update.h"

#include "server/http/freshness.h"
#include "server/http/head_writer.h"
#include "server/http/http_date.h"
#include "server/http/response_head.h"
#include "server/http/variant.h"

#include <strings.h>

#include <cstring>
#include <iterator>

namespace {

// Never taken from a 304: they describe the stored body, or the origin's hop.
constexpr const char* kept_fields[] = {
    "Content-Length", "Content-Encoding", "Content-Range", "Content-MD5", "ETag",
    "Transfer-Encoding", "Connection", "Proxy-Connection", "Keep-Alive", "TE", "Upgrade",
};

bool is_kept(text_span name)
{
    return field_name_is_one_of(name, kept_fields, std::size(kept_fields));
}

// Names compare after trimmed() and without regard to case, so a name spelled in another case in
// the other head still matches.
bool named_in(const response_head& head, text_span name)
{
    text_span wanted = trimmed(name);
    for (int i = 0; i < head.field_count; ++i) {
        text_span other = trimmed(head.fields[i].name);
        if (other.length == wanted.length && strncasecmp(other.text, wanted.text, wanted.length) == 0)
            return true;
    }
    return false;
}

// The field's line from its name to its value's end, without the line end.
text_span field_text(const response_field& field)
{
    // Relies on name and value pointing into the same line of the head's text, so the span covers
    // the colon and any blanks between them as they were sent.
    return {field.name.text, static_cast<size_t>(field.value.text + field.value.length - field.name.text)};
}

void put_field(head_writer& w, const response_field& field)
{
    text_span text = field_text(field);
    put(w, text.text, text.length);
    put(w, "\r\n");
}

}  // namespace

bool confirms_stored(const response_head& stored, const response_head& not_modified, int64_t now)
{
    // An ETag in the 304 is enough. Only without one does Last-Modified decide, and a date that
    // fails to parse in either head counts as not confirming.
    if (find_field(not_modified, "ETag") >= 0)
        return true;
    if (find_field(not_modified, "Last-Modified") >= 0) {
        int64_t confirmed = 0;
        int64_t held = 0;
        return read_last_modified(not_modified, now, &confirmed) && read_last_modified(stored, now, &held)
               && confirmed == held;
    }
    return true;
}

size_t update_stored_head(const char* stored, const response_head& stored_head, const response_head& update_head,
                          int64_t now, char* out, size_t capacity)
{
    head_writer w = {out, capacity, 0, true};
    if (!put_status_line(w, stored, stored_head.length))
        return 0;
    for (int i = 0; i < stored_head.field_count; ++i) {
        const response_field& field = stored_head.fields[i];
        // The stored Age, Date and variant key are dropped outright, whatever the 304 sends.
        if (field_name_is(field.name, "Age") || field_name_is(field.name, "Date")
            || field_name_is(field.name, variant_field))
            continue;
        // Body and hop fields stay from the stored head even when the 304 repeats them. Other
        // stored fields survive only if the 304 has none of the same name.
        if (is_kept(field.name) || !named_in(update_head, field.name))
            put_field(w, field);
    }
    if (find_field(update_head, "Date") < 0) {
        char date[40];
        format_http_date(now, date, sizeof date);
        put(w, "Date: ");
        put(w, date);
        put(w, "\r\n");
    }
    for (int i = 0; i < update_head.field_count; ++i) {
        const response_field& field = update_head.fields[i];
        // The mirror of the stored pass: each 304 field that is not kept from the stored head is
        // written, so a replaced name appears once, and from the 304.
        if (!is_kept(field.name) && !field_name_is(field.name, variant_field))
            put_field(w, field);
    }
    put(w, "\r\n");
    return w.fits ? w.length : 0;
}
