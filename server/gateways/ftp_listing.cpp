// FTP listings as HTML pages.
//
// Listing lines come from the server and are trusted for nothing: names,
// dates and link targets are escaped for HTML before they reach the page,
// every field is cut in place inside the line, and every number is read with
// its range checked. The page is streamed, one entry per line as it arrives.
#include "server/gateways/ftp_listing.h"

#include "server/core/html.h"
#include "server/core/socket_io.h"
#include "server/core/url.h"
#include "server/gateways/file_types.h"
#include "server/gateways/ftp_conversation.h"
#include "server/cache/cache_copy.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The status line has no reason text after the code; the head buffer in send_page_head is sized as
// this text plus made_fields_length.
constexpr const char page_header[] = "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n";
constexpr const char page_title[] = "<HEAD>\r\n<TITLE>Directory:%s</TITLE>\r\n<HEAD>\r\n";
constexpr const char page_body[] =
    "<BODY BACKGROUND=\"ftp://localhost/admin/images/bgftp.gif\" BGCOLOR=\"#C0C0C0\">\r\n"
    "<H3>Current Directory is :<BR>";
constexpr const char page_heading[] =
    "<PRE><IMG SRC=\"ftp://localhost/admin/images/diropen.gif\">%s</PRE></H3><HR>\r\n";
constexpr const char page_upper[] = "<A HREF=\"%s\"><B>To the upper directory</B></A><BR>\r\n";
constexpr const char page_list_start[] = "<PRE>\r\n";
constexpr const char page_end[] = "</PRE>\r\n</BODY>";
constexpr const char page_end_broken[] = "</PRE>\r\n<B>FTP Transfer broken.</B>\r\n</BODY>";

// The "%*s" with an empty string pads the shown name out to name_column; the padding comes from
// format_entry.
constexpr const char entry_format[] =
    "<A HREF=\"%s\"><IMG ALIGN=absbottom BORDER=0 SRC=\"ftp://localhost/admin/images/%s.gif\"> %s</A>%*s%s";

// A cut name is 27 characters and "...", so shown never holds more than 30 characters and its 32
// bytes always suffice.
constexpr size_t shown_name_limit = 28;  // longer names are cut to 27 and "..."
constexpr int name_column = 33;
// Every buffer for escaped text is sized as its source size times this, so even a text made wholly
// of quotes fits.
constexpr size_t html_growth = 6;        // "\"" becomes "&quot;"
constexpr size_t entry_line_size = 8192;  // any entry of a 511-byte line, escaped

// Only a space separates fields; a tab stays inside a field.
bool is_blank(char c)
{
    return c == ' ';
}

// The next field of a line: skips blanks, cuts the field at its end in place
// and moves *cursor past it; nullptr when the line has no more fields.
char* next_field(char** cursor)
{
    // Example: on "drw 2 x" the first call answers "drw", writes a terminator over the blank after
    // it and leaves *cursor on "2".
    char* p = *cursor;
    while (is_blank(*p))
        ++p;
    if (*p == '\0')
        return nullptr;
    char* field = p;
    while (*p != '\0' && !is_blank(*p))
        ++p;
    // At the line's end the cursor stays on the terminator, so the next call answers nullptr
    // instead of reading past the line.
    if (*p != '\0')
        *p++ = '\0';
    *cursor = p;
    return field;
}

