// Gopher menu lines, the page line of their item, and request paths.
//
// Input: one byte that sizes a small output buffer, the path of a browser's
// URL up to the first line feed, then a menu as a server sends it.
#include "server/gateways/gopher_parse.h"

#include "server/core/html.h"

#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t page_line_size = 8192;  // holds any item's line whole

size_t count_of(const char* text, char c)
{
    return static_cast<size_t>(std::count(text, text + strlen(text), c));
}

bool terminated(const char* field, size_t size)
{
    return strnlen(field, size) < size;
}

// "&lt;" and the like back to their characters.
std::string unescape_entities(const std::string& html)
{
    static const struct {
        const char* entity;
        char c;
    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    std::string text;
    for (size_t i = 0; i < html.size();) {
        bool found = false;
        for (const auto& e : entities) {
            if (html.compare(i, strlen(e.entity), e.entity) == 0) {
                text += e.c;
                i += strlen(e.entity);
                found = true;
                break;
            }
        }
        if (!found)
            text += html[i++];
    }
    return text;
}

// A link on the page leads back to its item: the path of its URL, taken
// apart as the gateway takes a browser's request, names the item's type and
// selector.
void check_link_leads_back(const gopher_item& item, const char* line)
{
    char host_port[gopher_line_size * 6];
    escape_html(item.host_port, host_port, sizeof host_port);
    std::string start = std::string("<A HREF=\"gopher://") + host_port + "/";
    FUZZ_CHECK(strncmp(line, start.c_str(), start.size()) == 0);
    const char* href = line + start.size();
    const char* quote = strchr(href, '"');
    FUZZ_CHECK(quote != nullptr);
    std::string path = "/" + unescape_entities(std::string(href, quote));

    std::vector<char> buffer(path.c_str(), path.c_str() + path.size() + 1);
    gopher_request request;
    FUZZ_CHECK(split_gopher_path(buffer.data(), &request));
    FUZZ_CHECK(request.type == item.type);
    FUZZ_CHECK(strcmp(request.selector, item.selector) == 0);
}

void check_menu_line(const char* line, size_t length, size_t small_size)
{
    gopher_item item;
    if (!split_menu_line(line, length, &item))
        return;
    FUZZ_CHECK(item.type == line[0]);
    FUZZ_CHECK(terminated(item.display, sizeof item.display) && terminated(item.selector, sizeof item.selector)
               && terminated(item.host_port, sizeof item.host_port)
               && terminated(item.icon_class, sizeof item.icon_class));
    if (item.type != 'i')
        FUZZ_CHECK(strchr(item.display, '\t') == nullptr && strchr(item.selector, '\t') == nullptr);

    std::vector<char> page(page_line_size);
    size_t written = format_menu_entry(&item, page.data(), page.size());
    FUZZ_CHECK(written < page.size() && strlen(page.data()) == written);
    bool shown = item.type != '3' && item.type != '7';
    FUZZ_CHECK(shown == (written > 0));
    if (!shown)
        return;
    // Whatever the server sent, its texts stay text: only the markup of the
    // entry is there.
    bool link = item.type != 'i';
    FUZZ_CHECK(count_of(page.data(), '<') == (link ? 3u : 0u) && count_of(page.data(), '>') == (link ? 3u : 0u));
    FUZZ_CHECK(count_of(page.data(), '"') == (link ? 4u : 0u));
    FUZZ_CHECK(written >= 2 && strcmp(page.data() + written - 2, "\r\n") == 0);
    // A line break or a zero byte cannot travel in a URL: the gateway
    // refuses a path that holds one.
    if (link && item.type != '\0' && item.type != '\r' && item.type != '\n'
        && strpbrk(item.selector, "\r\n") == nullptr)
        check_link_leads_back(item, page.data());

    // A small buffer holds the start of the same line.
    std::vector<char> small(small_size);
    size_t cut = format_menu_entry(&item, small.data(), small.size());
    FUZZ_CHECK(cut < small.size() && cut == std::min(written, small_size - 1));
    FUZZ_CHECK(small[cut] == '\0' && memcmp(small.data(), page.data(), cut) == 0);
}

// What a path asks for never holds a line break, so it cannot carry a
// second command to the server.
void check_path(const std::string& text)
{
    std::vector<char> path(text.c_str(), text.c_str() + text.size() + 1);
    gopher_request request;
    if (!split_gopher_path(path.data(), &request))
        return;
    const char* end = path.data() + path.size();
    FUZZ_CHECK(request.selector[0] == '\0' || (request.selector >= path.data() && request.selector < end));
    FUZZ_CHECK(strpbrk(request.selector, "\r\n") == nullptr);
    if (request.query != nullptr) {
        FUZZ_CHECK(request.query >= path.data() && request.query < end);
        FUZZ_CHECK(strpbrk(request.query, "\r\n") == nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t small_size = data[0] % 64 + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const char* end = bytes + size - 1;
    const char* line_feed = static_cast<const char*>(memchr(bytes, '\n', static_cast<size_t>(end - bytes)));
    if (line_feed == nullptr)
        return 0;
    check_path(std::string(bytes, strnlen(bytes, static_cast<size_t>(line_feed - bytes))));

    // Lines as the gateway reads them: up to a line feed within a line's
    // size, until the line that begins with ".".
    for (const char* line = line_feed + 1; line < end && *line != '.';) {
        size_t left = static_cast<size_t>(end - line);
        const char* line_end = static_cast<const char*>(memchr(line, '\n', std::min(left, gopher_line_size)));
        if (line_end == nullptr)
            break;
        size_t length = static_cast<size_t>(line_end - line) + 1;
        std::vector<char> copy(line, line + length);
        check_menu_line(copy.data(), copy.size(), small_size);
        line += length;
    }
    return 0;
}
