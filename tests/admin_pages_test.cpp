// The administration pages end to end: requests to the real server program
// through its proxy port, answers compared byte for byte with the pages as
// they must read.
#include "server/admin/images.h"
#include "server/cache/cache_status.h"
#include "server/cache/object_store.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {


// ---------------------------------------------------------------------------
// The pages as they must read.

const std::string plain_header = "HTTP/1.0 200 \r\nContent-Type: text/html\r\n\r\n";
const std::string no_cache_header = "HTTP/1.0 200 \r\nContent-Type: text/html\r\nPragma: no-cache\r\n\r\n";
const std::string background = "<BODY BACKGROUND=\"/admin/images/background.gif\">\n";
const std::string not_found = "HTTP/1.0 404 Not Found\r\n\r\n<H2>Not Found</H2>";
// challenge is the 401 that asks for credentials. refused is a bare 401 with no WWW-Authenticate,
// given when credentials are sent but wrong. proxy_challenge is what /admin/test2 answers.
const std::string challenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"admin\"\r\n\r\n";
const std::string refused = "HTTP/1.0 401 Unauthorized\r\n\r\n";
const std::string proxy_challenge =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"admin\"\r\n\r\n";
const std::string image_header = "HTTP/1.0 200 \r\nContent-Type: image/gif\r\n\r\n";

const std::string menu_page =
    plain_header + background
    + "<P ALIGN=CENTER><IMG SRC=\"/admin/images/logo.gif\"><HR>\n"
      "<P ALIGN=CENTER><A HREF=\"/admin/status\"><IMG BORDER=0 SRC=\"/admin/images/status.gif\"></A>\n"
      "<P ALIGN=CENTER><A HREF=\"/admin/configuration\"><IMG BORDER=0 SRC=\"/admin/images/conf.gif\"></A>\n"
      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
      "<A HREF=\"/admin/content\"><IMG BORDER=0 SRC=\"/admin/images/content.gif\"></A></P>\n"
      "<P ALIGN=CENTER><A HREF=\"/admin/logs\"><IMG BORDER=0 SRC=\"/admin/images/logs.gif\"></A>"
      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
      "<A HREF=\"/admin/dial\"><IMG BORDER=0 SRC=\"/admin/images/dial.gif\"></A></P>"
      "<HR><P ALIGN=CENTER><B><font COLOR=\"#FF0000\">Brim</font><font COLOR=\"#0000FF\">lode</font>"
      "&nbsp;1.2  </B></I></P></BODY>";
// The host list follows its heading with <HR>. The object list follows its heading with the clock
// line instead.
const std::string host_list_head = plain_header + "<PRE>" + background + "<H2>Cache content - DNS names</H2><HR>\n";
const std::string object_list_head = plain_header + "<PRE>" + background + "<H2>Cache content - Objects</H2>\n";
const std::string configuration_head = no_cache_header + "<PRE>" + background + "<H2>Configuration</H2><HR>";
const std::string logs_head = plain_header + "<PRE>" + background + "<H2>Logs</H2><HR><H3>Access logs</H3>";
const std::string status_head = no_cache_header + background + "<CENTER><H2>Status</H2><HR><BR>";
const std::string test_page = no_cache_header + "<PRE>RAS active connections : 0\n";
const std::string dial_page = no_cache_header + background + "<H2>Manual control of RAS</H2><HR>RAS is not installed.";
const std::string dial_action = no_cache_header + background + "RAS is not installed.";
const std::string port_form = no_cache_header + background
                              + "<FORM ACTION=\"/admin/config/apply\" METHOD=GET>Port : <INPUT NAME=\"port\" "
                                "TYPE=\"TEXT\" VALUE=\"3128\" SIZE=5</FORM>";

// gethostname gets one byte less than the buffer, so even a truncated name stays terminated by the
// zeroed last byte.
std::string autoconf_answer()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return "HTTP/1.0 200 \r\nContent-Type: application/x-ns-proxy-autoconfig\r\n\r\nFTP_Proxy:" + std::string(host)
           + "\n";
}

// The four replacements the server must make in log text and cache names. Every other character,
// single quotes included, passes unchanged.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Client side.

// The answer as it came, with no mark when the server kept the connection
// open, and with its Date and Connection checked and taken out: every answer
// here is the server's own.
std::string exchange(const std::string& request)
{
    return without_made_fields(reply_to(proxy_port, request, false));
}

// The answer to a GET of path on the proxy, with extra header lines.
std::string ask(const std::string& path, const std::string& headers = "")
{
    return exchange("GET http://127.0.0.1" + path + " HTTP/1.0\r\n" + headers + "\r\n");
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    // When prefix is longer than text, compare returns nonzero, so the result is false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The page with the text after the first "before" replaced by label when
// it has the shape given ("9" for any digit, other characters as they are).
std::string masked(const std::string& page, const std::string& before, const std::string& shape,
                   const std::string& label)
{
    // The length is checked first, so the character test below never reads past the page.
    size_t at = page.find(before);
    if (at == std::string::npos || page.size() < at + before.size() + shape.size())
        return page;
    at += before.size();
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '9' ? !isdigit(static_cast<unsigned char>(page[at + i])) : page[at + i] != shape[i])
            return page;
    // Any mismatch returns the page unchanged, so a comparison that follows fails and shows the
    // actual text.
    return page.substr(0, at) + label + page.substr(at + shape.size());
}

