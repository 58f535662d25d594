// The https:// gateway end to end: a client without TLS asks the proxy for
// an https URL, and the proxy fetches it over TLS from nginx out on the far
// network, verifying its certificate against a CA made for the test, which
// the server learns only through SSL_CERT_FILE.
//
// The site is 198.51.100.25: port 443 has a good certificate, 8443 an
// expired one, 8444 one of a CA the proxy does not know, 8445 one for
// another address, and 9443 accepts connections but never says a word.
#include "tests/support/far_network.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/passed_on.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_ports.h"

#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string error_footer =
    "<p><I>Error detected by <B><font SIZE=+2><font COLOR=\"#FF0000\">Brim</font>"
    "<font COLOR=\"#0000FF\">lode</font></font>&nbsp;1.2  </B></I>";

std::string secure_connection_page(const std::string& port, const std::string& reason)
{
    return "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error "
           ":</font></H2><P> Can't make a secure connection to host <B>198.51.100.25</B> on port <B>"
           + port + "</B>!<HR><B>Reason </B>: " + reason + "." + error_footer;
}

std::string body_of(const std::string& reply)
{
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "<no head>" : reply.substr(end + 4);
}

size_t line_count(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n' ? 1 : 0;
    return n;
}

class HttpsGateway : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (find_program("nginx").empty() || find_program("openssl").empty())
            GTEST_SKIP() << "needs nginx and openssl (tools/install-deps installs them)";
        dir = server.directory + "tls/";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ASSERT_EQ(0, mkdir((dir + "www").c_str(), 0755));
        ASSERT_EQ(0, mkdir((dir + "temp").c_str(), 0755));
        make_certificates();
        if (HasFatalFailure())
            return;

        ASSERT_TRUE(make_far_network(net));
        ASSERT_TRUE(add_address(net, net_side::near, "10.0.0.1/24"));
        ASSERT_TRUE(add_address(net, net_side::far, "198.51.100.25/32"));
        ASSERT_TRUE(add_address(net, net_side::far, "10.0.0.2/24"));
        ASSERT_TRUE(add_route(net, net_side::near, "198.51.100.0/24"));

        page = "<!DOCTYPE html>\n<html><head><title>Secure</title></head><body><p>Over TLS.</p></body></html>\n";
        // Under the 512 KB limit of a kept http object, and many TLS records.
        data = binary_bytes(400 * 1024);
        write_file(dir + "www/index.html", page);
        write_file(dir + "www/data.bin", data);
        // Modified a month ago, as a site's files are: nginx says so in
        // Last-Modified, and a tenth of that keeps them fresh for days. A
        // file written just now would arrive stale and not be kept.
        for (const char* name : {"www/index.html", "www/data.bin"}) {
            const timespec month_ago[2] = {{time(nullptr) - 30 * 86400, 0}, {time(nullptr) - 30 * 86400, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + name).c_str(), month_ago, 0));
        }
        start_nginx();
        if (HasFatalFailure())
            return;
        silent = listen_in_far(net, "198.51.100.25", 9443);
        ASSERT_GE(silent, 0);

        config_record config = default_config();
        config.log_access = 1;
        write_config(server.directory, config);
        server.environment.push_back("SSL_CERT_FILE=" + dir + "ca.pem");
        set_test_seam(server, "TIMEOUT_MS", "1500");
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    void TearDown() override
    {
        if (server.pid > 0) {
            // A handshake left waiting would keep the stop from ending.
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        if (nginx >= 0)
            stop_program(nginx);
        if (silent >= 0)
            close(silent);
        remove_far_network(net);
        NetworkTest::TearDown();
    }

    void openssl(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(0, run_program_in(nullptr, argv, dir + "openssl.out")) << read_file(dir + "openssl.out");
    }

    void make_ca(const std::string& name)
    {
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 dir + name + ".key", "-out", dir + name + ".pem", "-days", "2", "-subj", "/CN=Brimlode test " + name});
    }

    // A certificate for the site's key, signed by ca, for the address in its
    // subject alternative names, valid for days (-1: expired yesterday).
    void make_leaf(const std::string& name, const std::string& ca, const std::string& address, const std::string& days)
    {
        write_file(dir + name + ".ext", "subjectAltName=IP:" + address + "\n");
        openssl({"x509", "-req", "-in", dir + "site.csr", "-CA", dir + ca + ".pem", "-CAkey", dir + ca + ".key",
                 "-set_serial", std::to_string(++serial), "-days", days, "-extfile", dir + name + ".ext", "-out",
                 dir + name + ".pem"});
    }

    void make_certificates()
    {
        make_ca("ca");
        make_ca("stranger");
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", dir + "site.key",
                 "-out", dir + "site.csr", "-subj", "/CN=site"});
        make_leaf("good", "ca", "198.51.100.25", "2");
        make_leaf("expired", "ca", "198.51.100.25", "-1");
        make_leaf("unknown", "stranger", "198.51.100.25", "2");
        make_leaf("elsewhere", "ca", "198.51.100.99", "2");
    }

    void start_nginx()
    {
        std::string servers;
        for (auto [port, cert] : {std::pair{"443", "good"}, {"8443", "expired"}, {"8444", "unknown"},
                                  {"8445", "elsewhere"}})
            servers += std::string("  server { listen 198.51.100.25:") + port + " ssl; ssl_certificate " + dir + cert
                       + ".pem; ssl_certificate_key " + dir + "site.key; root " + dir + "www; }\n";
        write_file(dir + "nginx.conf",
                   "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                   "pid " + dir + "nginx.pid;\nerror_log " + dir + "error.log;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n"
                   "  access_log " + dir + "access.log;\n"
                   "  client_body_temp_path " + dir + "temp/body;\n"
                   "  proxy_temp_path " + dir + "temp/proxy;\n"
                   "  fastcgi_temp_path " + dir + "temp/fastcgi;\n"
                   "  uwsgi_temp_path " + dir + "temp/uwsgi;\n"
                   "  scgi_temp_path " + dir + "temp/scgi;\n"
                   "  types { text/html html; application/octet-stream bin; }\n"
                   + servers + "}\n");
        nginx = start_program_in(&net, {"nginx", "-p", dir, "-c", dir + "nginx.conf", "-e", dir + "error.log"},
                                 dir + "nginx.out");
        ASSERT_GT(nginx, 0);
        ASSERT_TRUE(wait_bound(&net, SOCK_STREAM, 8445)) << read_file(dir + "nginx.out") << read_file(dir + "error.log");
    }

    std::string ask(const std::string& url)
    {
        return reply_to(proxy_port, "GET " + url + " HTTP/1.0\r\nUser-Agent: gateway test\r\n\r\n");
    }

    // Requests nginx has logged, once it has logged at least expected of
    // them (10 s at most): it writes its line after its answer has gone,
    // and the relay ends with the answer's last byte, not nginx's close.
    size_t origin_requests(size_t expected = 0) const
    {
        size_t logged = line_count(read_file(dir + "access.log"));
        for (int i = 0; i < 1000 && logged < expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            logged = line_count(read_file(dir + "access.log"));
        }
        return logged;
    }

    std::string dir;
    far_network net;
    pid_t nginx = -1;
    int silent = -1;
    int serial = 1;
    std::string page;
    std::string data;
};

