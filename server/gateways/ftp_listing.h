// FTP directory listings turned into HTML: the parsers of the two listing
// styles, the formatting of one entry, and the pieces of the page. All of
// them take bytes, never sockets; ftp_list_directory (ftp_conversation.h)
// drives them from the data connection.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t ftp_line_size = 512;  // a longer line is cut to 511 bytes

// The fields of one listing line; each points into the line, "" when absent.
struct list_entry {
    const char* kind = "";         // Unix: the permissions; DOS: the size field when it holds "DIR"
    const char* size = "";
    const char* month = "";        // Unix: the month; DOS: the date
    const char* day = "";          // Unix only
    const char* time = "";         // time, or the year of an old Unix entry
    const char* name = "";
    const char* link_target = "";  // Unix symbolic links: the text after " -> "
};

enum class listing_style { unix_style, dos_style };

// DOS style when the first line begins with a date "n-n-n", else Unix style.
listing_style listing_style_of(const char* first_line);

// Cut one line (without its line end) into an entry, in place. False for a
// line that is no entry: fewer than nine Unix or four DOS fields (headers,
// "total 12"), or the names "." and "..".
bool parse_unix_line(char* line, list_entry* entry);
bool parse_dos_line(char* line, list_entry* entry);

// The HTML line of an entry, without its line end: link, icon, name cut to 30
// characters and padded to 33, then the details. Texts of the server are
// escaped for HTML; the link keeps its URL escaping.
void format_unix_entry(char* out, size_t size, const char* current_path, const list_entry& entry);
void format_dos_entry(char* out, size_t size, const char* current_path, const list_entry& entry);

// The path an entry links to, before URL escaping: the current directory and
// the name, or for a symbolic link its target resolved against the directory.
void entry_href(char* out, size_t size, const char* current_path, const list_entry& entry);

// The size column: "%4d bytes", kB, MB, or "???? GB" from 1 GiB on.
void size_text(int64_t bytes, char* out, size_t size);
// A listing's size field as a number; text that is no number reads as 0.
int64_t read_size_field(const char* text);

// The directory above path; false when path is the root.
bool ftp_parent_path(char* out, size_t size, const char* path);

// Gathers listing lines from the bytes of the data connection. A line ends
// at a line feed, with a carriage return before it dropped; bytes past 511
// are dropped until the line ends.
struct line_splitter {
    char line[ftp_line_size];
    size_t length = 0;
    bool ended = false;
};

// Takes bytes up to and including the first line feed and answers how many
// it took; *complete tells that a line ended and stands in splitter.line.
size_t split_line(line_splitter& splitter, const char* data, size_t size, bool* complete);
// At the end of the data: true when an unfinished last line is left to use.
bool finish_line(line_splitter& splitter);