// The object list's clock, which changes by the second, in a fixed form.
std::string without_clock(const std::string& page)
{
    // For example, "Current time : <B>12:34:56  01.02.2030</B> GMT\n\n" becomes "Current time :
    // <B>(now)</B> GMT\n\n".
    return masked(page, "Current time : <B>", "99:99:99  99.99.9999</B> GMT\n\n", "(now)</B> GMT\n\n");
}

// An object list with nothing in it: the clock and the column header, then no object lines.
const std::string object_list_empty =
    object_list_head + "Current time : <B>(now)</B> GMT\n\nExpire               size accessed    object<HR>";

// ---------------------------------------------------------------------------
// Routing.

struct route_case {
    const char* path;
    std::string expected;
    // whole is false for pages whose rest depends on the configuration, the logs or the server's
    // state.
    bool whole;  // the whole answer, else its beginning
};

using AdminRouting = NetworkTest;

TEST_F(AdminRouting, EachPathReachesItsAnswer)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    // Matching covers the whole target, query included: "/admin?" is the menu but "/admin?x" is
    // not. "/admin/content" is the host list, while "/admin/content/" and "/admin/contents" are
    // object lists of the name after the fifteenth character, here an empty one.
    const route_case cases[] = {
        {"/admin", menu_page, true},
        {"/admin/", menu_page, true},
        {"/admin/x", not_found, true},
        {"/admin?", menu_page, true},
        {"/admin?x", not_found, true},  // the query counts
        {"/admin/images/logo.gif?x=1", not_found, true},
        {"/admin/images/LOGO.GIF", not_found, true},
        {"/admin/autoconf", autoconf_answer(), true},
        {"/admin/autoconf/", not_found, true},
        {"/admin/content", host_list_head, true},
        {"/admin/content/", object_list_empty, true},
        {"/admin/contents", object_list_empty, true},
        {"/admin/configuration", configuration_head, false},
        {"/admin/logs", logs_head, false},
        {"/admin/status", status_head, false},
        {"/admin/status/", not_found, true},
        {"/admin/Status", not_found, true},
        {"/admin/test", test_page, true},
        {"/admin/dial", dial_page, true},
        {"/admin/dial/", not_found, true},
        {"/admin/dial/dial", dial_action, true},
        {"/admin/dial/dial?connect=+Dial+now", dial_action, true},
        {"/admin/dial/dial?disconnect=+Hang+Up+", dial_action, true},
        {"/admin/config", port_form, true},
        {"/admin/config/apply?port=8080", not_found, true},
        {"/admin/test2", proxy_challenge, true},
        {"/admin/nothing", not_found, true},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.path);
        // without_clock changes only object lists; every other answer passes through unchanged.
        std::string answer = without_clock(ask(c.path));
        if (c.whole)
            EXPECT_EQ(c.expected, answer);
        else
            EXPECT_TRUE(starts_with(answer, c.expected)) << answer;
    }

    // A browser that takes the proxy for a web server.
    EXPECT_EQ(menu_page, exchange("GET /admin HTTP/1.0\r\nHost: 127.0.0.1:3128\r\n\r\n"));
    // A request in origin form gets the same pages when its Host names the machine, whether as an
    // address or as localhost.
    EXPECT_EQ(port_form, exchange("GET /admin/config HTTP/1.0\r\nHost: localhost:3128\r\n\r\n"));
}

TEST_F(AdminRouting, ImagesAreServedWholeWithoutCredentials)
{
    const admin_image* images = admin_images();
    // Pages tests can run while admin_images still returns null.
    if (images == nullptr)
        GTEST_SKIP() << "the image table is still empty";
    config_record config = default_config();
    // Credentials are configured so that the loop shows images are served without them.
    snprintf(config.admin_user, sizeof config.admin_user, "%s", "boss");
    snprintf(config.admin_password, sizeof config.admin_password, "%s", "s3cret");
    write_config(server.directory, config);
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    for (int i = 0; i < admin_image_count; ++i) {
        SCOPED_TRACE(images[i].path);
        // The body must be the table's bytes exactly, right after the image/gif header.
        std::string bytes(reinterpret_cast<const char*>(images[i].bytes), images[i].length);
        EXPECT_EQ(image_header + bytes, ask(images[i].path));
        // Anything else is no image and asks for credentials first.
        EXPECT_EQ(challenge, ask(std::string(images[i].path) + "?x"));
    }
}

// ---------------------------------------------------------------------------
// Authentication.

struct credentials_case {
    const char* name;
    const char* path;
    std::string headers;
    std::string expected;
    bool whole;
};

using AdminAuthentication = NetworkTest;