TEST_F(HttpsGateway, FetchesOverTlsStoresAndServesFromTheCache)
{
    std::string first = ask("https://198.51.100.25/index.html");
    EXPECT_EQ(0u, first.rfind("HTTP/1.1 200 OK\r\n", 0)) << first;
    EXPECT_EQ(page, body_of(first));
    // Many TLS records, so that bytes TLS holds already are relayed too.
    std::string big = ask("https://198.51.100.25:443/data.bin");
    EXPECT_EQ(0u, big.rfind("HTTP/1.1 200 OK\r\n", 0)) << big.substr(0, 200);
    EXPECT_TRUE(body_of(big) == data) << "body of " << body_of(big).size() << " bytes";
    EXPECT_EQ(2u, origin_requests(2));

    // Both are kept: the second asking of each comes from the cache, the
    // port spelt either way, as the same object.
    EXPECT_EQ(first, without_hit_age(ask("https://198.51.100.25:443/index.html")));
    EXPECT_TRUE(without_hit_age(ask("https://198.51.100.25/data.bin")) == big);
    EXPECT_EQ(2u, origin_requests(2));

    // The http URL of the same place is another object.
    std::string plain = ask("http://198.51.100.25:443/index.html");
    EXPECT_EQ(0u, plain.rfind("HTTP/1.1 400", 0)) << plain;
    EXPECT_EQ(3u, origin_requests(3));

    std::string error_log = read_file(cache_file("error.log"));
    EXPECT_EQ(std::string::npos, error_log.find("! Error")) << error_log;
}