bool is_dot_name(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// out must already be terminated; nothing is added once it fills size - 1 bytes, and snprintf cuts
// a text that does not fit.
void append(char* out, size_t size, const char* text)
{
    size_t length = strlen(out);
    if (length + 1 < size)
        snprintf(out + length, size - length, "%s", text);
}

// Past a run of digits; nullptr when there is none.
const char* skip_number(const char* p)
{
    if (*p < '0' || *p > '9')
        return nullptr;
    while (*p >= '0' && *p <= '9')
        ++p;
    return p;
}

void format_entry(char* out, size_t size, const char* current_path, const list_entry& entry, bool dos)
{
    // A DOS entry is a directory when parse_dos_line set kind, which it does only for a size field
    // holding "DIR"; a Unix entry reads the first permission letter.
    const file_type& type = file_type_of(entry.name);
    bool link = !dos && entry.kind[0] == 'l';
    bool directory = dos ? entry.kind[0] != '\0' : entry.kind[0] == 'd';

    char href[ftp_line_size];
    entry_href(href, sizeof href, current_path, entry);
    // The link is URL-escaped in place first and then HTML-escaped, because it lands inside a
    // quoted HREF attribute.
    escape_url(href, sizeof href);
    char href_html[sizeof href * html_growth];
    escape_html(href, href_html, sizeof href_html);

    char shown[32];
    if (strlen(entry.name) > shown_name_limit)
        snprintf(shown, sizeof shown, "%.27s...", entry.name);
    else
        snprintf(shown, sizeof shown, "%s", entry.name);
    // Padding counts the unescaped characters, since an entity shows as one character; it ranges
    // from 3 for a cut 30-character name to 33 for an empty one.
    int padding = name_column - static_cast<int>(strlen(shown));
    char shown_html[sizeof shown * html_growth];
    escape_html(shown, shown_html, sizeof shown_html);

    // Only the server's texts are escaped, not the " -> " between them.
    char month[ftp_line_size * html_growth];
    char day[ftp_line_size * html_growth];
    char time[ftp_line_size * html_growth];
    char target[ftp_line_size * html_growth];
    escape_html(entry.month, month, sizeof month);
    escape_html(entry.day, day, sizeof day);
    escape_html(entry.time, time, sizeof time);
    escape_html(entry.link_target, target, sizeof target);
    // A directory's size field, such as DOS "<DIR>", reads as 0, but no directory branch below
    // shows the size column.
    char size_column[32];
    size_text(read_size_field(entry.size), size_column, sizeof size_column);
    // Room for the four escaped server texts (month, day, time, target) plus the fixed words and
    // columns.
    char details_html[sizeof month * 4 + 128];
    if (dos && directory)
        snprintf(details_html, sizeof details_html, " Directory %10.9s %8s", month, time);
    else if (dos)
        snprintf(details_html, sizeof details_html, "%10s %10.9s %8s %s", size_column, month, time,
                 type.description);
    else if (directory)
        snprintf(details_html, sizeof details_html, " Directory %3s %2s %5s", month, day, time);
    else if (link)
        snprintf(details_html, sizeof details_html, "Symb. Link %3s %2s %5s -> %s", month, day, time,
                 target);
    else
        snprintf(details_html, sizeof details_html, "%10s %3s %2s %5s %s", size_column, month, day,
                 time, type.description);

    // Directories and links share the "menu" icon; every other entry takes the icon of its file
    // type.
    snprintf(out, size, entry_format, href_html, directory || link ? "menu" : type.icon_class,
             shown_html, padding, "", details_html);
}

// The page goes out in a fixed order: answer header, title, body start, heading, the
// upper-directory link, then the opening of the list that list_line fills.
void send_page_head(http_request* request, const char* path)
{
    char path_html[ftp_line_size * html_growth];
    escape_html(path, path_html, sizeof path_html);
    char head[sizeof page_header + made_fields_length];
    long n = format_made_answer(head, sizeof head, "%s", page_header);
    // Only text that formatting actually produced is relayed.
    if (n > 0)
        relay_data(request->cache, head, static_cast<size_t>(n));
    relay_long_text(request->cache, page_title, path_html);
    relay_long_text(request->cache, "%s", page_body);
    relay_long_text(request->cache, page_heading, path_html);
    char parent[ftp_line_size];
    // The root has no parent, so its page has no upper-directory link.
    if (ftp_parent_path(parent, sizeof parent, path)) {
        escape_url(parent, sizeof parent);
        char parent_html[sizeof parent * html_growth];
        escape_html(parent, parent_html, sizeof parent_html);
        relay_long_text(request->cache, page_upper, parent_html);
    }
    relay_long_text(request->cache, "%s", page_list_start);
}

// Where the listing stands between lines.
struct listing_state {
    // The style is decided once, from the first non-empty line, and kept for every later line of
    // the listing.
    bool style_known = false;
    listing_style style = listing_style::unix_style;
    // ftp_list_directory stops reading once this reaches 2.
    int failed_sends = 0;  // in a row
};

void list_line(http_request* request, const char* path, listing_state& state, char* line)
{
    // Skipping empty lines here also keeps an empty first line from deciding the style.
    if (line[0] == '\0')
        return;  // an empty line is no entry, and not the end either
    if (!state.style_known) {
        state.style = listing_style_of(line);
        state.style_known = true;
    }
    list_entry entry;
    bool dos = state.style == listing_style::dos_style;
    if (!(dos ? parse_dos_line(line, &entry) : parse_unix_line(line, &entry)))
        return;
    char html[entry_line_size];
    // Formatting into size - 2 leaves room for the line end: at most 8189 characters, and append
    // then has the 3 bytes "\r\n" and its terminator need.
    if (dos)
        format_dos_entry(html, sizeof html - 2, path, entry);
    else
        format_unix_entry(html, sizeof html - 2, path, entry);
    append(html, sizeof html, "\r\n");
    // A success resets the count, so only two failures in a row end the listing.
    if (relay_data(request->cache, html, strlen(html)))
        state.failed_sends = 0;
    else
        ++state.failed_sends;
}

}  // namespace