TEST_F(AdminAuthentication, AnswersByTheCredentialsGiven)
{
    config_record config = default_config();
    snprintf(config.admin_user, sizeof config.admin_user, "%s", "boss");
    snprintf(config.admin_password, sizeof config.admin_password, "%s", "s3cret");
    write_config(server.directory, config);
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    // The header value is "Basic" followed by the base64 of "user:password".
    auto basic = [](const std::string& credentials) { return "Authorization: Basic " + base64(credentials) + "\r\n"; };
    // Without credentials only the menu and autoconf are answered; every other path, unknown ones
    // and /admin/test2 included, gets the challenge. Wrong credentials get refused, with no new
    // challenge. The decoded value must match exactly in length and case, so a trailing zero byte
    // is refused. The header name is matched without regard to case, the word before the code is
    // ignored, and blanks before the code are skipped. With the right credentials, an unknown page
    // is a 404 and /admin/test2 its 407.
    const credentials_case cases[] = {
        {"menu without credentials", "/admin", "", menu_page, true},
        {"menu, trailing slash", "/admin/", "", menu_page, true},
        {"autoconf without credentials", "/admin/autoconf", "", autoconf_answer(), true},
        {"status without credentials", "/admin/status", "", challenge, true},
        {"unknown page without credentials", "/admin/nothing", "", challenge, true},
        {"407 page without credentials", "/admin/test2", "", challenge, true},
        {"image with a query", "/admin/images/logo.gif?x", "", challenge, true},
        {"value without blank", "/admin/status", "Authorization: Basic\r\n", refused, true},
        {"no colon", "/admin/status", basic("boss"), refused, true},
        {"wrong password", "/admin/status", basic("boss:wrong"), refused, true},
        {"password cut short", "/admin/status", basic("boss:s3cre"), refused, true},
        {"password too long", "/admin/status", basic("boss:s3cret!"), refused, true},
        {"user in other case", "/admin/status", basic("Boss:s3cret"), refused, true},
        {"password followed by a zero byte", "/admin/status", basic(std::string("boss:s3cret\0", 12)), refused, true},
        {"right", "/admin/status", basic("boss:s3cret"), status_head, false},
        {"right, header name in lower case", "/admin/configuration",
         "authorization: Basic " + base64("boss:s3cret") + "\r\n", configuration_head, false},
        {"right, first word not examined", "/admin/test", "Authorization: Whatever " + base64("boss:s3cret") + "\r\n",
         test_page, true},
        {"right, blanks before the code", "/admin/test", "Authorization: Basic   " + base64("boss:s3cret") + "\r\n",
         test_page, true},
        {"right, unknown page", "/admin/nothing", basic("boss:s3cret"), not_found, true},
        {"right, 407 page", "/admin/test2", basic("boss:s3cret"), proxy_challenge, true},
    };
    for (const credentials_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = ask(c.path, c.headers);
        if (c.whole)
            EXPECT_EQ(c.expected, answer);
        else
            EXPECT_TRUE(starts_with(answer, c.expected)) << answer;
    }
}

// ---------------------------------------------------------------------------
// The status page.

using AdminStatus = NetworkTest;

// Wraps the four table bodies in the fixed status text. The client rows and total go in the first
// table, then the cache rows, the hit/miss rows and the misc rows, with version 1.2 last.
std::string status_page(const std::string& client_rows, int total, const std::string& cache_rows,
                        const std::string& hit_rows, const std::string& misc_rows)
{
    return status_head + "</TABLE><P><TABLE BORDER=2>"
           + "<TR><TD COLSPAN=2 ALIGN=CENTER><FONT SIZE=+1><B>Active Connections</B></FONT></TD></TR>"
           + "<TR ALIGN=CENTER> <TD> From <TD> Number of Connections" + client_rows
           + "<TR ALIGN=CENTER> <TD COLSPAN=2> Total Connections : <B>" + std::to_string(total) + "</B> "
           + "</TABLE><P><TABLE BORDER=2>"
           + "<TR><TD COLSPAN=6 ALIGN=CENTER><FONT SIZE=+1><B>Cache</B></FONT></TD></TR>"
           + "<TR ALIGN=CENTER> <TD> Type <TD> Objects <BR> &nbsp; <TD> Objects <BR> [%] <TD> Size <br>[Bytes] "
             "<TD> Size <br>[%] <TD> Average size <BR>[Bytes/Object] "
           + cache_rows + "</TABLE><P><TABLE BORDER=2>"
           + "<TR><TD COLSPAN=6 ALIGN=CENTER><FONT SIZE=+1><B>Hit/Miss Ratio</B></FONT></TD></TR>"
           + "<TR ALIGN=CENTER> <TD> Type <TD> Hit <BR> &nbsp; <TD> Hit <BR> [%]<TD> Miss <br>&nbsp <TD> Miss <br>[%]"
           + hit_rows + "</TABLE><P><TABLE BORDER=2>"
           + "<TR><TD COLSPAN=2 ALIGN=CENTER><FONT SIZE=+1><B>Misc</B></FONT></TD></TR>" + misc_rows
           + "<TR ALIGN=CENTER> <TD> Version <TD> 1.2  </TABLE></CENTER>";
}

// The start time, which is the server's own, in a fixed form.
std::string without_start_time(const std::string& page)
{
    // For example, "Start time <TD> 01/02/2030 12:34:56 " becomes "Start time <TD> (start) ".
    return masked(page, "Start time <TD> ", "99/99/9999 99:99:99 ", "(start) ");
}

