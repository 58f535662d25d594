// The FTP gateway's pieces that work on bytes: the file type table, reply
// lines, 227 answers, listing lines of both styles, the HTML of one entry,
// links, sizes and the upper directory.
#include "server/gateways/file_types.h"
#include "server/gateways/ftp_conversation.h"
#include "server/gateways/ftp_listing.h"

#include "platform/error_codes.h"
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// File types

TEST(FileType, TableHas97RecordsAndAnEndMarker)
{
    // The loop index goes into each failure message, so a record with an empty extension can be
    // found by its position; the check covers indexes 0 up to file_type_count - 1.
    for (int i = 0; i < file_type_count; ++i)
        EXPECT_NE('\0', file_types[i].extension[0]) << i;
    // The record at index file_type_count is compared byte for byte, padding included, against
    // zero bytes of the same size, so each of its fields must be zero.
    const file_type& end = file_types[file_type_count];
    const char* bytes = reinterpret_cast<const char*>(&end);
    EXPECT_EQ(std::string(sizeof end, '\0'), std::string(bytes, sizeof end));
    // Pins "zip" at index 96, so inserting or removing a record ahead of it fails this check.
    EXPECT_STREQ("zip", file_types[96].extension);
}

TEST(FileType, LookupByLastDotWithoutRegardToCase)
{
    struct lookup_case {
        const char* name;
        const char* content_type;
        const char* icon_class;
        const char* description;
    };
    // By these cases the extension is the text after the last dot, even when a slash follows it
    // ("/pub/tools.old/README" looks up "old/README" and misses), and it is compared without
    // regard to case. A name with no dot gets text/plain with icon "unknown", while an unmatched
    // extension, including the empty one after a trailing dot, gets application/octet-stream.
    // "a.tar.gz" matches on "gz", and "x.cpio4" is not matched by a shorter record.
    const lookup_case cases[] = {
        {"README", "text/plain", "unknown", ""},
        {"", "text/plain", "unknown", ""},
        {"archive.TAR", "application/x-tar", "binary", "Tar Compressed Data"},
        {"file.xyz", "application/octet-stream", "unknown", ""},
        {"/pub/tools.old/README", "application/octet-stream", "unknown", ""},
        {"name.", "application/octet-stream", "unknown", ""},
        {"main.c", "text/plain", "text", "C Source-Text"},
        {"MAIN.C", "text/plain", "text", "C Source-Text"},
        {"old.Z", "application/x-compressed", "binary", "Compressed Data"},
        {"old.z", "application/x-compressed", "binary", "Compressed Data"},
        {"a.tar.gz", "application/x-gzip", "binary", "GZip Compressed Data"},
        {"photo.jpeg", "image/jpeg", "image", "JPEG Image"},
        {"page.htm", "text/html", "text", "Hypertext File"},
        {"clip.mpg", "video/mpeg", "movie", "MPEG Video"},
        {"bell.wav", "audio/x-wav", "sound", "WAV Audio"},
        {"x.sv4cpio", "application/x-sv4cpio", "binary", "Binary"},
        {"x.cpio4", "application/octet-stream", "unknown", ""},  // a longer text is no match
        {"x.!!!", "application/octet-stream", "unknown", ""},
        {"x.???", "text/plain", "unknown", ""},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three fields are compared with EXPECT_STREQ, so an expected "" requires a non-null
        // empty string; a null description would fail.
        const file_type& type = file_type_of(c.name);
        EXPECT_STREQ(c.content_type, type.content_type);
        EXPECT_STREQ(c.icon_class, type.icon_class);
        EXPECT_STREQ(c.description, type.description);
    }
}

// ---------------------------------------------------------------------------
// Replies

TEST(FtpReply, LineCodeOnlyForTheLastLineOfAReply)
{
    struct line_case {
        const char* line;
        int code;
    };
    // A code is returned only for three digits followed by a space or the end of the line. A
    // hyphen after the digits, leading blanks, two or four digits, a letter among the digits and
    // an empty line give -1. "999 x" shows the value is not checked against known codes.
    const line_case cases[] = {
        {"220 Ready", 220},  {"220", 220},        {"220-Welcome", -1}, {" 220 indented", -1},
        {"\t220 tab", -1},   {"Hello there", -1}, {"22", -1},          {"2200 x", -1},
        {"22a text", -1},    {"", -1},            {"999 x", 999},
    };
    // The length comes from strlen, so the line is handed over without its line end.
    for (const line_case& c : cases)
        EXPECT_EQ(c.code, ftp_reply_line_code(c.line, strlen(c.line))) << c.line;
}