// Example: "03-15-24  10:30AM  <DIR>  docs" runs digits, "-", digits, "-", digits and is DOS;
// "drwxr-xr-x ..." or "total 12" fails at the first digit test and is Unix.
listing_style listing_style_of(const char* first_line)
{
    const char* p = first_line;
    while (*p == ' ' || *p == '\t')
        ++p;
    p = skip_number(p);
    if (p == nullptr || *p++ != '-')
        return listing_style::unix_style;
    p = skip_number(p);
    if (p == nullptr || *p++ != '-')
        return listing_style::unix_style;
    return skip_number(p) != nullptr ? listing_style::dos_style : listing_style::unix_style;
}

// Example: "-rw-r--r-- 1 u g 1024 Mar 15 10:30 my file.txt" gives fields 0 to 7 (fields 1 to 3 go
// unused) and the name "my file.txt".
bool parse_unix_line(char* line, list_entry* entry)
{
    *entry = list_entry{};
    char* cursor = line;
    char* fields[8];
    for (char*& field : fields)
        if ((field = next_field(&cursor)) == nullptr)
            return false;
    while (is_blank(*cursor))
        ++cursor;
    // A line of eight fields has no name: nothing to link to.
    if (*cursor == '\0')
        return false;
    entry->kind = fields[0];
    entry->size = fields[4];
    entry->month = fields[5];
    entry->day = fields[6];
    entry->time = fields[7];
    entry->name = cursor;  // to the end of the line, blanks included
    // "a -> b" is cut to the name "a" and the target "b"; a line that ends right at " ->" leaves
    // the target empty, pointing at the terminator instead of past it.
    if (entry->kind[0] == 'l') {
        char* arrow = strstr(cursor, " ->");
        if (arrow != nullptr) {
            *arrow = '\0';
            entry->link_target = arrow[3] == '\0' ? arrow + 3 : arrow + 4;
        }
    }
    // The dot names are tested after the link is cut, so "." and ".." links are dropped too.
    return !is_dot_name(entry->name);
}

// A DOS line gives date, time, size or "<DIR>", and name, in that order.
bool parse_dos_line(char* line, list_entry* entry)
{
    *entry = list_entry{};
    char* cursor = line;
    char* fields[4];
    for (char*& field : fields)
        if ((field = next_field(&cursor)) == nullptr)
            return false;
    entry->month = fields[0];
    entry->time = fields[1];
    entry->size = fields[2];
    // A file's kind stays "", which format_entry reads as no directory.
    if (strstr(fields[2], "DIR") != nullptr)
        entry->kind = fields[2];
    entry->name = fields[3];  // up to its first blank
    return !is_dot_name(entry->name);
}