TEST_F(AdminStatus, EmptyCacheShowsZeroSharesAndFullTotals)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    // With nothing stored, the per-type shares read 0.0 and the averages 0, while the Total row
    // claims 100.0 of objects and size. The default 10 MB cache is shown fully free.
    std::string expected = status_page(
        "", 0,
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> http <TD> 0 <TD> 0.0 <TD> 0 <TD> 0.0 <TD> 0"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> ftp  <TD> 0 <TD> 0.0 <TD> 0 <TD> 0.0 <TD> 0"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> gopher <TD> 0 <TD> 0.0 <TD> 0 <TD> 0.0 <TD> 0"
        "<TR ALIGN=RIGHT>  <TH ALIGN=CENTER> Total <TH> 0 <TH> 100.0 <TH> 0 <TH> 100.0 <TH> 0"
        "<TR ALIGN=center> <TD COLSPAN=6> Cache Size 10 MB  : <B>100.0</B> % free, <B>0.0</B> % used",
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> http <TD> 0 <TD> 0.0 <TD> 0 <TD> 0.0"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> ftp <TD> 0 <TD> 0.0 <TD> 0 <TD> 0.0"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> gopher <TD> 0 <TD> 0.0 <TD> 0 <TD> 0.0"
        "<TR ALIGN=RIGHT> <TH ALIGN=CENTER> Total <TH> 0 <TH> 0.0 <TH> 0 <TH> 0.0",
        "<TR ALIGN=CENTER> <TD> Dial-Up <TD> not connected "
        "<TR ALIGN=CENTER> <TD> Start time <TD> (start) "
        "<TR ALIGN=CENTER> <TD> Garbage Count <TD> 0"
        "<TR ALIGN=CENTER> <TD> Last garbage took<TD> 0 minutes");
    EXPECT_EQ(expected, without_start_time(ask("/admin/status")));
}

