// The Gopher gateway's texts apart from the server: menu lines as a table,
// the line reader fed whole and one byte at a time, page lines, request paths.
#include "server/gateways/gopher_parse.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

struct split_case {
    std::string line;
    // When result is 0, only the type is compared and the text fields go unchecked.
    int result;
    char type;
    std::string display;
    std::string selector;
    std::string host_port;
};

TEST(GopherMenuLine, SplitsOrRefusesEachKindOfLine)
{
    // A line splits into the type byte with the display text, the selector, the host and the port,
    // and host_port joins the last two with ":". The port must end in CR LF, LF or a TAB. A line
    // with no end or only three fields is refused. An "i" line is taken with or without dummy
    // fields and leaves host_port empty, while a "3" line keeps it.
    const split_case cases[] = {
        {"1Documents\t/docs\thost\t70\r\n", 1, '1', "Documents", "/docs", "host:70"},
        {"0Read me\t/a b/read me.txt\tgopher.example\t7070\r\n", 1, '0', "Read me", "/a b/read me.txt",
         "gopher.example:7070"},
        {"1Root\t\thost\t70\r\n", 1, '1', "Root", "", "host:70"},
        // Later fields (Gopher+) are dropped; their TAB ends the port even
        // without a CR.
        {"1Plus\t/p\thost\t70\t+\r\n", 1, '1', "Plus", "/p", "host:70"},
        {"0Plus LF\t/p\thost\t70\t+\n", 1, '0', "Plus LF", "/p", "host:70"},
        // An LF alone ends the port as well.
        {"1LF only\t/d\thost\t70\n", 1, '1', "LF only", "/d", "host:70"},
        {"1No end\t/d\thost\t70", 0, '1', "", "", ""},
        {"1Three fields\t/d\thost\r\n", 0, '1', "", "", ""},
        {"Plain text without fields\r\n", 0, 'P', "", "", ""},
        {"\r\n", 0, '\r', "", "", ""},
        {"", 0, 0, "", "", ""},
        // Information lines, with dummy fields, without any, or empty.
        {"iWelcome <home>\t\tnull.host\t1\r\n", 1, 'i', "Welcome <home>", "", ""},
        {"iBare text\n", 1, 'i', "Bare text", "", ""},
        {"i\t\tnull.host\t1\r\n", 1, 'i', "", "", ""},
        {"3Error\t\terror.host\t1\r\n", 1, '3', "Error", "", "error.host:1"},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.line);
        gopher_item item;
        ASSERT_EQ(c.result, split_menu_line(c.line.data(), c.line.size(), &item));
        // The type is checked even for refused lines: it is the first byte of the line, or 0 for
        // an empty one.
        EXPECT_EQ(c.type, item.type);
        if (c.result == 0)
            continue;
        EXPECT_EQ(c.display, item.display);
        EXPECT_EQ(c.selector, item.selector);
        EXPECT_EQ(c.host_port, item.host_port);
    }
}

TEST(GopherMenuLine, IconClassComesFromTheType)
{
    const struct {
        char type;
        const char* icon_class;
    } cases[] = {
        {'0', "text"},  {'h', "text"},   {'1', "menu"},   {'7', "menu"},    {'2', "index"},
        {'4', "binary"}, {'5', "binary"}, {';', "movie"},  {'I', "image"},   {'g', "image"},
        {'s', "sound"},  {'9', "unknown"}, {'i', "unknown"}, {0, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(c.icon_class, gopher_icon_class(c.type));
        // For type 0 the line starts with a NUL byte, which std::string keeps; the size passed to
        // split_menu_line covers the whole line.
        std::string line = std::string(1, c.type) + "X\t/x\th\t70\r\n";
        gopher_item item;
        ASSERT_EQ(1, split_menu_line(line.data(), line.size(), &item));
        // split_menu_line must store the same icon class that gopher_icon_class returns for the
        // type.
        EXPECT_STREQ(c.icon_class, item.icon_class);
    }
}

// ---------------------------------------------------------------------------
// The reader on a socket.

// What gopher_menu_line made of the stream, one word per call, until the end
// mark or a failure; then the bytes left in the socket (the end mark is only
// looked at).
std::string read_menu(const std::string& stream, bool byte_by_byte)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return "no socketpair";
    // The writer runs on its own thread, so a stream bigger than the socket buffer cannot block
    // the reader. It sends the stream whole or one byte per write, then shuts down its write side,
    // so the reader sees end of stream after the last byte.
    std::thread writer([&] {
        if (byte_by_byte) {
            for (char c : stream)
                if (write(pair[1], &c, 1) != 1)
                    break;
        } else if (!stream.empty() && write(pair[1], stream.data(), stream.size()) < 0) {
        }
        shutdown(pair[1], SHUT_WR);
    });
    std::string result;
    for (;;) {
        gopher_item item;
        menu_line got = gopher_menu_line(pair[0], &item);
        if (got == menu_line::item) {
            // An item is logged as "item", its type byte and its display text, so "item 1A" means
            // type '1' with display "A".
            result += std::string("item ") + item.type + item.display + "|";
            continue;
        }
        if (got == menu_line::skipped) {
            result += "skipped|";
            continue;
        }
        result += got == menu_line::end ? "end|" : "failed|";
        break;
    }
    // The writer is joined before the leftover bytes are read, so each byte it sent is already in
    // the socket.
    writer.join();
    char rest[1024];
    // A single receive of up to 1024 bytes collects what the reader left; with the write side
    // shut, n is 0 when nothing remains.
    ssize_t n = recv(pair[0], rest, sizeof rest, 0);
    result += std::string(rest, n > 0 ? static_cast<size_t>(n) : 0);
    close(pair[0]);
    close(pair[1]);
    return result;
}