void format_unix_entry(char* out, size_t size, const char* current_path, const list_entry& entry)
{
    format_entry(out, size, current_path, entry, false);
}

void format_dos_entry(char* out, size_t size, const char* current_path, const list_entry& entry)
{
    format_entry(out, size, current_path, entry, true);
}

// The result always starts with "/" and the directory part always ends with "/", whether
// current_path has them or not.
void entry_href(char* out, size_t size, const char* current_path, const list_entry& entry)
{
    // With no room not even the terminator can be written.
    if (size == 0)
        return;
    snprintf(out, size, "%s%s", current_path[0] == '/' ? "" : "/", current_path);
    size_t length = strlen(out);
    if (length == 0 || out[length - 1] != '/')
        append(out, size, "/");

    const char* target = entry.link_target;
    if (target[0] == '\0') {
        append(out, size, entry.name);
    } else if (target[0] == '/') {
        // An absolute target replaces the directory part altogether.
        snprintf(out, size, "%s", target);
    } else if (strncmp(target, "./", 2) == 0) {
        append(out, size, target + 2);
    } else {
        // Each leading "../" climbs one directory, but never above the root.
        while (strncmp(target, "../", 3) == 0 && strlen(out) > 1) {
            out[strlen(out) - 1] = '\0';
            char* slash = strrchr(out, '/');
            if (slash == nullptr)
                break;
            slash[1] = '\0';
            target += 3;
        }
        append(out, size, target);
    }
}

void size_text(int64_t bytes, char* out, size_t size)
{
    long long n = bytes;
    if (n < 1024)
        snprintf(out, size, "%4lld bytes", n);
    else if (n < 1048576)
        snprintf(out, size, "%4lld kB", n / 1024);
    else if (n < 1073741824)
        snprintf(out, size, "%4lld MB", n / 1048576);
    else
        snprintf(out, size, "???? GB");
}

int64_t read_size_field(const char* text)
{
    // strtoll saturates instead of overflowing: a huge size shows as "???? GB".
    return strtoll(text, nullptr, 10);
}

bool ftp_parent_path(char* out, size_t size, const char* path)
{
    // Two bytes more than a line: a "/" may be put before the path, plus the terminator.
    char whole[ftp_line_size + 2];
    snprintf(whole, sizeof whole, "%s%s", path[0] == '/' ? "" : "/", path);
    size_t length = strlen(whole);
    // Example: "/pub/docs/" loses its trailing "/", and the cut at the last slash leaves "/pub";
    // "/pub" cuts at the leading slash and keeps it, giving "/"; "/" and "" have no parent.
    if (length > 0 && whole[length - 1] == '/')
        whole[--length] = '\0';
    if (length <= 1)
        return false;
    char* slash = strrchr(whole, '/');
    if (slash == whole)
        slash[1] = '\0';
    else
        *slash = '\0';
    snprintf(out, size, "%s", whole);
    return true;
}

// The splitter carries a partial line from one call to the next; the caller passes the rest of its
// chunk again after a completed line.
size_t split_line(line_splitter& splitter, const char* data, size_t size, bool* complete)
{
    *complete = false;
    // The line delivered by the last call is used, so this call starts a new one.
    if (splitter.ended) {
        splitter.length = 0;
        splitter.ended = false;
    }
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            // Only one carriage return right before the line feed is dropped.
            if (splitter.length > 0 && splitter.line[splitter.length - 1] == '\r')
                --splitter.length;
            splitter.line[splitter.length] = '\0';
            splitter.ended = true;
            *complete = true;
            return i + 1;
        }
        if (splitter.length < sizeof splitter.line - 1)
            splitter.line[splitter.length++] = data[i];
    }
    // A line still open is kept terminated so splitter.line is always a string, and ended stays
    // false so the next call continues it.
    splitter.line[splitter.length] = '\0';
    return size;
}