// An object file as the store leaves a finished one: the record, the body,
// and the expiry stamp (UTC) with the mark of a complete object as
// modification time.
void plant_object(const std::string& path, const char* scheme, const char* host, const char* url_path,
                  uint32_t port, uint32_t access_count, const char* stamp, size_t body_size)
{
    // The record is zeroed first, so each string field ends in zero bytes; snprintf cuts longer
    // text to the field size.
    object_info info{};
    snprintf(info.scheme, sizeof info.scheme, "%s", scheme);
    snprintf(info.host, sizeof info.host, "%s", host);
    snprintf(info.path, sizeof info.path, "%s", url_path);
    info.port = port;
    info.access_count = access_count;
    // The file is the record's bytes as they lie in memory, then body_size bytes of 'b'. Its size
    // is sizeof(object_info) + body_size, which the listings show.
    write_file(path, std::string(reinterpret_cast<const char*>(&info), sizeof info) + std::string(body_size, 'b'));
    tm t{};
    // The stamp is parsed as UTC by timegm. Access time gets the whole second, and modification
    // time the same second with object_complete_mark_ns as its nanoseconds.
    strptime(stamp, "%Y-%m-%d %H:%M", &t);
    timespec times[2] = {{timegm(&t), 0}, {timegm(&t), object_complete_mark_ns}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_F(AdminStatus, StoredCountersGiveSharesOfAllRequestsAndTruncatedAverages)
{
    // Counters as a previous run left them in status.log; a disabled cache
    // has no start time.
    cache_status counters{};
    counters.http_objects = 3;
    counters.http_bytes = 3000;
    counters.ftp_objects = 1;
    counters.ftp_bytes = 1000;
    counters.total_objects = 4;
    counters.total_bytes = 4000;
    counters.hits = 2;
    counters.http_hits = 2;
    counters.created = 6;
    counters.http_created = 4;
    counters.ftp_created = 1;
    counters.gopher_created = 1;
    counters.garbage_count = 3;
    counters.garbage_minutes = 7;
    // The cache directory must exist before status.log can be written into it.
    mkdir((server.directory + "Cache").c_str(), 0755);
    write_file(cache_file("status.log"), std::string(reinterpret_cast<const char*>(&counters), sizeof counters));
    // The objects that those counters count, or the start would rebuild them.
    mkdir(cache_file("example.invalid.dns").c_str(), 0755);
    // Each body is 1000 - sizeof(object_info) bytes, so each file is 1000 bytes and the four total
    // the 4000 bytes the counters claim.
    for (const char* name : {"1", "2", "3"})
        plant_object(cache_file("example.invalid.dns/") + name + ".cch", "http", "example.invalid", "/", 0, 1,
                     "2030-01-01 00:01", 1000 - sizeof(object_info));
    plant_object(cache_file("example.invalid.dns/4.cch"), "ftp", "example.invalid", "/", 0, 1, "2030-01-01 00:02",
                 1000 - sizeof(object_info));
    config_record config = default_config();
    // 4000 bytes in a 1 MB cache show as 0.4 % used and 99.6 % free at one decimal.
    config.cache_size_mb = 1;
    config.cache_enabled = 0;
    write_config(server.directory, config);
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    // Averages 3000 / 3.0001 and 4000 / 4.0001 are cut, not rounded.
    std::string expected = status_page(
        "", 0,
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> http <TD> 3 <TD> 75.0 <TD> 3000 <TD> 75.0 <TD> 999"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> ftp  <TD> 1 <TD> 25.0 <TD> 1000 <TD> 25.0 <TD> 999"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> gopher <TD> 0 <TD> 0.0 <TD> 0 <TD> 0.0 <TD> 0"
        "<TR ALIGN=RIGHT>  <TH ALIGN=CENTER> Total <TH> 4 <TH> 100.0 <TH> 4000 <TH> 100.0 <TH> 999"
        "<TR ALIGN=center> <TD COLSPAN=6> Cache Size 1 MB  : <B>99.6</B> % free, <B>0.4</B> % used",
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> http <TD> 2 <TD> 25.0 <TD> 4 <TD> 50.0"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> ftp <TD> 0 <TD> 0.0 <TD> 1 <TD> 12.5"
        "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> gopher <TD> 0 <TD> 0.0 <TD> 1 <TD> 12.5"
        "<TR ALIGN=RIGHT> <TH ALIGN=CENTER> Total <TH> 2 <TH> 25.0 <TH> 6 <TH> 75.0",
        "<TR ALIGN=CENTER> <TD> Dial-Up <TD> not connected "
        "<TR ALIGN=CENTER> <TD> Start time <TD> 00/00/0000 00:00:00 "
        "<TR ALIGN=CENTER> <TD> Garbage Count <TD> 3"
        "<TR ALIGN=CENTER> <TD> Last garbage took<TD> 7 minutes");
    // Hit and miss shares are of all requests, hits plus created: 2 + 6 = 8. So 2 hits are 25.0, 4
    // http misses 50.0, 1 ftp or gopher miss 12.5, and the 6 misses in all 75.0. Object shares are
    // 3 of 4 (75.0) and 1 of 4 (25.0). No masking is needed here because the start time is fixed.
    EXPECT_EQ(expected, ask("/admin/status"));
}

// The client rows and the total of the status page.
struct client_figures {
    std::string rows;
    std::string total;
};

// The rows are the text between the column header and the Total row; the total is the number
// inside its <B>. If a marker is missing, a placeholder is returned that never equals expected
// rows.
client_figures client_table(const std::string& page)
{
    size_t begin = page.find("Number of Connections");
    size_t total = page.find("<TR ALIGN=CENTER> <TD COLSPAN=2> Total Connections : <B>");
    size_t end = page.find("</B>", total);
    if (begin == std::string::npos || total == std::string::npos || end == std::string::npos)
        return {"(no client table)", ""};
    begin += strlen("Number of Connections");
    size_t number = total + strlen("<TR ALIGN=CENTER> <TD COLSPAN=2> Total Connections : <B>");
    return {page.substr(begin, total - begin), page.substr(number, end - number)};
}

// Connection threads count their client as they begin, after the
// connection is accepted; the page is asked again until it shows what the
// connections opened so far must bring.
client_figures status_until(const std::string& rows, int total)
{
    client_figures figures;
    // Polls up to 500 times, 10 ms apart: about five seconds plus request time. The last figures
    // are returned even without a match, so the caller's EXPECT shows what the page said.
    for (int attempt = 0; attempt < 500; ++attempt) {
        figures = client_table(ask("/admin/status"));
        if (figures.rows == rows && figures.total == std::to_string(total))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return figures;
}

std::string client_row(const std::string& address, int count)
{
    return "<TR ALIGN=CENTER> <TD> " + address + " <TD> " + std::to_string(count);
}

// The asking client is 127.0.0.1. An idle connection of its own, opened
// first, keeps the first entry for that address, so that the asking
// connections never take an entry that the others would take.
struct idle_clients {
    std::vector<std::pair<std::string, int>> sockets;

    void open(const std::string& address)
    {
        // The third argument is the address the proxy sees the connection come from, as the
        // per-address rows the tests expect bear out.
        int s = connect_to("127.0.0.1", proxy_port, address.c_str());
        EXPECT_GE(s, 0) << address;
        sockets.push_back({address, s});
    }

    void close_first(const std::string& address)
    {
        for (auto i = sockets.begin(); i != sockets.end(); ++i)
            if (i->first == address) {
                close(i->second);
                sockets.erase(i);
                return;
            }
    }

    ~idle_clients()
    {
        for (auto& s : sockets)
            close(s.second);
    }
};

TEST_F(AdminStatus, ClientTableLeavesTheAskingConnectionOut)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    idle_clients idle;
    // The asking connection is left out of the total as well as the rows: one idle connection
    // shows a total of 1.
    const std::string own = client_row("127.0.0.1", 1);  // the idle one; the asking one is left out

    idle.open("127.0.0.1");
    client_figures figures = status_until(own, 1);
    EXPECT_EQ(own, figures.rows);
    EXPECT_EQ("1", figures.total);

    idle.open("127.0.0.2");
    // A second connection from the same address raises the count in its row instead of adding a
    // row.
    EXPECT_EQ(own + client_row("127.0.0.2", 1), status_until(own + client_row("127.0.0.2", 1), 2).rows);
    idle.open("127.0.0.2");
    EXPECT_EQ(own + client_row("127.0.0.2", 2), status_until(own + client_row("127.0.0.2", 2), 3).rows);
    idle.open("127.0.0.3");
    std::string rows = own + client_row("127.0.0.2", 2) + client_row("127.0.0.3", 1);
    EXPECT_EQ(rows, status_until(rows, 4).rows);

    // An entry whose connections all ended shows no row and goes to the
    // next new address.
    idle.close_first("127.0.0.2");
    idle.close_first("127.0.0.2");
    rows = own + client_row("127.0.0.3", 1);
    EXPECT_EQ(rows, status_until(rows, 2).rows);
    idle.open("127.0.0.4");
    rows = own + client_row("127.0.0.4", 1) + client_row("127.0.0.3", 1);
    EXPECT_EQ(rows, status_until(rows, 3).rows);

    // Its own idle connection gone, the asking client has no row at all.
    idle.close_first("127.0.0.1");
    rows = client_row("127.0.0.4", 1) + client_row("127.0.0.3", 1);
    figures = status_until(rows, 2);
    EXPECT_EQ(rows, figures.rows);
    EXPECT_EQ("2", figures.total);
}

TEST_F(AdminStatus, ClientTableHoldsFortyAddresses)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    idle_clients idle;
    idle.open("127.0.0.1");
    std::string rows = client_row("127.0.0.1", 1);
    // Waiting after each connection keeps the entries in the order the connections were opened.
    status_until(rows, 1);
    for (int i = 1; i < 40; ++i) {
        std::string address = "127.0.1." + std::to_string(i);
        idle.open(address);
        rows += client_row(address, 1);
        status_until(rows, i + 1);
    }
    client_figures figures = client_table(ask("/admin/status"));
    EXPECT_EQ(rows, figures.rows);
    EXPECT_EQ("40", figures.total);

    // Every entry busy: the connection is served but not counted.
    idle.open("127.0.1.40");
    // The total rises to 41 while the rows stay as they were.
    figures = status_until(rows, 41);
    EXPECT_EQ(rows, figures.rows);
    EXPECT_EQ("41", figures.total);

    // A freed entry goes to the next new address, in its place.
    idle.close_first("127.0.1.1");
    std::string own = client_row("127.0.0.1", 1);
    std::string others = rows.substr(own.size() + client_row("127.0.1.1", 1).size());
    EXPECT_EQ(own + others, status_until(own + others, 40).rows);
    idle.open("127.0.1.41");
    std::string after = own + client_row("127.0.1.41", 1) + others;
    // The new address fills the freed second place, ahead of the older rows.
    EXPECT_EQ(after, status_until(after, 41).rows);
}

// ---------------------------------------------------------------------------
// The configuration page.

using AdminConfiguration = NetworkTest;

TEST_F(AdminConfiguration, ShowsEverySettingAndList)
{
    config_record config = default_config();
    config.log_access = 1;
    snprintf(config.secure_interfaces, sizeof config.secure_interfaces, "%s", "127.0.0.1;127.0.0.2");
    config.cache_size_mb = 25;
    config.max_http_object_kb = 100;
    config.max_ftp_object_kb = 200;
    config.max_gopher_object_kb = 300;
    config.cache_enabled = 1;
    config.continue_aborted = 1;
    config.keep_aborted = 0;
    snprintf(config.mail_server, sizeof config.mail_server, "%s", "mail.example.invalid");
    snprintf(config.news_server, sizeof config.news_server, "%s", "news.example.invalid");
    config.pop_mapping_count = 2;
    // The POP mappings, TTL rules and access rules are set in arrays beside config; the count
    // fields in config say how many of each the page lists.
    snprintf(pop_mappings()[0].pop_user, sizeof pop_mappings()[0].pop_user, "%s", "anna");
    snprintf(pop_mappings()[0].pop_server, sizeof pop_mappings()[0].pop_server, "%s", "pop.a.invalid");
    // A 16-character user tests the padding: "anna" is padded to 14 characters, while the longer
    // name is printed whole.
    snprintf(pop_mappings()[1].pop_user, sizeof pop_mappings()[1].pop_user, "%s", "bartholomew.long");
    snprintf(pop_mappings()[1].pop_server, sizeof pop_mappings()[1].pop_server, "%s", "pop.b.invalid");
    config.telnet_enabled = 1;
    config.use_socks = 0;
    snprintf(config.dns_server, sizeof config.dns_server, "%s", "127.0.0.53");
    config.socks_port = 1081;
    config.ttl_http_days = 1;
    config.ttl_ftp_days = 2;
    config.ttl_gopher_days = 3;
    config.ttl_rule_count = 2;
    snprintf(ttl_rules()[0].url_pattern, sizeof ttl_rules()[0].url_pattern, "%s", "news.invalid");
    ttl_rules()[0].ttl_days = 0;
    snprintf(ttl_rules()[1].url_pattern, sizeof ttl_rules()[1].url_pattern, "%s", ".gif");
    // TTL days are right-aligned in six columns: 0 shows as "     0", and 123456 fills all six.
    ttl_rules()[1].ttl_days = 123456;
    config.access_enabled = 1;
    config.access_deny = 1;
    config.access_rule_count = 2;
    snprintf(access_rules()[0].url_pattern, sizeof access_rules()[0].url_pattern, "%s", "ads.invalid");
    snprintf(access_rules()[1].url_pattern, sizeof access_rules()[1].url_pattern, "%s", "/banner");
    snprintf(config.dial_entry, sizeof config.dial_entry, "%s", "Provider");
    config.autodial_enabled = 1;
    config.hang_up_minutes = 15;
    write_config(server.directory, config);
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    // The expected text ends with the dial section, so nothing may follow it.
    EXPECT_EQ(configuration_head
                  + "<BR><H3> General </H3>"
                    "Log access : <B>yes</B>\n"
                    "Secure Interfaces : <B>127.0.0.1;127.0.0.2</B>\n"
                    "<HR><BR><H3> Cache </H3>"
                    "Cache size : <B>25</B> MB\n"
                    "Maximum size of http objects in cache   : <B>100</B> kB\n"
                    "Maximum size of ftp objects in cache    : <B>200</B> kB\n"
                    "Maximum size of gopher objects in cache : <B>300</B> kB\n"
                    "Cache enabled : <B>yes</B>\n"
                    "Continue loading aborted objects : <B>yes</B>\n"
                    "Keep aborted objects : <B>no</B>\n"
                    "<HR><H3> Network </H3>"
                    "Port : <B>3128</B>\n"
                    "Mail server : <B>mail.example.invalid</B>\n"
                    "News server : <B>news.example.invalid</B>\n"
                    "Mapping usernames to POP servers\n"
                    "    <B>anna          </B> at <B>pop.a.invalid</B>\n"
                    "    <B>bartholomew.long</B> at <B>pop.b.invalid</B>\n"
                    "Telnet      : <B>yes</B>\n"
                    "Use SOCKS   : <B>no</B>\n"
                    "DNS server  : <B>127.0.0.53</B>\n"
                    "SOCKS port  : <B>1081</B>\n"
                    "<HR><H3> TTL </H3>"
                    "Default time-to-live for http objects   : <B>1</B> days\n"
                    "Default time-to-live for ftp objects    : <B>2</B> days\n"
                    "Default time-to-live for gopher objects : <B>3</B> days\n"
                    "TTLs based on URL :\n"
                    "<B>     0</B> days for <B>news.invalid</B>\n"
                    "<B>123456</B> days for <B>.gif</B>\n"
                    "<HR><H3> Access restriction </H3>"
                    "Type : <B>deny</B>\n"
                    "<B>ads.invalid</B>\n"
                    "<B>/banner</B>\n"
                    "<HR><H3> Dial </H3>"
                    "Connection name  : <B>Provider</B>\n"
                    "Autodial enabled : <B>yes</B>\n"
                    "Hang Up after    : <B>15</B> minutes\n",
              ask("/admin/configuration"));
}

TEST_F(AdminConfiguration, DefaultsShowAllowListAndNoDialEntry)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    std::string page = ask("/admin/configuration");
    // With defaults, the news server shows as empty bold text and no POP mapping lines stand
    // between it and the Telnet line.
    EXPECT_NE(std::string::npos, page.find("\nNews server : <B></B>\nTelnet      : <B>no</B>\n")) << page;
    // By default the TTL section ends after its last "days" line, with no "TTLs based on URL"
    // heading. The access type is allow with no rule lines. Without a dial entry the dial section
    // is the single "(none)" line, with one space before its colon.
    EXPECT_NE(std::string::npos, page.find("<B>7</B> days\n<HR><H3> Access restriction </H3>Type : <B>allow</B>\n"
                                           "<HR><H3> Dial </H3>Connection name : (none)\n"))
        << page;
    // The "(none)" line must end the page, so no autodial or hang-up lines follow it.
    EXPECT_EQ(page.size(), page.find("Connection name : (none)\n") + strlen("Connection name : (none)\n"));
}