TEST(GopherMenuLine, ReaderTakesWholeLinesSkipsTheOthersAndTakesNothingAfterTheEndMark)
{
    // A line of exactly size bytes, its CR LF included.
    auto line_of = [](size_t size) {
        std::string prefix = "0";
        std::string suffix = "\t/s\th\t70\r\n";
        // The suffix is 10 bytes, so line_of(200) holds "0" and 189 x's before it.
        return prefix + std::string(size - prefix.size() - suffix.size(), 'x') + suffix;
    };
    const struct {
        const char* name;
        std::string stream;
        std::string expected;
    } cases[] = {
        {"menu", "1A\t/a\th\t70\r\niInfo\n.\r\nafter", "item 1A|item iInfo|end|.\r\nafter"},
        {"end mark first", ".\r\n", "end|.\r\n"},
        {"end mark without line end", ".", "end|."},
        {"longest line", line_of(200) + ".\r\n", "item 0" + std::string(189, 'x') + "|end|.\r\n"},
        {"line one byte too long", line_of(201) + "1A\t/a\th\t70\r\n.\r\n", "skipped|item 1A|end|.\r\n"},
        {"line of 64 KB", line_of(65536) + ".\r\n", "skipped|end|.\r\n"},
        {"line of 64 KB and more", line_of(65537) + ".\r\n", "failed|\n.\r\n"},
        {"lines without fields", "Welcome!\r\n\r\n1A\t/a\th\t70\r\n.\r\n", "skipped|skipped|item 1A|end|.\r\n"},
        {"close inside a line", "1A\t/a\th\t70", "failed|"},
        {"close before the end mark", "1A\t/a\th\t70\r\n", "item 1A|failed|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, read_menu(c.stream, false));
        // Whole and byte-by-byte delivery must yield the same log, so the reader may not depend on
        // how bytes arrive.
        EXPECT_EQ(c.expected, read_menu(c.stream, true));
    }
}

// ---------------------------------------------------------------------------
// Page lines.

std::string entry_of(const std::string& line)
{
    gopher_item item;
    if (split_menu_line(line.data(), line.size(), &item) == 0)
        return "unsplit";
    char out[2051];
    // The returned length must equal strlen of the output, so callers can send exactly that many
    // bytes.
    size_t length = format_menu_entry(&item, out, sizeof out);
    EXPECT_EQ(strlen(out), length);
    return out;
}

std::string link_line(const std::string& href, const std::string& icon, const std::string& display)
{
    return "<A HREF=\"" + href + "\"><IMG ALIGN=absbottom BORDER=0 SRC=\"http://localhost/admin/images/"
           + icon + ".gif\"> " + display + " </A>\r\n";
}

TEST(GopherMenuEntry, LinksEscapeSelectorsAndServerTextIsWrittenAsEntities)
{
    const struct {
        std::string line;
        std::string entry;
    } cases[] = {
        {"1Documents\t/docs\thost\t70\r\n", link_line("gopher://host:70/1/docs", "menu", "Documents")},
        {"0Odd names\t/a b%c?d+e&f\thost\t70\r\n",
         link_line("gopher://host:70/0/a%20b%25c%3fd%2be%26f", "text", "Odd names")},
        {"0Quotes\t/x\"><script>\thost\t70\r\n",
         link_line("gopher://host:70/0/x&quot;&gt;&lt;script&gt;", "text", "Quotes")},
        {"h<b>Tom & Jerry</b>\t/t\th\"ost\t70\r\n",
         link_line("gopher://h&quot;ost:70/h/t", "text", "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;")},
        {"\"Odd type\t/t\thost\t70\r\n", link_line("gopher://host:70/&quot;/t", "unknown", "Odd type")},
        // The type as it is, unless it would end the path or start an escape.
        {"+Mirror\t/m\thost\t70\r\n", link_line("gopher://host:70/+/m", "unknown", "Mirror")},
        {"&Odd\t/m\thost\t70\r\n", link_line("gopher://host:70/&amp;/m", "unknown", "Odd")},
        {"?Odd\t/m\thost\t70\r\n", link_line("gopher://host:70/%3f/m", "unknown", "Odd")},
        {"#Odd\t/m\thost\t70\r\n", link_line("gopher://host:70/%23/m", "unknown", "Odd")},
        {"%Odd\t/m\thost\t70\r\n", link_line("gopher://host:70/%25/m", "unknown", "Odd")},
        {" Odd\t/m\thost\t70\r\n", link_line("gopher://host:70/%20/m", "unknown", "Odd")},
        {"\x7fOdd\t/m\thost\t70\r\n", link_line("gopher://host:70/%7f/m", "unknown", "Odd")},
        {"IPicture\t/p.png\thost\t70\r\n", link_line("gopher://host:70/I/p.png", "image", "Picture")},
        {"iJust <text>\t\tnull.host\t1\r\n", "Just &lt;text&gt;\r\n"},
        {"i\t\tnull.host\t1\r\n", "\r\n"},
        {"3Not found\t\terror.host\t1\r\n", ""},
        {"7Search\t/find\thost\t70\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.entry, entry_of(c.line));
    }
}

TEST(GopherMenuEntry, LongestEscapedEntryFitsTheSendBufferAndSmallBuffersStayTerminated)
{
    // A line of quotes: each byte of it becomes a six-byte entity.
    std::string quotes(60, '"');
    // The line is 1 + 60 + 1 + 60 + 1 + 60 + 5 = 188 bytes. Its 180 quotes become 1080 bytes of
    // entities, and finding " </A>\r\n" shows the entry was not cut in the 2051-byte buffer.
    std::string line = "0" + quotes + "\t" + quotes + "\t" + quotes + "\t70\r\n";
    ASSERT_LE(line.size(), gopher_line_size);
    std::string entry = entry_of(line);
    EXPECT_NE(std::string::npos, entry.find(" </A>\r\n"));

    gopher_item item;
    ASSERT_EQ(1, split_menu_line(line.data(), line.size(), &item));
    char small[16];
    // With a 16-byte buffer the result is cut to 15 bytes and still terminated; the returned
    // length counts only what was written.
    EXPECT_EQ(15u, format_menu_entry(&item, small, sizeof small));
    EXPECT_EQ(15u, strlen(small));
}

// ---------------------------------------------------------------------------
// Request paths.

TEST(GopherPath, SplitsTypeSelectorAndQueryAndRefusesLineBreaksAndNul)
{
    const struct {
        std::string path;
        int result;
        char type;
        std::string selector;
        const char* query;
    } cases[] = {
        {"/", 1, 0, "", nullptr},
        {"/1/docs", 1, '1', "/docs", nullptr},
        {"/1", 1, '1', "", nullptr},
        {"/0/a%20b%25c%3fd", 1, '0', "/a b%c?d", nullptr},
        {"/0a%09b", 1, '0', "a\tb", nullptr},
        {"/0a+b", 1, '0', "a+b", nullptr},
        {"/0a%0d%0aquit", 0, 0, "", nullptr},
        {"/0a%0aquit", 0, 0, "", nullptr},
        {"/0a%0dquit", 0, 0, "", nullptr},
        {"/0a%00b", 0, 0, "", nullptr},
        {"/0a\rb", 0, 0, "", nullptr},
        {"/%0a", 0, 0, "", nullptr},
        // CSO: the query after the first "?" once decoded, "+" as it is.
        {"/2", 1, '2', "", nullptr},
        {"/2?smith", 1, '2', "?smith", "smith"},
        {"/2?smith+jones", 1, '2', "?smith+jones", "smith+jones"},
        {"/2%3fsmith", 1, '2', "?smith", "smith"},
        {"/2?smith%0aquit", 0, 0, "", nullptr},
        // Searches: split at the browser's "?", "+" read as a space.
        {"/7/find", 1, '7', "/find", nullptr},
        {"/7/find?a+b%2bc", 1, '7', "/find", "a b+c"},
        {"/7/f%3fx?q", 1, '7', "/f?x", "q"},
        {"/7/f%3fx", 1, '7', "/f?x", nullptr},
        {"/7/find?", 1, '7', "/find", ""},
        {"/7/find?x%0d%0aquit", 0, 0, "", nullptr},
        {"/7/f%00?x", 0, 0, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The path is copied because split_gopher_path takes a non-const pointer.
        std::string path = c.path;
        gopher_request request;
        ASSERT_EQ(c.result, split_gopher_path(path.data(), &request));
        if (c.result == 0)
            continue;
        EXPECT_EQ(c.type, request.type);
        EXPECT_EQ(c.selector, request.selector);
        // A null query means no "?" was found; "/7/find?" must give an empty query instead, so the
        // two are kept apart.
        if (c.query == nullptr) {
            EXPECT_EQ(nullptr, request.query);
        } else {
            ASSERT_NE(nullptr, request.query);
            EXPECT_STREQ(c.query, request.query);
        }
    }
}

}  // namespace