TEST_F(HttpsGateway, RefreshFetchesAnewAndTheAccessLogNamesTheScheme)
{
    ASSERT_EQ(page, body_of(ask("https://198.51.100.25/index.html")));
    ASSERT_EQ(1u, origin_requests(1));
    EXPECT_EQ("HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\n"
              "Location: https://198.51.100.25/index.html\r\nCache-Control: no-store\r\n\r\n",
              without_made_fields(ask("https://198.51.100.25/index.html;refresh")));
    EXPECT_EQ(page, body_of(ask("https://198.51.100.25/index.html")));
    EXPECT_EQ(2u, origin_requests(2));
    EXPECT_EQ(page, body_of(ask("https://198.51.100.25/index.html")));
    EXPECT_EQ(2u, origin_requests(2));

    std::istringstream lines(read_file(cache_file("access.log")));
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Message - - ", 0) != 0)
            logged.push_back(line.substr(line.find('"')));
    EXPECT_EQ((std::vector<std::string>{"\"GET https://198.51.100.25/index.html\"",
                                        "\"GET https://198.51.100.25/index.html\"",
                                        "\"GET https://198.51.100.25/index.html\"",
                                        "\"GET https://198.51.100.25/index.html\""}),
              logged);
}

TEST_F(HttpsGateway, CertificatesThatFailVerificationGetThePageThatSaysWhy)
{
    struct refused_case {
        const char* port;
        const char* reason;
    };
    const refused_case cases[] = {
        {"8443", "its certificate has expired"},
        {"8444", "its certificate was issued by an unknown authority"},
        {"8445", "its certificate was issued for another name"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(secure_connection_page(c.port, c.reason),
                  without_made_fields(ask(std::string("https://198.51.100.25:") + c.port + "/index.html")));
    }
    // Not one request reached a site it could not trust, nor was cached.
    EXPECT_EQ(0u, origin_requests(0));
    EXPECT_EQ(secure_connection_page("8443", "its certificate has expired"),
              without_made_fields(ask("https://198.51.100.25:8443/index.html")));
    std::string error_log = read_file(cache_file("error.log"));
    EXPECT_NE(std::string::npos, error_log.find("no secure connection to 198.51.100.25:8444 : its certificate "
                                                "was issued by an unknown authority\n\n"
                                                "! GET https://198.51.100.25/index.html\n! Error code 104\n"))
        << error_log;
}

TEST_F(HttpsGateway, ASilentHandshakeEndsWithTheTimeOutPage)
{
    std::string reply = ask("https://198.51.100.25:9443/index.html");
    EXPECT_EQ("HTTP/1.0 504 Gateway Timeout\r\nContent-Type: text/html\r\n\r\n<H2><font COLOR=\"#FF0000\">Error "
              ":</font></H2><P> Host <B>198.51.100.25</B> on port <B>9443</B> didn't answer in time!<HR>"
                  + error_footer,
              without_made_fields(reply));
    // The proxy still serves, and stops cleanly (TearDown) with no thread left waiting.
    EXPECT_EQ(page, body_of(ask("https://198.51.100.25/index.html")));
}

}  // namespace