// ---------------------------------------------------------------------------
// The cache content pages.

using AdminContent = NetworkTest;

// A set makes the order of listed lines irrelevant and merges duplicates. A page with a different
// start comes back as one line holding the whole page, so the failure shows it.
std::set<std::string> lines_after(const std::string& page, const std::string& head)
{
    std::set<std::string> lines;
    if (!starts_with(page, head))
        return {"(page begins otherwise) " + page};
    std::istringstream rest(page.substr(head.size()));
    for (std::string line; std::getline(rest, line);)
        lines.insert(line);
    return lines;
}

TEST_F(AdminContent, ListsHostsAndObjectsWithLinksShownAsText)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    const std::string host_dir = cache_file("www.example.invalid.dns/");
    // A host name holding all four characters that must be escaped, for both the link and its
    // text.
    const std::string odd_dir = cache_file("odd<b>&\"x.dns/");
    ASSERT_EQ(0, mkdir(host_dir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(odd_dir.c_str(), 0755));
    // The expected sizes are whole file sizes: bodies of 10, 100000 and 0 bytes list as 406,
    // 100396 and 396.
    plant_object(host_dir + "00000000000000000000000000000001.cch", "http", "www.example.invalid",
                 "/a<b>\"&c", 0, 3, "2030-05-06 13:41", 10);
    plant_object(host_dir + "00000000000000000000000000000002.cch", "ftp", "www.example.invalid", "/pub/", 2121, 1,
                 "2029-12-31 09:02", 100000);
    plant_object(host_dir + "00000000000000000000000000000003.cch", "GOPHER", "www.example.invalid", "/1/", 0, 12,
                 "2030-01-01 00:03", 0);
    // A news object gets no coloured star, while the upper-case GOPHER scheme still gets the
    // gopher colour.
    plant_object(host_dir + "00000000000000000000000000000004.cch", "news", "www.example.invalid", "/x", 0, 1,
                 "2030-01-01 00:01", 0);
    // A file cut short, and files that are not objects.
    write_file(host_dir + "00000000000000000000000000000005.cch", std::string(395, 'x'));
    plant_object(host_dir + "not-an-object.tmp", "http", "www.example.invalid", "/tmp", 0, 1, "2030-01-01 00:01", 0);
    ASSERT_EQ(0, mkdir((host_dir + "directory.cch").c_str(), 0755));

    // Each .dns directory is listed without its suffix in the text but with it in the link, and
    // both are escaped.
    const std::set<std::string> hosts = {
        "<A HREF=\"/admin/content/www.example.invalid.dns\">www.example.invalid</A>",
        "<A HREF=\"/admin/content/odd&lt;b&gt;&amp;&quot;x.dns\">odd&lt;b&gt;&amp;&quot;x</A>",
    };
    EXPECT_EQ(hosts, lines_after(ask("/admin/content"), host_list_head));

    const std::string objects_head =
        object_list_head + "Current time : <B>(now)</B> GMT\n\nExpire               size accessed    object<HR>";
    // The listed minute is not always the planted one: 13:41 is expected as 13:40 and 09:02 as
    // 09:00. A nonzero port such as 2121 appears in the URL, and port 0 does not.
    const std::set<std::string> objects = {
        "13:40 06/05/2030      406     3    <font COLOR=\"#FF0000\">* </font>"
        "<A HREF=\"http://www.example.invalid/a&lt;b&gt;&quot;&amp;c\"> "
        "http://www.example.invalid/a&lt;b&gt;&quot;&amp;c </A>",
        "09:00 31/12/2029   100396     1    <font COLOR=\"#0000FF\">* </font>"
        "<A HREF=\"ftp://www.example.invalid:2121/pub/\"> ftp://www.example.invalid:2121/pub/ </A>",
        "00:00 01/01/2030      396    12    <font COLOR=\"#60FF20\">* </font>"
        "<A HREF=\"GOPHER://www.example.invalid/1/\"> GOPHER://www.example.invalid/1/ </A>",
        "00:00 01/01/2030      396     1    "
        "<A HREF=\"news://www.example.invalid/x\"> news://www.example.invalid/x </A>",
    };
    EXPECT_EQ(objects, lines_after(without_clock(ask("/admin/content/www.example.invalid.dns")), objects_head));
    // Whatever stands in the 15th place, the name follows it.
    EXPECT_EQ(objects, lines_after(without_clock(ask("/admin/contentXwww.example.invalid.dns")), objects_head));
    // An unknown host gives the empty listing, not a 404.
    EXPECT_EQ(objects_head, without_clock(ask("/admin/content/no-such-host.dns")));
}

