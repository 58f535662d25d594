// CONNECT tunnels end to end: curl and headless Chromium reach nginx serving
// TLS in the far network through the proxy, with a test CA made here; the
// refusals answer their pages, and a tunnel's end releases its sockets.
#include "tests/support/far_network.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// All three addresses live on the far side; SetUp adds each as a /32 there.
constexpr const char origin_address[] = "198.51.100.7";   // nginx with TLS on 443
constexpr const char peer_address[] = "198.51.100.8";     // a scripted peer on 443
constexpr const char closed_address[] = "198.51.100.9";   // nothing listens
// The exact reply sent before any tunnelled byte, always in HTTP/1.0, whatever version the request
// named.
constexpr const char established[] = "HTTP/1.0 200 Connection established\r\n\r\n";

// A 1x1 GIF, for the page's image.
const std::string pixel_gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
                            ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                            43);

// A refusal reply: an HTTP/1.0 status line, a text/html Content-Type header, a blank line and the
// body.
std::string page(const std::string& status, const std::string& body)
{
    return "HTTP/1.0 " + status + "\r\nContent-Type: text/html\r\n\r\n" + body;
}

// In the cases below, only the page for a refused connection ends with this footer.
const std::string error_footer =
    "<p><I>Error detected by <B><font SIZE=+2><font COLOR=\"#FF0000\">Brim</font>"
    "<font COLOR=\"#0000FF\">lode</font></font>&nbsp;1.2  </B></I>";

// The URL shows the port only when it is not 443, while the access log always names the port.
std::string forbidden_page(const std::string& url)
{
    return page("403 Forbidden", "<H2> Forbidden </H2><HR>You are not allowed to access<P><B>" + url
                                     + "</B><P>because of Brimlode access configuration rule.");
}

// One page serves every CONNECT head that cannot be parsed; such heads are never logged.
const std::string malformed_page =
    page("400 Bad Request", "<H2>Bad Request</H2><HR>Brimlode can't serve the request: its head is not a request "
                            "line and header lines.");

