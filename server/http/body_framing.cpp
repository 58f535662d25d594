#include "server/http/body_framing.h"

#include "server/http/response_head.h"

namespace {

// Larger lengths are taken for garbage, not for bodies.
constexpr int64_t length_limit = int64_t{1} << 50;
constexpr int chunk_size_digits = 12;

// The steps of a chunked body: chunk-size [ext] CRLF, data CRLF, ..., the
// last chunk "0" [ext] CRLF, trailer lines, CRLF. A bare LF is taken for CRLF.
enum chunk_step : uint8_t {
    size_start,    // the first hex digit of a size
    size_digits,   // more digits, an extension, or the line end
    size_ext,      // an extension, up to the line end
    size_lf,       // the LF after the size line's CR
    chunk_data,    // remaining bytes of data
    data_cr,       // the CR after the data
    data_lf,       // the LF after it
    trailer_start, // a trailer line, or the empty line that ends the body
    trailer_line,  // the rest of a trailer line
    trailer_lf,    // the LF of the final empty line
    chunks_done,
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void breaks(body_framing& f)
{
    f.broken = true;
    f.complete = false;
}

void size_line_ended(body_framing& f)
{
    if (f.remaining == 0) {
        f.chunk_step = trailer_start;
    } else {
        f.chunk_step = chunk_data;
    }
}

// The count of bytes that belong to the body: all of them, up to its end.
size_t follow_chunks(body_framing& f, const char* data, size_t length)
{
    size_t i = 0;
    for (; i < length && !f.broken && f.chunk_step != chunks_done; ++i) {
        char c = data[i];
        switch (f.chunk_step) {
        case size_start:
        case size_digits: {
            int value = hex_value(c);
            if (value >= 0 && f.size_digits < chunk_size_digits) {
                f.remaining = f.remaining * 16 + static_cast<uint64_t>(value);
                ++f.size_digits;
                f.chunk_step = size_digits;
            } else if (f.chunk_step == size_start || value >= 0) {
                breaks(f);
            } else if (c == ';' || c == ' ' || c == '\t') {
                f.chunk_step = size_ext;
            } else if (c == '\r') {
                f.chunk_step = size_lf;
            } else if (c == '\n') {
                size_line_ended(f);
            } else {
                breaks(f);
            }
            break;
        }
        case size_ext:
            if (c == '\r')
                f.chunk_step = size_lf;
            else if (c == '\n')
                size_line_ended(f);
            break;
        case size_lf:
            if (c == '\n')
                size_line_ended(f);
            else
                breaks(f);
            break;
        case chunk_data: {
            uint64_t take = length - i;
            if (take > f.remaining)
                take = f.remaining;
            f.remaining -= take;
            i += take - 1;
            if (f.remaining == 0)
                f.chunk_step = data_cr;
            break;
        }
        case data_cr:
        case data_lf:
            if (c == '\r' && f.chunk_step == data_cr) {
                f.chunk_step = data_lf;
            } else if (c == '\n') {
                f.chunk_step = size_start;
                f.size_digits = 0;
            } else {
                breaks(f);
            }
            break;
        case trailer_start:
            if (c == '\r') {
                f.chunk_step = trailer_lf;
            } else if (c == '\n') {
                f.chunk_step = chunks_done;
                f.complete = true;
            } else {
                f.chunk_step = trailer_line;
            }
            break;
        case trailer_line:
            if (c == '\n')
                f.chunk_step = trailer_start;
            break;
        case trailer_lf:
            if (c == '\n') {
                f.chunk_step = chunks_done;
                f.complete = true;
            } else {
                breaks(f);
            }
            break;
        default:
            breaks(f);
            break;
        }
    }
    return f.broken ? length : i;
}

// The Content-Length fields: one value, repeated any number of times
// ("5, 5" or two fields of 5), or -2 when they disagree or are no numbers;
// -1 when there is none.
int64_t content_length(const response_head& head)
{
    int64_t length = -1;
    for (int i = find_field(head, "Content-Length"); i >= 0; i = find_field(head, "Content-Length", i + 1)) {
        text_span rest = head.fields[i].value;
        text_span item;
        bool any = false;
        while (next_list_item(rest, &item)) {
            int64_t value = 0;
            if (!parse_decimal(item, length_limit, &value) || value == length_limit
                || (length >= 0 && value != length))
                return -2;
            length = value;
            any = true;
        }
        if (!any)
            return -2;
    }
    return length;
}

// By the last transfer coding: chunked, or else the close delimits the body.
// Chunked anywhere but last is ambiguous.
body_kind transfer_kind(const response_head& head, bool* ambiguous)
{
    bool chunked_last = false;
    for (int i = find_field(head, "Transfer-Encoding"); i >= 0; i = find_field(head, "Transfer-Encoding", i + 1)) {
        text_span rest = head.fields[i].value;
        text_span item;
        while (next_list_item(rest, &item)) {
            if (chunked_last)
                *ambiguous = true;  // a coding after chunked, or chunked twice
            chunked_last = span_equals_no_case(item, "chunked");
        }
    }
    return chunked_last ? body_kind::chunked : body_kind::until_close;
}

}  // namespace

body_framing chunked_framing()
{
    body_framing f{};
    f.kind = body_kind::chunked;
    return f;
}

body_framing framing_of(const response_head& head, bool head_request)
{
    body_framing f{};
    int status = head.status_code;
    if (head_request || (status >= 100 && status < 200) || status == 204 || status == 304) {
        f.kind = body_kind::none;
        f.complete = true;
        return f;
    }
    int64_t length = content_length(head);
    if (find_field(head, "Transfer-Encoding") >= 0) {
        f.kind = transfer_kind(head, &f.ambiguous);
        bool http_1_0 = head.version_major == 1 && head.version_minor == 0;
        if (length != -1 || http_1_0)
            f.ambiguous = true;
        return f;
    }
    if (length == -2) {
        f.kind = body_kind::until_close;
        f.ambiguous = true;
        f.bad_length = true;
    } else if (length >= 0) {
        f.kind = body_kind::length;
        f.remaining = static_cast<uint64_t>(length);
        f.complete = length == 0;
    } else {
        f.kind = body_kind::until_close;
    }
    return f;
}

size_t follow_body(body_framing& f, const char* data, size_t length)
{
    if (f.broken)
        return length;
    switch (f.kind) {
    case body_kind::none:
        return 0;
    case body_kind::length: {
        size_t taken = length < f.remaining ? length : static_cast<size_t>(f.remaining);
        f.remaining -= taken;
        f.complete = f.remaining == 0;
        return taken;
    }
    case body_kind::chunked:
        return follow_chunks(f, data, length);
    case body_kind::until_close:
        break;
    }
    return length;
}

void body_closed(body_framing& f)
{
    if (f.kind == body_kind::until_close && !f.broken)
        f.complete = true;
}