TEST_F(AdminContent, NamesOutsideTheCacheDirectoryListNothing)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    // Objects beside the cache directory and below a host directory, all
    // readable, none of which may be listed.
    const std::string outside = server.directory + "outside.dns/";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    plant_object(outside + "00000000000000000000000000000001.cch", "http", "outside", "/", 0, 1,
                 "2030-01-01 00:01", 0);
    plant_object(server.directory + "00000000000000000000000000000002.cch", "http", "parent", "/", 0, 1,
                 "2030-01-01 00:01", 0);
    ASSERT_EQ(0, mkdir(cache_file("host.dns").c_str(), 0755));
    ASSERT_EQ(0, mkdir(cache_file("host.dns/inner.dns").c_str(), 0755));
    plant_object(cache_file("host.dns/inner.dns/00000000000000000000000000000001.cch"), "http", "inner", "/", 0, 1,
                 "2030-01-01 00:01", 0);
    // A .dns link inside the cache directory that points to the directory outside it.
    ASSERT_EQ(0, symlink("../outside.dns", cache_file("link.dns").c_str()));
    ASSERT_EQ(0, symlink((outside + "00000000000000000000000000000001.cch").c_str(),
                         cache_file("host.dns/00000000000000000000000000000002.cch").c_str()));
    // The cache directory itself holds an object file too.
    plant_object(cache_file("00000000000000000000000000000003.cch"), "http", "top", "/", 0, 1, "2030-01-01 00:01", 0);

    const std::string nothing =
        object_list_head + "Current time : <B>(now)</B> GMT\n\nExpire               size accessed    object<HR>";
    // Each name lists nothing: the parent, the cache directory itself (which holds object file 3)
    // by several spellings, a nested directory, the link, a plain file, and host.dns, whose only
    // object file is a link to the outside one.
    for (const char* path : {"/admin/content/..", "/admin/content/../outside.dns", "/admin/content/.",
                             "/admin/content/./host.dns", "/admin/content/host.dns/inner.dns",
                             "/admin/content/link.dns",
                             "/admin/content/error.log", "/admin/content/", "/admin/content//",
                             "/admin/content/host.dns"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(nothing, without_clock(ask(path)));
    }
}

