// The administration pages answer for the proxy machine's own names only,
// as the client wrote them: for any other host, whatever it resolves to,
// "/admin" is that site's page and is relayed to it. A request sent to the
// proxy as to a web server gets them only when its Host names this machine.
#include "tests/support/far_network.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/passed_on.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_origin.h"
#include "tests/support/test_ports.h"

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

const std::string origin_hello = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";
const std::string not_found = "HTTP/1.0 404 Not Found\r\n\r\n<H2>Not Found</H2>";
const std::string manager_redirect =
    "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: /admin\r\n\r\n";
const std::string not_a_proxy_request_page =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<H2>Bad Request</H2><HR>"
    "Brimlode is a proxy server: set it as the HTTP proxy of your browser. Its administration "
    "pages are at <B>/admin</B>.";

std::string host_name()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The proxy machine is 10.1.0.1 on its LAN side; a web site out there at
// 198.51.100.25 has pages of its own under /admin, and so has a service on
// the proxy machine's loopback.
class AdminHosts : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(make_far_network(net, {{"10.1.0.1/24"},
                                           {"10.1.0.2/24", "198.51.100.25/32"},
                                           {"198.51.100.0/24"}}));
        ASSERT_TRUE(start_origin(origin));
        site.default_script = origin_script(reply_of(origin_hello));
        ASSERT_TRUE(start_peer_on(site, listen_in_far(net, "198.51.100.25", 80)));

        config_record config = default_config();
        config.cache_enabled = 0;
        write_config(server.directory, config);
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    void TearDown() override
    {
        if (server.pid > 0) {
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        stop_peer(site);
        stop_origin(origin);
        remove_far_network(net);
        NetworkTest::TearDown();
    }

    // "{port}" is the loopback origin's port.
    std::string fill(const std::string& text) const
    {
        return replace_all(text, "{port}", std::to_string(origin.port));
    }

    far_network net;
    scripted_origin origin;
    scripted_peer site;
};

TEST_F(AdminHosts, OwnNamesGetThePagesAndNoOriginIsAsked)
{
    struct own_case {
        std::string url;
        const std::string& answer;
    };
    std::vector<own_case> cases = {
        {"http://localhost/admin/nothing", not_found},
        {"http://LocalHost./admin/nothing", not_found},
        // A port where a loopback service listens does not make it the service's.
        {"http://127.0.0.1:{port}/admin/nothing", not_found},
        {"http://127.0.0.2/admin/nothing", not_found},
        {"http://10.1.0.1/admin/nothing", not_found},  // an address of an interface
        {"http://" + host_name() + "/admin/nothing", not_found},
        {"http://" + upper(host_name()) + "/admin?x", not_found},
        // The gateways' pages ask for their images under their own schemes.
        {"ftp://localhost/admin/nothing", not_found},
        {"gopher://localhost/admin/nothing", not_found},
        {"http://localhost/manager", manager_redirect},
        {"http://127.0.0.1/manager/stats", manager_redirect},
    };
    std::string name = host_name();
    if (name.find('.') != std::string::npos)
        cases.push_back({"http://" + name.substr(0, name.find('.')) + "/admin/nothing", not_found});
    for (const own_case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.answer, without_made_fields(reply_to(proxy_port, "GET " + fill(c.url) + " HTTP/1.0\r\n\r\n")));
    }
    EXPECT_EQ(0u, origin_connections(origin));
    EXPECT_EQ(0u, peer_connections_ended(site));
}

TEST_F(AdminHosts, OtherHostsAndOtherPathsAreRelayed)
{
    struct relayed_case {
        std::string url;
        std::string origin_sees;  // the request line and Host
        bool far;                 // the site out there, else the loopback origin
    };
    // Names that resolve to loopback are not its names as text.
    const relayed_case cases[] = {
        {"http://198.51.100.25/admin/logs", "GET /admin/logs HTTP/1.0\r\nHost: 198.51.100.25", true},
        {"http://198.51.100.25/admin", "GET /admin HTTP/1.0\r\nHost: 198.51.100.25", true},
        {"http://198.51.100.25/manager", "GET /manager HTTP/1.0\r\nHost: 198.51.100.25", true},
        {"http://2130706433:{port}/admin", "GET /admin HTTP/1.0\r\nHost: 2130706433:{port}", false},
        {"http://0x7f.1:{port}/admin/status", "GET /admin/status HTTP/1.0\r\nHost: 0x7f.1:{port}", false},
        {"http://127.1:{port}/manager", "GET /manager HTTP/1.0\r\nHost: 127.1:{port}", false},
        // On the machine's own names, only "/admin" as a whole segment is its.
        {"http://localhost:{port}/admin.php", "GET /admin.php HTTP/1.0\r\nHost: localhost:{port}", false},
        {"http://localhost:{port}/administrator/", "GET /administrator/ HTTP/1.0\r\nHost: localhost:{port}", false},
        {"http://localhost:{port}/adminx", "GET /adminx HTTP/1.0\r\nHost: localhost:{port}", false},
        {"http://localhost:{port}/managers", "GET /managers HTTP/1.0\r\nHost: localhost:{port}", false},
    };
    size_t near_used = 0;
    size_t far_used = 0;
    for (const relayed_case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(origin_hello, as_origin_sent(reply_to(proxy_port, "GET " + fill(c.url) + " HTTP/1.0\r\n\r\n")));
        std::string request = c.far ? peer_record(site, far_used++).received : origin_request(origin, near_used++);
        EXPECT_EQ(0u, request.rfind(fill(c.origin_sees) + "\r\n", 0)) << request;
    }
}

TEST_F(AdminHosts, AskedAsOfAWebServerOnlyWithTheProxyMachineAsHost)
{
    struct origin_form_case {
        std::string request;
        const std::string& answer;
    };
    const origin_form_case cases[] = {
        {"GET /admin/nothing HTTP/1.1\r\nHost: 127.0.0.1:3128\r\n\r\n", not_found},
        {"GET /admin/nothing HTTP/1.1\r\nHost: localhost\r\n\r\n", not_found},
        {"GET /admin/nothing HTTP/1.1\r\nHost: [::1]:3128\r\n\r\n", not_found},
        {"GET /admin/nothing HTTP/1.1\r\nHost: 10.1.0.1:3128\r\n\r\n", not_found},
        {"GET /admin/nothing HTTP/1.1\r\nHost: " + host_name() + ":3128\r\n\r\n", not_found},
        {"GET /manager HTTP/1.1\r\nHost: localhost:3128\r\n\r\n", manager_redirect},
        // A site whose name leads here (rebound to the proxy's address) is
        // still another site.
        {"GET /admin/logs HTTP/1.1\r\nHost: evil.example:3128\r\n\r\n", not_a_proxy_request_page},
        {"GET /admin/logs HTTP/1.1\r\nHost: localhost.evil.example\r\n\r\n", not_a_proxy_request_page},
        {"GET /admin/logs HTTP/1.1\r\nHost: 2130706433:3128\r\n\r\n", not_a_proxy_request_page},
        {"GET /admin/logs HTTP/1.0\r\n\r\n", not_a_proxy_request_page},
        {"GET /admin.php HTTP/1.1\r\nHost: localhost\r\n\r\n", not_a_proxy_request_page},
        {"GET /manager HTTP/1.1\r\nHost: evil.example\r\n\r\n", not_a_proxy_request_page},
    };
    for (const origin_form_case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(c.answer, without_made_fields(reply_to(proxy_port, c.request)));
    }
    EXPECT_EQ(0u, origin_connections(origin));
}

}  // namespace