// Counts the entries of the process's /proc fd directory. When that directory cannot be read, the
// iterator starts at its end and the count is zero.
int open_descriptors(pid_t pid)
{
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

// The count once the connections of the start have closed: the same for
// half a second.
int settled_descriptors(pid_t pid)
{
    // Polls every 50 ms and restarts the run whenever the count changes. It returns after ten
    // equal readings in a row, or after 200 polls, about ten seconds.
    int count = open_descriptors(pid);
    for (int same = 0, i = 0; same < 10 && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int now = open_descriptors(pid);
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

class ConnectTunnel : public NetworkTest {
protected:
    void SetUp() override
    {
        // Base setup runs first; a skip or fatal failure there leaves nothing to build on.
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (find_program("nginx").empty() || find_program("curl").empty() || find_program("openssl").empty())
            GTEST_SKIP() << "needs nginx, curl and openssl (tools/install-deps --tests installs them)";
        // Two sides share a /24. The far side holds the origin, the scripted peer and the closed
        // address, and the near side reaches them through a route.
        ASSERT_TRUE(make_far_network(net));
        ASSERT_TRUE(add_address(net, net_side::near, "10.1.0.1/24"));
        ASSERT_TRUE(add_address(net, net_side::far, "10.1.0.2/24"));
        for (const char* address : {origin_address, peer_address, closed_address})
            ASSERT_TRUE(add_address(net, net_side::far, std::string(address) + "/32"));
        ASSERT_TRUE(add_route(net, net_side::near, "198.51.100.0/24"));
        // Running an empty function in the far side confirms it can run code before anything is
        // started there.
        ASSERT_TRUE(run_in_far(net, [] {}));  // the far side is usable
        // Certificates come before nginx, whose configuration names them.
        make_certificates();
        start_nginx();
    }

    void TearDown() override
    {
        // The proxy is stopped only if it started, and it must exit with status 0.
        if (server.pid > 0) {
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        // nginx stops before the far network it runs in is removed.
        if (nginx >= 0)
            stop_program(nginx);
        if (net.ns >= 0)
            remove_far_network(net);
        NetworkTest::TearDown();
    }

    void openssl(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"openssl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string out = dir() + "openssl.out";
        ASSERT_EQ(0, run_program_in(nullptr, argv, out, 30000)) << read_file(out);
    }

    // A CA of the test's own, and nginx's certificate for the origin's
    // address signed by it.
    void make_certificates()
    {
        const std::string d = dir();
        // -nodes leaves the keys unencrypted, so nginx loads its key without a passphrase.
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem",
                 "-days", "2", "-subj", "/CN=Brimlode test CA"});
        openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "origin.key", "-out", d + "origin.csr",
                 "-subj", std::string("/CN=") + origin_address});
        // The subjectAltName carries the origin's IP address, which clients check when the URL
        // names the host by address.
        write_file(d + "origin.ext", std::string("subjectAltName=IP:") + origin_address + "\n");
        openssl({"x509", "-req", "-in", d + "origin.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", d + "origin.ext", "-out", d + "origin.pem"});
    }

    void start_nginx()
    {
        const std::string d = dir() + "nginx/";
        ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        ASSERT_EQ(0, mkdir((d + "www").c_str(), 0755));
        ASSERT_EQ(0, mkdir((d + "temp").c_str(), 0755));
        // The image comes from the same origin over https. Its onload handler writes the width
        // into the body, so the dumped DOM shows whether the image decoded.
        index_page = "<!DOCTYPE html>\n<html><head><title>Tunnelled</title></head>\n"
                     "<body><h1>Brimlode</h1><img id=\"pixel\" src=\"https://" + std::string(origin_address)
                     + "/pixel.gif\" onload=\"document.body.setAttribute('data-image', 'shown ' + "
                       "this.naturalWidth)\"></body></html>\n";
        // 16 MiB of binary data for the large fetch.
        big_file = binary_bytes(16 * 1024 * 1024);
        write_file(d + "www/index.html", index_page);
        write_file(d + "www/pixel.gif", pixel_gif);
        write_file(d + "www/big.bin", big_file);
        // With no daemon and no master process, nginx stays in the process that was started, and
        // every path, temporary ones included, lies in the test directory.
        write_file(d + "nginx.conf",
                   "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                   "pid " + d + "nginx.pid;\nerror_log " + d + "error.log;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n"
                   "  access_log " + d + "access.log;\n"
                   "  client_body_temp_path " + d + "temp/body;\n"
                   "  proxy_temp_path " + d + "temp/proxy;\n"
                   "  fastcgi_temp_path " + d + "temp/fastcgi;\n"
                   "  uwsgi_temp_path " + d + "temp/uwsgi;\n"
                   "  scgi_temp_path " + d + "temp/scgi;\n"
                   "  types { text/html html; image/gif gif; application/octet-stream bin; }\n"
                   "  server { listen " + origin_address + ":443 ssl; root " + d + "www;\n"
                   "    ssl_certificate " + dir() + "origin.pem; ssl_certificate_key " + dir() + "origin.key; }\n"
                   "}\n");
        // Started in the far network, so it can listen on the origin's address.
        nginx = start_program_in(&net, {"nginx", "-p", d, "-c", d + "nginx.conf", "-e", d + "error.log"},
                                 d + "nginx.out");
        ASSERT_GT(nginx, 0);
        // Waits for port 443 to be bound before any client uses it.
        ASSERT_TRUE(wait_bound(&net, SOCK_STREAM, 443)) << read_file(d + "nginx.out") << read_file(d + "error.log");
    }

    void start_proxy(config_record config)
    {
        // Access logging is forced on, because the tests read the access log.
        config.log_access = 1;
        write_config(server.directory, config);
        // SSL_CERT_FILE names the test CA for TLS in the proxy process.
        server.environment.push_back("SSL_CERT_FILE=" + dir() + "ca.pem");
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    // curl through the proxy; its status code, and the body in out.
    std::string curl(const std::string& url, const std::string& out, const std::vector<std::string>& options = {})
    {
        // -q skips curl's config file, and --noproxy with an empty list keeps proxy variables from
        // bypassing the proxy. -w prints only the status code, which lands in the status file
        // while the body goes to out.
        std::vector<std::string> argv = {"curl", "-q", "-sS", "--max-time", "60", "--cacert", dir() + "ca.pem",
                                         "-x", "127.0.0.1:" + std::to_string(proxy_port), "--noproxy", "",
                                         "-o", out, "-w", "%{http_code}"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(url);
        std::string status = dir() + "curl.status";
        // The old status file is removed, so a failed run cannot show the previous code.
        std::remove(status.c_str());
        int exit_status = run_program_in(nullptr, argv, status, 90000);
        EXPECT_EQ(0, exit_status) << read_file(status);
        return read_file(status);
    }

    std::string dir() const { return server.directory; }

    far_network net;
    pid_t nginx = -1;
    std::string index_page;
    std::string big_file;
};

TEST_F(ConnectTunnel, CurlFetchesThroughTheTunnelByteIdentical)
{
    start_proxy(default_config());
    struct fetch_case {
        const char* path;
        const std::string* content;
        std::vector<std::string> options;
    };
    const fetch_case cases[] = {
        {"/index.html", &index_page, {}},
        {"/index.html", &index_page, {"--proxy1.0", "127.0.0.1:" + std::to_string(proxy_port)}},  // HTTP/1.0 CONNECT
        {"/big.bin", &big_file, {}},
    };
    const std::string body = dir() + "curl.body";
    for (const fetch_case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.options.empty() ? "" : " " + c.options[0]));
        std::remove(body.c_str());
        EXPECT_EQ("200", curl(std::string("https://") + origin_address + c.path, body, c.options));
        std::string got = read_file(body);
        EXPECT_EQ(c.content->size(), got.size());
        // Compared as a truth value, so a mismatch does not print two 16 MiB bodies.
        EXPECT_TRUE(*c.content == got);
    }
    std::string log = read_file(cache_file("access.log"));
    // Each fetch opens one tunnel and logs one line naming the host and port.
    const std::string line = std::string("\"CONNECT https://") + origin_address + ":443\"\n";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
    EXPECT_EQ(3u, count) << log;
    // Nothing of a tunnel is kept.
    std::error_code ignored;
    // No path under the cache holds the origin's address, so nothing of a tunnel was stored.
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir() + "Cache", ignored))
        EXPECT_EQ(std::string::npos, entry.path().string().find(origin_address)) << entry.path();
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(ConnectTunnel, RefusalsAnswerTheirPages)
{
    config_record config = default_config();
    config.access_enabled = 1;
    config.access_deny = 1;
    config.access_rule_count = 1;
    snprintf(access_rules()[0].url_pattern, sizeof access_rules()[0].url_pattern, "%s", "https://denied.");
    start_proxy(config);

    const std::string o = origin_address;
    struct refusal_case {
        const char* name;
        std::string request;
        std::string reply;
        std::string logged;  // "" when the head is not logged
        bool from_far = false;  // a client of the office network, not of this machine
    };
    const refusal_case cases[] = {
        {"a port other than 443", "CONNECT " + o + ":25 HTTP/1.1\r\n\r\n", forbidden_page("https://" + o + ":25"),
         "CONNECT https://" + o + ":25"},
        {"a denied host", "CONNECT denied.example.invalid:443 HTTP/1.1\r\n\r\n",
         forbidden_page("https://denied.example.invalid"), "CONNECT https://denied.example.invalid:443"},
        {"no name", "CONNECT no-such-host.invalid:443 HTTP/1.1\r\n\r\n",
         page("502 Bad Gateway", "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P> Host <B> no-such-host.invalid"
                                 " </B> doesn't have DNS entry!"),
         "CONNECT https://no-such-host.invalid:443"},
        {"a closed port", "CONNECT " + std::string(closed_address) + ":443 HTTP/1.0\r\n\r\n",
         page("502 Bad Gateway", "<H2><font COLOR=\"#FF0000\">Error :</font></H2><P> Can't connect to host <B>"
                                     + std::string(closed_address) + "</B> on port <B>443</B>!<HR><B>Reason </B>: "
                                     "Connection refused." + error_footer),
         "CONNECT https://" + std::string(closed_address) + ":443"},
        {"this machine's loopback, from another machine", "CONNECT localhost:443 HTTP/1.1\r\n\r\n",
         forbidden_page("https://localhost"), "CONNECT https://localhost:443", true},
        {"no port", "CONNECT " + o + " HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"an empty port", "CONNECT " + o + ": HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"port 0", "CONNECT " + o + ":0 HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"port 65536", "CONNECT " + o + ":65536 HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"port with a sign", "CONNECT " + o + ":+443 HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"no host", "CONNECT :443 HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"an IPv6 literal", "CONNECT [::1]:443 HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"markup in the host", "CONNECT a<b>:443 HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"a URL", "CONNECT https://" + o + ":443/ HTTP/1.1\r\n\r\n", malformed_page, ""},
        {"no version", "CONNECT " + o + ":443\r\n\r\n", malformed_page, ""},
        {"another version", "CONNECT " + o + ":443 HTTP/2.0\r\n\r\n", malformed_page, ""},
    };
    std::string expected_log;
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A far client connects to the proxy's near address, so the proxy sees a client from
        // another machine.
        int s = c.from_far ? connect_from_far(net, "10.1.0.1", proxy_port) : connect_to("127.0.0.1", proxy_port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, c.request));
        // The proxy closes after each refusal, so the whole reply is read up to the close.
        EXPECT_EQ(c.reply, without_made_fields(receive_until_close(s)));
        close(s);
        if (!c.logged.empty())
            expected_log += "\"" + c.logged + "\"\n";
    }
    std::string log = read_file(cache_file("access.log"));
    std::string requests;
    // Keeps each log line's quoted request, from its first quote to the end of the line, and drops
    // the fields before it.
    for (size_t at = 0; (at = log.find('"', at)) != std::string::npos;) {
        size_t end = log.find('\n', at);
        requests += log.substr(at, end - at + 1);
        at = end;
    }
    EXPECT_EQ(expected_log, requests);
    std::string errors = read_file(cache_file("error.log"));
    // The loopback refusal leaves a line in the error log naming the far client and the address
    // localhost resolved to.
    EXPECT_NE(std::string::npos,
              errors.find("may_reach() : client 10.1.0.2 may not reach localhost:443 (127.0.0.1), an address of "
                          "this machine"))
        << errors;
}

