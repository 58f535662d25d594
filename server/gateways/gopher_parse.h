// Gopher texts taken apart and put together: the request path, menu lines and
// the page line of a menu entry.
//
// Everything here works on bytes, apart from gopher_menu_line, which only
// reads one line off the socket and hands it to split_menu_line; tests feed
// the rest with tables. All of it handles text that a browser or a Gopher
// server chose, so nothing trusts a terminator or a field to be where the
// protocol says.
#pragma once

#include "platform/sockets.h"

#include <cstddef>

// Longest menu line, its line feed included; a longer one is skipped, up to
// a line of gopher_line_limit bytes.
constexpr size_t gopher_line_size = 200;
constexpr size_t gopher_line_limit = 65536;

// One split menu line. Every field is terminated; none is longer than a line.
struct gopher_item {
    char type;                         // the line's first byte
    char display[gopher_line_size];    // from the second byte to the first TAB
    char selector[gopher_line_size];   // between the first and the second TAB
    char host_port[gopher_line_size];  // host, ":", port; empty on information lines
    char icon_class[32];               // by gopher_icon_class
};

// What gopher_menu_line read.
enum class menu_line { failed, item, skipped, end };

// The icon name of an item type ("text", "menu", ... "unknown").
const char* gopher_icon_class(char type);

// Splits the length bytes of one menu line (its line end included or not).
// An information line (type "i") needs no TAB: its display runs to the first
// TAB or line end. Any other line needs three TABs, and its port must end at
// a fourth TAB or at a line end (CR, or LF alone); false when it does not
// split.
bool split_menu_line(const char* line, size_t length, gopher_item* item);

// Reads the next menu line from s: end when it begins with "." (nothing
// more is read), item when it came whole within gopher_line_size bytes and
// split, skipped for any other line that ended, failed when the connection
// closed or erred first, or the line ran past gopher_line_limit or past the
// socket's receive time-out (the socket's last error is 0 unless a receive
// failed). No byte after the line is taken.
menu_line gopher_menu_line(socket_t s, gopher_item* item);

// Writes the page line of an item into out, always terminated: a link with
// its icon, the display alone for an information line. Server text is
// written as HTML entities, the selector URL-escaped, the type as it is
// unless it would change what the link means. Answers the length, 0 for the
// items that are not shown (errors and searches).
size_t format_menu_entry(const gopher_item* item, char* out, size_t size);

// What a request path asks the Gopher server for.
struct gopher_request {
    char type;              // item type; 0 for the root menu ("/")
    const char* selector;   // decoded, terminated
    const char* query;      // decoded text after "?" of a search (types 2, 7), or nullptr
};

// Decodes path in place and takes it apart: "/", the type, the selector.
// A search (type 7) splits at the "?" that the browser put into the URL and
// reads "+" in its query as a space, as a browser writes it there; a CSO
// query (type 2) is the text after the first "?" of the decoded path, taken
// as it is. False when the selector or the query holds a CR, an LF or a
// NUL: such bytes would let a URL send commands of its choice to the server.
bool split_gopher_path(char* path, gopher_request* request);