bool finish_line(line_splitter& splitter)
{
    // Nothing is left when the last line already ended with a line feed or no byte came after it;
    // setting ended makes a second call false.
    if (splitter.ended || splitter.length == 0)
        return false;
    if (splitter.line[splitter.length - 1] == '\r')
        --splitter.length;
    splitter.line[splitter.length] = '\0';
    splitter.ended = true;
    return true;
}

bool ftp_list_directory(http_request* request, ftp_conversation& ftp)
{
    connection_record& connection = request->connection;
    // Read before the phase is overwritten: only an accepted PORT leaves phase_port_accepted here.
    bool active = ftp.phase == phase_port_accepted;

    ftp.phase = phase_type;
    if (!ftp_command(connection, ftp, "TYPE A\r\n"))
        return false;
    // A refusal answers true and leaves the phase at phase_type, which chooses the error page; the
    // same holds for LIST below.
    if (ftp.reply != 200)
        return true;

    ftp.phase = phase_list;
    if (!ftp_command(connection, ftp, "LIST %s\r\n", ftp.path))
        return false;
    if (ftp.reply != 150 && ftp.reply != 125)
        return true;

    // In active mode the server connects only after it accepts LIST, so the accept comes here; a
    // failed accept is reported under phase_port, a foreign peer under phase_list.
    if (active) {
        data_accept accepted = ftp_accept_data(connection, ftp);
        if (accepted == data_accept::failed)
            ftp.phase = phase_port;
        if (accepted != data_accept::accepted)
            return false;
    }

    ftp.phase = phase_listing;
    ftp.header_sent = true;
    send_page_head(request, ftp.path);

    listing_state state;
    line_splitter splitter;
    char chunk[4096];
    size_t have = 0;
    size_t used = 0;
    // The loop runs while the reply is still the preliminary 150 or 125; the final reply read at
    // the end of the data replaces it and ends the loop.
    while ((ftp.reply == 150 || ftp.reply == 125) && state.failed_sends < 2) {
        if (used == have) {
            origin_wait wait = wait_for_origin(request->cache, ftp.data_socket);
            if (wait == origin_wait::client_gone) {
                // A client that left ends the page as broken, the same as two failed sends.
                state.failed_sends = 2;  // as when the sends fail
                break;
            }
            // Any other outcome of the wait, apart from readable data, breaks the conversation.
            if (wait != origin_wait::readable) {
                ftp_close_data(ftp);
                return false;
            }
            long n = socket_recv(ftp.data_socket, chunk, sizeof chunk);
            if (n < 0) {
                connection.error_code = static_cast<uint32_t>(socket_last_error());
                ftp_close_data(ftp);
                return false;
            }
            // The server closed the data connection: a last line without a line feed is still
            // listed, then the final reply is read; an unreadable one sets the reply to -1 and
            // ends the loop.
            if (n == 0) {
                if (finish_line(splitter))
                    list_line(request, ftp.path, state, splitter.line);
                ftp_reply(connection, ftp);
                continue;
            }
            have = static_cast<size_t>(n);
            used = 0;
        }
        bool complete = false;
        // split_line may take only part of the chunk; the rest is split before anything more is
        // received.
        used += split_line(splitter, chunk + used, have - used, &complete);
        if (complete)
            list_line(request, ftp.path, state, splitter.line);
    }

    ftp_close_data(ftp);
    // With the control connection broken the page is left unfinished and the step fails.
    if (ftp.reply < 0)
        return false;
    // The listing is whole only when the server said 226 and the browser took the lines.
    bool whole = ftp.reply == 226 && state.failed_sends < 2;
    relay_long_text(request->cache, "%s", whole ? page_end : page_end_broken);
    relay_generated_by_footer(request->cache);
    ftp.complete = whole;
    return true;
}
