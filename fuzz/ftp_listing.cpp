// FTP directory listings: the bytes of a data connection cut into lines,
// each line parsed in the style of the first and put on the page as the
// gateway does, and the directory above the listed one.
//
// Input: the directory being listed (the path of the URL) up to the first
// line feed, then the bytes of the data connection.
#include "server/gateways/ftp_listing.h"

#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t entry_line_size = 8190;  // as the gateway formats an entry

// All lines of the bytes, handed over in pieces of at most piece bytes.
std::vector<std::string> split_lines(const char* data, size_t size, size_t piece)
{
    std::vector<std::string> lines;
    line_splitter splitter;
    for (size_t at = 0; at < size;) {
        size_t end = std::min(size, at + piece);
        while (at < end) {
            bool complete = false;
            size_t taken = split_line(splitter, data + at, end - at, &complete);
            FUZZ_CHECK(taken > 0 && taken <= end - at);
            FUZZ_CHECK(strnlen(splitter.line, sizeof splitter.line) < sizeof splitter.line);
            at += taken;
            if (complete)
                lines.emplace_back(splitter.line, splitter.length);
        }
    }
    if (finish_line(splitter))
        lines.emplace_back(splitter.line, splitter.length);
    return lines;
}

bool points_into(const char* field, const std::vector<char>& line)
{
    return field[0] == '\0' || (field >= line.data() && field < line.data() + line.size());
}

size_t count_of(const char* text, char c)
{
    return static_cast<size_t>(std::count(text, text + strlen(text), c));
}

void check_entry(const std::string& text, listing_style style, const std::string& path)
{
    // The gateway hands the parsers a terminated line; its zero bytes end it.
    std::vector<char> line(text.c_str(), text.c_str() + strlen(text.c_str()) + 1);
    list_entry entry;
    bool dos = style == listing_style::dos_style;
    if (!(dos ? parse_dos_line(line.data(), &entry) : parse_unix_line(line.data(), &entry)))
        return;

    for (const char* field : {entry.kind, entry.size, entry.month, entry.day, entry.time, entry.name, entry.link_target})
        FUZZ_CHECK(points_into(field, line));
    FUZZ_CHECK(entry.name[0] != '\0' && strcmp(entry.name, ".") != 0 && strcmp(entry.name, "..") != 0);

    char href[ftp_line_size];
    entry_href(href, sizeof href, path.c_str(), entry);
    FUZZ_CHECK(strnlen(href, sizeof href) < sizeof href && href[0] == '/');

    // Whatever the server wrote, its texts stay text: the line has the
    // markup of the entry format and nothing more (a link's "->" aside).
    std::vector<char> html(entry_line_size);
    if (dos)
        format_dos_entry(html.data(), html.size(), path.c_str(), entry);
    else
        format_unix_entry(html.data(), html.size(), path.c_str(), entry);
    FUZZ_CHECK(strnlen(html.data(), html.size()) < html.size());
    bool link = !dos && entry.kind[0] == 'l';
    FUZZ_CHECK(count_of(html.data(), '<') == 3 && count_of(html.data(), '>') == (link ? 4u : 3u));
    FUZZ_CHECK(count_of(html.data(), '"') == 4);
    FUZZ_CHECK(strchr(html.data(), '\n') == nullptr);
}

// The directory above: a shorter path from the root that the listed one
// begins with.
void check_parent(const std::string& path)
{
    std::string rooted = path[0] == '/' ? path : "/" + path;
    char parent[ftp_line_size];
    if (!ftp_parent_path(parent, sizeof parent, path.c_str()))
        return;
    size_t length = strnlen(parent, sizeof parent);
    FUZZ_CHECK(length < sizeof parent && parent[0] == '/');
    FUZZ_CHECK(length < rooted.size() && rooted.compare(0, length, parent) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* line_feed = static_cast<const char*>(memchr(bytes, '\n', size));
    if (line_feed == nullptr)
        return 0;
    // The gateway's path is a terminated text of at most a line.
    std::string path(bytes, std::min<size_t>(strnlen(bytes, static_cast<size_t>(line_feed - bytes)), ftp_line_size - 1));
    const char* listing = line_feed + 1;
    size_t listing_size = size - static_cast<size_t>(listing - bytes);

    std::vector<std::string> lines = split_lines(listing, listing_size, listing_size + 1);
    for (const std::string& line : lines)
        FUZZ_CHECK(line.size() < ftp_line_size && line.find('\n') == std::string::npos);
    // Where the data connection cuts its bytes changes nothing.
    size_t piece = size % 17 + 1;
    FUZZ_CHECK(split_lines(listing, listing_size, piece) == lines);

    bool style_known = false;
    listing_style style = listing_style::unix_style;
    for (const std::string& line : lines) {
        if (line.c_str()[0] == '\0')
            continue;
        if (!style_known) {
            style = listing_style_of(line.c_str());
            style_known = true;
        }
        check_entry(line, style, path);
    }
    check_parent(path);
    return 0;
}