// Replies are read from a socket; a socket pair stands in for the server.
class FtpReplyRead : public testing::Test {
protected:
    // ends[0] is the gateway's side, read by ftp_read_reply, and ends[1] plays the server. An
    // ASSERT in SetUp ends the test before its body if the pair cannot be made.
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends)); }
    void TearDown() override
    {
        // ends[1] may already have been closed by server_closes, which marks it -1, so it is
        // closed here only when still open.
        close(ends[0]);
        if (ends[1] >= 0)
            close(ends[1]);
    }
    void server_sends(const std::string& bytes)
    {
        // The whole string must go out in one write; a partial write fails the test rather than
        // leaving the reader with fewer bytes than the case expects.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(ends[1], bytes.data(), bytes.size()));
    }
    void server_closes()
    {
        close(ends[1]);
        // Marking the end -1 keeps TearDown from closing the descriptor a second time.
        ends[1] = -1;
    }
    int ends[2] = {-1, -1};
    // ftp_read_reply writes the reply's text, the part after the code and its separator, into this
    // buffer.
    char buffer[ftp_reply_size];
};

TEST_F(FtpReplyRead, MultiLineRepliesAreReadToTheirLastLine)
{
    // The reply opens with "220-", then has an indented line and a plain line that are neither its
    // end, and closes at "220 Ready."; the 331 and 230 replies follow in the same write.
    server_sends("220-Welcome to the archive\r\n"
                 "    indented notes\r\n"
                 "plain text inside the reply\r\n"
                 "220 Ready.\r\n"
                 "331 Password required\n"
                 "230\r\n");
    // One call consumes the four lines of the 220 reply and nothing after them, so the next call
    // starts at the 331 line.
    EXPECT_EQ(220, ftp_read_reply(ends[0], buffer));
    EXPECT_STREQ("Ready.", buffer);
    // A bare line feed ends a line too; the next reply stayed in the socket.
    EXPECT_EQ(331, ftp_read_reply(ends[0], buffer));
    EXPECT_STREQ("Password required", buffer);
    EXPECT_EQ(230, ftp_read_reply(ends[0], buffer));
    // A bare "230" line gives an empty text, not text left from the previous reply.
    EXPECT_STREQ("", buffer);
}

TEST_F(FtpReplyRead, ReplyCutOffByTheCloseIsUnreadable)
{
    // Only the opening line of a multi-line reply arrives before the close, so the reader never
    // sees a last line and must report -1 instead of 220.
    server_sends("220-only the first line\r\n");
    server_closes();
    EXPECT_EQ(-1, ftp_read_reply(ends[0], buffer));
}