// ---------------------------------------------------------------------------
// The logs page.

using AdminLogs = NetworkTest;

TEST_F(AdminLogs, ShowsBothLogsAsText)
{
    config_record config = default_config();
    config.log_access = 1;
    write_config(server.directory, config);
    // A line longer than one read, with an entity where the first read ends.
    mkdir((server.directory + "Cache").c_str(), 0755);
    // A line of over 5000 bytes holding characters that must be escaped, written before the server
    // starts so the page must read it across more than one read.
    std::string long_line = std::string(2047, 'a') + "<\"" + std::string(3000, 'b') + "&\n";
    write_file(cache_file("access.log"), "first <b>line</b>\n" + long_line);
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    // The 404 request is itself logged with its script tag, as the assertion below confirms, so
    // the logs page must escape it.
    ASSERT_EQ(not_found, exchange("GET http://127.0.0.1/admin/<script>alert(1)</script> HTTP/1.0\r\n\r\n"));
    std::string page = ask("/admin/logs");
    std::string access_log = read_file(cache_file("access.log"));
    ASSERT_NE(std::string::npos, access_log.find("<script>"));
    // The page is the head, the escaped access log, the error log heading and the escaped error
    // log, with nothing else in between.
    EXPECT_EQ(logs_head + escaped(access_log) + "<HR><H3>Error logs</H3>" + escaped(read_file(cache_file("error.log"))),
              page);
    EXPECT_EQ(std::string::npos, page.find("<script>"));
}

TEST_F(AdminLogs, ALinkUnderTheNameOfALogShowsNothing)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    const std::string secret = server.directory + "secret";
    write_file(secret, "not for the page\n");
    // access.log becomes a link to a file beside the cache directory. The page shows no text from
    // it, and the error log section is empty here as well.
    ASSERT_EQ(0, symlink(secret.c_str(), cache_file("access.log").c_str()));
    EXPECT_EQ(logs_head + "<HR><H3>Error logs</H3>", ask("/admin/logs"));
}

}  // namespace