TEST_F(ConnectTunnel, EarlyBytesGoFirstAndEitherCloseEndsTheTunnel)
{
    start_proxy(default_config());
    scripted_peer peer;
    peer.parallel = true;
    // The peer takes the two connections made below; their outcomes come back as records 0 and 1.
    ASSERT_TRUE(start_peer_on(peer, listen_in_far(net, peer_address, 443)));
    // The origin closes: the client sees the answer and then the end.
    queue_script(peer, {expect_exactly("hello early"), send_text("from the origin"), close_now()});
    // The client closes mid-tunnel: the origin sees the end.
    queue_script(peer, {expect_exactly("ping"), send_text("pong"), expect_close()});

    const std::string head = "CONNECT " + std::string(peer_address) + ":443 HTTP/1.0\r\n\r\n";
    // The descriptor count with the proxy idle, the baseline for the leak check at the end.
    const int idle = settled_descriptors(server.pid);
    int s = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(send_all(s, head + "hello early"));  // one send: the bytes come with the head
    // The reply is the established line, then the origin's bytes, then the close.
    EXPECT_EQ(std::string(established) + "from the origin", receive_until_close(s));
    close(s);
    peer_connection first = peer_record(peer, 0);
    // An empty failure means every step of the peer's script held.
    EXPECT_EQ("", first.failure);

    s = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(send_all(s, head + "ping"));
    std::string got;
    // The tunnel stays open, so reading continues until the established line and the four bytes of
    // pong have arrived.
    while (got.size() < strlen(established) + 4 && receive_more(s, got)) {
    }
    EXPECT_EQ(std::string(established) + "pong", got);
    EXPECT_LE(idle + 2, open_descriptors(server.pid));  // the client's socket and the origin's at least
    // The status page counts the tunnel, and not itself.
    int status = connect_to("127.0.0.1", proxy_port);
    ASSERT_GE(status, 0);
    // A status request sent while the tunnel is still open.
    ASSERT_TRUE(send_all(status, "GET http://localhost/admin/status HTTP/1.0\r\n\r\n"));
    std::string status_page = receive_until_close(status);
    close(status);
    // One connection is counted: the tunnel, not this status request.
    EXPECT_NE(std::string::npos, status_page.find("Total Connections : <B>1</B>")) << status_page;
    // Closing the client's end must close the origin's end as well.
    close(s);
    peer_connection second = peer_record(peer, 1);
    EXPECT_EQ("", second.failure);
    EXPECT_TRUE(second.partner_closed);
    // Fewer is fine, more is a leak.
    for (int i = 0; i < 500 && open_descriptors(server.pid) > idle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(idle, open_descriptors(server.pid));
    stop_peer(peer);
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

TEST_F(ConnectTunnel, ChromiumLoadsAnHttpsPageWithAnHttpsImage)
{
    const std::string browser = "/usr/bin/chromium";
    if (access(browser.c_str(), X_OK) != 0 || find_program("certutil").empty())
        GTEST_SKIP() << "needs chromium and certutil (libnss3-tools)";
    start_proxy(default_config());

    // Chromium trusts the CA through the NSS database of its home.
    const std::string home = dir() + "home";
    // Chromium reads its NSS database from the home directory, so one is made here and HOME points
    // to it.
    const std::string db = home + "/.pki/nssdb";
    std::filesystem::create_directories(db);
    const std::string out = dir() + "certutil.out";
    // A new database with an empty password, so certutil asks for nothing.
    ASSERT_EQ(0, run_program_in(nullptr, {"certutil", "-d", "sql:" + db, "-N", "--empty-password"}, out)) << read_file(out);
    // The C in the first trust field makes the test CA trusted for TLS servers.
    ASSERT_EQ(0, run_program_in(nullptr, {"certutil", "-d", "sql:" + db, "-A", "-n", "Brimlode test CA", "-t", "C,,",
                                          "-i", dir() + "ca.pem"}, out))
        << read_file(out);

    const std::string dom = dir() + "dom.html";
    // --disable-quic keeps Chromium on TCP through the proxy, and --dump-dom prints the DOM after
    // the page loads, which is captured in dom.
    int status = run_program_in(nullptr,
                                {browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                 "--disable-sync", "--user-data-dir=" + dir() + "profile",
                                 "--proxy-server=http://127.0.0.1:" + std::to_string(proxy_port),
                                 "--dump-dom", std::string("https://") + origin_address + "/index.html"},
                                dom, 60000, {"HOME=" + home});
    EXPECT_EQ(0, status);
    std::string shown = read_file(dom);
    EXPECT_NE(std::string::npos, shown.find("<h1>Brimlode</h1>")) << shown;
    // This text appears only after the image loaded with a natural width of one pixel.
    EXPECT_NE(std::string::npos, shown.find("data-image=\"shown 1\"")) << shown;
    std::string log = read_file(cache_file("access.log"));
    // At least one CONNECT line for the origin must be in the access log.
    EXPECT_NE(std::string::npos, log.find(std::string("\"CONNECT https://") + origin_address + ":443\"")) << log;
}

}  // namespace