TEST_F(FtpReplyRead, LongLinesKeepTheirFirst511BytesUpTo64KB)
{
    // Each case is followed by a short reply that must come out whole: the
    // rest of a long line is dropped, and nothing beyond it.
    const std::string x(70000, 'x');
    const struct {
        const char* name;
        std::string reply;
        int code;
        std::string text;
    } cases[] = {
        {"511 bytes with the line end", "200 " + x.substr(0, 505) + "\r\n", 200, x.substr(0, 505)},
        {"512 bytes: its CR goes with the rest", "200 " + x.substr(0, 506) + "\r\n", 200, x.substr(0, 506)},
        {"a long banner", "220 " + x.substr(0, 3000) + "\r\n", 220, x.substr(0, 507)},
        {"long lines inside a reply", "220-" + x.substr(0, 3000) + "\r\n " + x.substr(0, 900) + "\n220 Ready.\r\n",
         220, "Ready."},
        {"64 KB with the line end", "220 " + x.substr(0, 65530) + "\r\n", 220, x.substr(0, 507)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The short "230 Next." reply after each case must come out whole, which shows that
        // dropping the tail of a long line took no bytes from the next reply.
        server_sends(c.reply + "230 Next.\r\n");
        EXPECT_EQ(c.code, ftp_read_reply(ends[0], buffer));
        EXPECT_EQ(c.text, buffer);
        EXPECT_EQ(230, ftp_read_reply(ends[0], buffer));
        EXPECT_STREQ("Next.", buffer);
    }

    // One byte more and the line is no reply line at all.
    server_sends("220 " + x.substr(0, 65531) + "\r\n");
    EXPECT_EQ(-1, ftp_read_reply(ends[0], buffer));
}

TEST_F(FtpReplyRead, ReplyThatNeverEndsOrNeverComesStopsAtTheTimeOut)
{
    timeval timeout{0, 200 * 1000};
    // The 200 ms limit is set with SO_RCVTIMEO on the reader's socket, so a silent server ends the
    // receive inside ftp_read_reply.
    ASSERT_EQ(0, setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout));

    // Silence: the receive's own time-out.
    EXPECT_EQ(-1, ftp_read_reply(ends[0], buffer));
    // A silent server is reported as WSAETIMEDOUT through the platform layer's socket_last_error.
    EXPECT_EQ(WSAETIMEDOUT, socket_last_error());

    // Lines of a reply that keep coming, each well within the time-out: the
    // reply as a whole gets no more time than one receive.
    std::atomic<bool> done{false};
    // The writer stops after 1000 lines, about ten seconds at 10 ms each, or sooner once done is
    // set. Each "220-more\r\n" is 10 bytes, matching the length passed to write.
    std::thread server([&] {
        for (int i = 0; i < 1000 && !done; ++i) {
            if (write(ends[1], "220-more\r\n", 10) != 10)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_EQ(-1, ftp_read_reply(ends[0], buffer));
    // An error value of 0 tells this give-up apart from the receive time-out above.
    EXPECT_EQ(0, socket_last_error());
    // done is set before join, so the writer leaves its loop instead of running out its 1000
    // lines.
    done = true;
    server.join();
}

// ---------------------------------------------------------------------------
// 227 answers

TEST(FtpPassive, PortOfA227AnswerWithEveryNumberChecked)
{
    struct passive_case {
        const char* text;
        bool parsed;
        uint16_t port;
    };
    // The port is the fifth number times 256 plus the sixth: (4,1) gives 1025, (255,255) gives
    // 65535, (0,21) gives 21 and (5,6) gives 1286. Spaces after the commas and a missing ")" are
    // accepted. At least one character must come before "(". Five numbers, a value over 255, a
    // leading zero, a sign, an empty field and a number too large to convert are refused.
    const passive_case cases[] = {
        {"Entering Passive Mode (127,0,0,1,4,1).", true, 1025},
        {"=(192,0,2,7,255,255)", true, 65535},
        {"Entering Passive Mode ( 10, 1, 2, 3, 0, 21)", true, 21},
        {"x (1,2,3,4,5,6", true, 1286},
        {"(127,0,0,1,4,1)", false, 0},  // nothing before "("
        {"Entering Passive Mode", false, 0},
        {"x (1,2,3,4,5)", false, 0},
        {"x (1,2,3,4,256,1)", false, 0},
        {"x (1,2,3,4,0021,1)", false, 0},
        {"x (-1,2,3,4,5,6)", false, 0},
        {"x (1,2,3,4,5,,6)", false, 0},
        {"x (99999999999999999999,2,3,4,5,6)", false, 0},
    };
    for (const passive_case& c : cases) {
        uint16_t port = 0;
        EXPECT_EQ(c.parsed, parse_passive_reply(c.text, &port)) << c.text;
        // The port is checked only on success, so nothing is asserted about it after a refusal.
        if (c.parsed) {
            EXPECT_EQ(c.port, port) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// Listing lines

struct entry_fields {
    // The list_entry fields are copied into std::string, so a whole entry compares with one
    // EXPECT_EQ and prints in a failure message.
    std::string kind, size, month, day, time, name, link_target;
};

entry_fields fields_of(const list_entry& e)
{
    return {e.kind, e.size, e.month, e.day, e.time, e.name, e.link_target};
}

bool operator==(const entry_fields& a, const entry_fields& b)
{
    return a.kind == b.kind && a.size == b.size && a.month == b.month && a.day == b.day
           && a.time == b.time && a.name == b.name && a.link_target == b.link_target;
}

std::ostream& operator<<(std::ostream& out, const entry_fields& e)
{
    // The fields are printed between "|" marks, so an empty field shows as "||" in a failure
    // message.
    return out << "{" << e.kind << "|" << e.size << "|" << e.month << "|" << e.day << "|" << e.time
               << "|" << e.name << "|" << e.link_target << "}";
}

struct line_case {
    std::string line;
    // When is_entry is false the fields stay empty and are never compared.
    bool is_entry;
    entry_fields fields;
};

TEST(FtpListing, StyleIsDosWhenTheFirstLineBeginsWithADate)
{
    // DOS style needs a date at the start, "mm-dd-yy" or "mm-dd-yyyy". "12-31 notes" and "12-31-x"
    // fall back to Unix style, as does any line that does not begin with a date.
    EXPECT_EQ(listing_style::dos_style, listing_style_of("12-31-96  10:15AM  <DIR>  docs"));
    EXPECT_EQ(listing_style::dos_style, listing_style_of("01-02-2024  09:00PM  12 a.txt"));
    EXPECT_EQ(listing_style::unix_style, listing_style_of("-rw-r--r-- 1 ftp ftp 12 Jan 1 1996 a"));
    EXPECT_EQ(listing_style::unix_style, listing_style_of("total 12"));
    EXPECT_EQ(listing_style::unix_style, listing_style_of("12-31 notes"));
    EXPECT_EQ(listing_style::unix_style, listing_style_of("12-31-x"));
}

TEST(FtpListing, UnixLines)
{
    // "total", "." and "..", and a line with no name are not entries. The name is the rest of the
    // line after the time, with inner and trailing spaces kept. For a kind beginning with "l", the
    // first " -> " splits the name from the target, later arrows stay in the target, and a bare
    // trailing arrow leaves an empty target. For other kinds the arrow stays in the name.
    const line_case cases[] = {
        {"total 12", false, {}},
        {"drwxr-xr-x   2 ftp  ftp      4096 Jan  1 12:00 .", false, {}},
        {"drwxr-xr-x   2 ftp  ftp      4096 Jan  1 12:00 ..", false, {}},
        {"drwxr-xr-x   2 ftp  ftp      4096 Jan  1 12:00", false, {}},  // no name
        {"-rw-r--r--   1 ftp  ftp      1234 Mar 10  1996 README",
         true,
         {"-rw-r--r--", "1234", "Mar", "10", "1996", "README", ""}},
        {"drwxr-xr-x   2 ftp  ftp      4096 Jan  1 12:00 pub",
         true,
         {"drwxr-xr-x", "4096", "Jan", "1", "12:00", "pub", ""}},
        {"-rw-r--r-- 1 ftp ftp 10 Mar 10 12:00 name with  two spaces ",
         true,
         {"-rw-r--r--", "10", "Mar", "10", "12:00", "name with  two spaces ", ""}},
        {"lrwxrwxrwx 1 root root 7 Jan 1 1996 bin -> usr/bin",
         true,
         {"lrwxrwxrwx", "7", "Jan", "1", "1996", "bin", "usr/bin"}},
        {"lrwxrwxrwx 1 root root 7 Jan 1 1996 my link -> ../a -> b",
         true,
         {"lrwxrwxrwx", "7", "Jan", "1", "1996", "my link", "../a -> b"}},
        {"lrwxrwxrwx 1 root root 7 Jan 1 1996 dangling ->",
         true,
         {"lrwxrwxrwx", "7", "Jan", "1", "1996", "dangling", ""}},
        {"-rw-r--r-- 1 a b 10 Jan 1 1996 x -> y",  // an arrow in a file's name
         true,
         {"-rw-r--r--", "10", "Jan", "1", "1996", "x -> y", ""}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is parsed from a writable copy because parse_unix_line takes a non-const
        // pointer.
        std::string line = c.line;
        list_entry entry;
        // ASSERT stops the test at the first case whose entry verdict is wrong, since its fields
        // would mean nothing.
        ASSERT_EQ(c.is_entry, parse_unix_line(line.data(), &entry));
        if (c.is_entry) {
            EXPECT_EQ(c.fields, fields_of(entry));
        }
    }
}

TEST(FtpListing, DosLines)
{
    // A directory gets "<DIR>" as both kind and size, while a file gets an empty kind. The date
    // goes into the month field and the day stays empty. The name is only the first word, so "read
    // me.txt" becomes "read". "." and ".." and lines with no name are refused.
    const line_case cases[] = {
        {"12-31-96  10:15AM       <DIR>          docs",
         true,
         {"<DIR>", "<DIR>", "12-31-96", "", "10:15AM", "docs", ""}},
        {"01-02-97  09:00PM             1234 read me.txt",
         true,
         {"", "1234", "01-02-97", "", "09:00PM", "read", ""}},
        {"12-31-96  10:15AM       <DIR>          .", false, {}},
        {"12-31-96  10:15AM       <DIR>          ..", false, {}},
        {"12-31-96  10:15AM       <DIR>", false, {}},
        {"12-31-96", false, {}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        list_entry entry;
        ASSERT_EQ(c.is_entry, parse_dos_line(line.data(), &entry));
        if (c.is_entry) {
            EXPECT_EQ(c.fields, fields_of(entry));
        }
    }
}

// ---------------------------------------------------------------------------
// Entries as HTML

std::string anchor(const std::string& href, const std::string& icon, const std::string& name)
{
    return "<A HREF=\"" + href + "\"><IMG ALIGN=absbottom BORDER=0 SRC=\"ftp://localhost/admin/images/"
           + icon + ".gif\"> " + name + "</A>";
}

std::string unix_entry_html(const std::string& path, const std::string& line)
{
    std::string copy = line;
    list_entry entry;
    // A parse failure returns "<no entry>", which shows up as a mismatch rather than as HTML built
    // from an unset entry.
    if (!parse_unix_line(copy.data(), &entry))
        return "<no entry>";
    char html[8192];
    // The result is read back from the buffer's terminator, so format_unix_entry must end its
    // output with a NUL within 8192 bytes.
    format_unix_entry(html, sizeof html, path.c_str(), entry);
    return html;
}

std::string dos_entry_html(const std::string& path, const std::string& line)
{
    std::string copy = line;
    list_entry entry;
    if (!parse_dos_line(copy.data(), &entry))
        return "<no entry>";
    char html[8192];
    format_dos_entry(html, sizeof html, path.c_str(), entry);
    return html;
}

TEST(FtpListing, UnixEntriesAsHtml)
{
    struct html_case {
        std::string path, line, html;
    };
    const std::string name29 = "abcdefghijklmnopqrstuvwxyz012";
    const std::string name28 = "abcdefghijklmnopqrstuvwxyz01";
    // In these cases the shown name is padded to 33 characters ("bin" plus 30 spaces) and HTML
    // entities count as one ("a b%c?d+e&amp;f.zip" is 15 plus 18). A 33-character name is cut to
    // 27 characters plus "...", while a 28-character one is kept whole. A 10-wide size or kind
    // column follows, then a space, the date as "Jan  1  1996", then a space and the description
    // or "-> target". The href percent-escapes space, %, ?, + and &, but uses HTML entities for <
    // > and quotes. A size of "notanumber" shows as 0 bytes.
    const html_case cases[] = {
        {"/", "lrwxrwxrwx 1 root root 7 Jan 1 1996 bin -> usr/bin",
         anchor("/usr/bin", "menu", "bin") + std::string(30, ' ') + "Symb. Link Jan  1  1996 -> usr/bin"},
        {"/pub", "drwxr-xr-x 2 ftp ftp 4096 Feb 28 12:00 linux",
         anchor("/pub/linux", "menu", "linux") + std::string(28, ' ') + " Directory Feb 28 12:00"},
        {"/pub/", "-rw-r--r-- 1 ftp ftp 1048576 Jan 1 1996 " + name29 + ".txt",
         anchor("/pub/" + name29 + ".txt", "text", "abcdefghijklmnopqrstuvwxyz0...") + "   "
             + "      1 MB Jan  1  1996 Text"},
        {"/", "-rw-r--r-- 1 ftp ftp 100 Jan 1 1996 " + name28,
         anchor("/" + name28, "unknown", name28) + "     " + " 100 bytes Jan  1  1996 "},
        {"/", "-rw-r--r-- 1 ftp ftp 5 Jan 1 1996 a b%c?d+e&f.zip",
         anchor("/a%20b%25c%3fd%2be%26f.zip", "binary", "a b%c?d+e&amp;f.zip") + std::string(18, ' ')
             + "   5 bytes Jan  1  1996 Zip Compressed Data"},
        {"/", "-rw-r--r-- 1 ftp ftp 5 Jan 1 1996 <b>\"x\".gif",
         anchor("/&lt;b&gt;&quot;x&quot;.gif", "image", "&lt;b&gt;&quot;x&quot;.gif") + std::string(23, ' ')
             + "   5 bytes Jan  1  1996 CompuServe Graphic Format"},
        {"/", "lrwxrwxrwx 1 root root 7 Jan 1 1996 evil -> <script>",
         anchor("/&lt;script&gt;", "menu", "evil") + std::string(29, ' ')
             + "Symb. Link Jan  1  1996 -> &lt;script&gt;"},
        {"/", "-rw-r--r-- 1 ftp ftp notanumber Jan 1 1996 x.c",
         anchor("/x.c", "text", "x.c") + std::string(30, ' ') + "   0 bytes Jan  1  1996 C Source-Text"},
    };
    for (const html_case& c : cases)
        EXPECT_EQ(c.html, unix_entry_html(c.path, c.line)) << c.line;
}

TEST(FtpListing, DosEntriesAsHtml)
{
    // As in the Unix layout, the name pads to 33 ("docs" plus 29, "setup.exe" plus 24), followed
    // by the 10-wide size column, three spaces, the date, two spaces and the time, then a space
    // and the description. 12345 bytes shows as 12 kB, and an empty path still yields
    // "/setup.exe".
    EXPECT_EQ(anchor("/pub/docs", "menu", "docs") + std::string(29, ' ') + " Directory   12-31-96  10:15AM",
              dos_entry_html("/pub", "12-31-96  10:15AM       <DIR>          docs"));
    EXPECT_EQ(anchor("/setup.exe", "binary", "setup.exe") + std::string(24, ' ')
                  + "     12 kB   01-02-97  09:00PM Executable",
              dos_entry_html("", "01-02-97  09:00PM            12345 setup.exe"));
    // A date is cut to nine characters.
    EXPECT_EQ(anchor("/a", "unknown", "a") + std::string(32, ' ') + "   1 bytes  01-02-202  09:00PM ",
              dos_entry_html("/", "01-02-2024  09:00PM 1 a"));
}

TEST(FtpListing, EntryLinks)
{
    struct href_case {
        const char* path;
        const char* name;
        const char* target;
        const char* href;
    };
    // The path is treated as a directory whether or not it ends in "/", and a leading "/" is added
    // when missing ("~alice"). A link target replaces the name: an absolute target stands as is, a
    // leading "./" is dropped, and each leading "../" removes one path component. Trace "/pub/a"
    // with "../../lib": "/pub/a" becomes "/pub", then "/", giving "/lib". A "../" inside the
    // target is kept.
    const href_case cases[] = {
        {"", "a", "", "/a"},
        {"/", "a", "", "/a"},
        {"/pub", "a", "", "/pub/a"},
        {"/pub/", "a", "", "/pub/a"},
        {"~alice", "a", "", "/~alice/a"},
        {"/", "bin", "usr/bin", "/usr/bin"},
        {"/pub/a/", "lib", "../lib", "/pub/lib"},
        {"/pub/a", "lib", "../../lib", "/lib"},
        {"/pub", "x", "../../../x", "/../../x"},  // "../" left over at the root stays
        {"/pub/a/", "etc", "/etc", "/etc"},
        {"/pub", "here", "./here/file", "/pub/here/file"},
        {"/pub", "mid", "a/../b", "/pub/a/../b"},
    };
    for (const href_case& c : cases) {
        list_entry entry;
        entry.name = c.name;
        entry.link_target = c.target;
        char href[512];
        // The href buffer is 512 bytes with its size passed, and the test reads it back as a C
        // string.
        entry_href(href, sizeof href, c.path, entry);
        EXPECT_STREQ(c.href, href) << c.path << " " << c.name << " -> " << c.target;
    }
}

TEST(FtpListing, SizeColumn)
{
    struct size_case {
        int64_t bytes;
        const char* text;
    };
    const size_case cases[] = {
        {0, "   0 bytes"},     {1023, "1023 bytes"},   {1024, "   1 kB"},
        {1048575, "1023 kB"},  {1048576, "   1 MB"},   {1073741823, "1023 MB"},
        {1073741824, "???? GB"}, {5000000000LL, "???? GB"}, {-5, "  -5 bytes"},
    };
    for (const size_case& c : cases) {
        char text[32];
        size_text(c.bytes, text, sizeof text);
        EXPECT_STREQ(c.text, text) << c.bytes;
    }
    // read_size_field reads the leading digits only and gives 0 when there are none. 5000000000
    // shows it reads 64-bit values.
    EXPECT_EQ(0, read_size_field("abc"));
    EXPECT_EQ(12, read_size_field("12abc"));
    EXPECT_EQ(5000000000LL, read_size_field("5000000000"));
    char text[32];
    size_text(read_size_field("99999999999999999999999"), text, sizeof text);
    EXPECT_STREQ("???? GB", text);
}

TEST(FtpListing, UpperDirectory)
{
    struct parent_case {
        const char* path;
        const char* parent;  // nullptr: none
    };
    const parent_case cases[] = {
        {"/pub/linux/", "/pub"}, {"/pub/linux", "/pub"}, {"/pub/", "/"}, {"/pub", "/"},
        {"/", nullptr},          {"", nullptr},          {"~alice", "/"}, {"//", nullptr},
    };
    for (const parent_case& c : cases) {
        // The buffer starts as "untouched", but its text is compared only when a parent was found,
        // so nothing is required of it after false.
        char parent[512] = "untouched";
        bool found = ftp_parent_path(parent, sizeof parent, c.path);
        EXPECT_EQ(c.parent != nullptr, found) << c.path;
        if (c.parent != nullptr) {
            EXPECT_STREQ(c.parent, parent) << c.path;
        }
    }
}

// ---------------------------------------------------------------------------
// Lines from the data connection

std::vector<std::string> split_all(const std::string& data, size_t piece)
{
    std::vector<std::string> lines;
    line_splitter splitter;
    // The data goes in as pieces of `piece` bytes. split_line returns how many bytes it used and
    // sets complete when a line ended, so the inner loop calls it again until the piece is used
    // up, since one piece can hold several lines.
    for (size_t at = 0; at < data.size(); at += piece) {
        std::string chunk = data.substr(at, piece);
        size_t used = 0;
        while (used < chunk.size()) {
            bool complete = false;
            used += split_line(splitter, chunk.data() + used, chunk.size() - used, &complete);
            if (complete)
                lines.emplace_back(splitter.line, splitter.length);
        }
    }
    // finish_line hands over a last line that had no line end when the data ran out.
    if (finish_line(splitter))
        lines.emplace_back(splitter.line, splitter.length);
    return lines;
}

TEST(FtpListing, LinesWholeAndByteByByte)
{
    // CR LF and LF both end a line, an empty line is kept, a 600-byte line keeps its first 511
    // bytes, and the trailing CR of the last line is not part of it.
    const std::string data = "total 2\r\nunix line\n\r\n" + std::string(600, 'x') + "\r\nlast without end\r";
    const std::vector<std::string> expected = {"total 2", "unix line", "", std::string(511, 'x'),
                                               "last without end"};
    EXPECT_EQ(expected, split_all(data, data.size()));
    // Pieces of one byte and of seven bytes must give the same lines, so the splitter has to carry
    // a partial line and a CR across piece boundaries.
    EXPECT_EQ(expected, split_all(data, 1));
    EXPECT_EQ(expected, split_all(data, 7));
}

}  // namespace
