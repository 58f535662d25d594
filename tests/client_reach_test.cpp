// Who the proxy serves and where it goes for them. Services on the proxy
// machine's loopback stay its own: a client elsewhere is refused any
// destination in 127/8 or 0/8, however it is spelt or named. With no secure
// interfaces set, clients at public addresses are closed unanswered, and
// logged once a minute; a list of secure interfaces serves whoever arrives
// on an address it names, entry by entry.
//
// The proxy machine is 10.0.0.1 and 10.0.0.12 on its LAN, where a client
// sits at 10.0.0.2; out there are a web site at 198.51.100.25 and a client
// at the public address 192.0.2.10.
#include "tests/support/far_network.h"
#include "tests/support/made_head.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/passed_on.h"
#include "tests/support/scripted_origin.h"
#include "tests/support/test_ports.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const std::string origin_hello = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";
const std::string not_found = "HTTP/1.0 404 Not Found\r\n\r\n<H2>Not Found</H2>";
const std::string error_separator = "***************************************************************\n";

std::string forbidden_page(const std::string& url)
{
    return "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<H2> Forbidden </H2><HR>You are not "
           "allowed to access<P><B>"
           + url + "</B><P>because of Brimlode access configuration rule.";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class ClientReach : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(make_far_network(net, {{"10.0.0.1/24", "10.0.0.12/24"},
                                           {"10.0.0.2/24", "192.0.2.10/32", "198.51.100.25/32"},
                                           {"192.0.2.0/24", "198.51.100.0/24"}}));
        // A service that listens on the proxy machine's loopback only.
        ASSERT_TRUE(start_origin(origin));
        site.default_script = origin_script(reply_of(origin_hello));
        ASSERT_TRUE(start_peer_on(site, listen_in_far(net, "198.51.100.25", 80)));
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

    bool start_proxy(const char* secure_interfaces)
    {
        if (server.pid > 0)
            stop_server_process(server);
        config_record config = default_config();
        config.cache_enabled = 0;
        snprintf(config.secure_interfaces, sizeof config.secure_interfaces, "%s", secure_interfaces);
        write_config(server.directory, config);
        return start_server_process(server);
    }

    std::string fill(const std::string& text) const
    {
        return replace_all(text, "{port}", std::to_string(origin.port));
    }

    // The answer to request from a client out there at source that
    // connects to the proxy at to.
    std::string ask_from(const char* source, const char* to, const std::string& request)
    {
        int s = connect_from_far(net, to, proxy_port, source);
        if (s < 0)
            return "<no connection>";
        std::string reply = send_all(s, fill(request)) ? receive_until_close(s) : "<not sent>";
        close(s);
        return reply;
    }

    // Whether the proxy closed the connection of a client at source to it
    // without a byte, its request sent or not.
    bool closed_unanswered(const char* source, const char* to, bool send_request)
    {
        int s = connect_from_far(net, to, proxy_port, source);
        if (s < 0)
            return false;
        // The close may come before the request does; its send may then fail.
        if (send_request)
            send_all(s, "GET http://198.51.100.25/ HTTP/1.0\r\n\r\n");
        bool closed = closed_without_data(s);
        close(s);
        return closed;
    }

    far_network net;
    scripted_origin origin;
    scripted_peer site;
};

TEST_F(ClientReach, LoopbackDestinationsAreRefusedToOthersInEverySpelling)
{
    ASSERT_TRUE(start_proxy(""));

    struct refused_case {
        std::string url;
        std::string shown;    // the URL as the forbidden page names it
        std::string address;  // what it resolved to
    };
    const refused_case cases[] = {
        {"http://127.0.0.1:{port}/secret", "http://127.0.0.1/secret", "127.0.0.1"},
        {"http://127.0.0.2:{port}/", "http://127.0.0.2/", "127.0.0.2"},
        {"http://0:{port}/", "http://0/", "0.0.0.0"},
        {"http://0.0.0.0:{port}/", "http://0.0.0.0/", "0.0.0.0"},
        {"http://2130706433:{port}/", "http://2130706433/", "127.0.0.1"},
        {"http://0x7f.1:{port}/", "http://0x7f.1/", "127.0.0.1"},
        {"http://127.1:{port}/", "http://127.1/", "127.0.0.1"},
        {"http://localhost:{port}/", "http://localhost/", "127.0.0.1"},
        // Not the proxy's own pages: they are relayed, so refused here.
        {"http://localhost:{port}/admin.php", "http://localhost/admin.php", "127.0.0.1"},
        {"ftp://127.0.0.1:{port}/file", "ftp://127.0.0.1/file", "127.0.0.1"},
        {"gopher://127.0.0.1:{port}/0TEXT", "gopher://127.0.0.1/0TEXT", "127.0.0.1"},
    };
    std::string log;
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(forbidden_page(c.shown),
                  without_made_fields(ask_from("10.0.0.2", "10.0.0.1", "GET " + c.url + " HTTP/1.0\r\n\r\n")));
        std::string scheme = c.shown.substr(0, c.shown.find(':'));
        std::string rest = c.shown.substr(scheme.size() + 3);
        std::string host = rest.substr(0, rest.find('/'));
        log += fill("! Refused; may_reach() : client 10.0.0.2 may not reach " + host + ":{port} (" + c.address
                    + "), an address of this machine\n\n! GET " + c.shown + "\n! Error code 103\n")
               + error_separator;
    }
    EXPECT_EQ(0u, origin_connections(origin));
    EXPECT_EQ(log, read_file(cache_file("error.log")));

    // The proxy's own pages, and the Internet, are the LAN's all the same.
    EXPECT_EQ(not_found, without_made_fields(ask_from("10.0.0.2", "10.0.0.1",
                                                     "GET http://localhost/admin/nothing HTTP/1.0\r\n\r\n")));
    EXPECT_EQ(not_found, without_made_fields(ask_from("10.0.0.2", "10.0.0.1",
                                                     "GET http://127.0.0.1/admin/nothing HTTP/1.0\r\n\r\n")));
    EXPECT_EQ(origin_hello, as_origin_sent(ask_from("10.0.0.2", "10.0.0.1", "GET http://198.51.100.25/page HTTP/1.0\r\n\r\n")));

    // A client on the machine itself may go there, by any spelling.
    for (const char* url : {"http://127.0.0.1:{port}/a", "http://2130706433:{port}/b", "http://localhost:{port}/c"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(origin_hello, as_origin_sent(reply_to(proxy_port, fill(std::string("GET ") + url + " HTTP/1.0\r\n\r\n"))));
    }
    EXPECT_EQ(0u, origin_request(origin, 2).rfind("GET /c HTTP/1.0\r\n", 0));
    EXPECT_EQ(3u, origin_connections(origin));
    EXPECT_EQ(log, read_file(cache_file("error.log")));
}

TEST_F(ClientReach, PublicClientsAreClosedByDefaultAndLoggedOnceAMinute)
{
    ASSERT_TRUE(start_proxy(""));

    EXPECT_TRUE(closed_unanswered("192.0.2.10", "10.0.0.1", true));
    EXPECT_TRUE(closed_unanswered("192.0.2.10", "10.0.0.12", false));
    EXPECT_TRUE(closed_unanswered("192.0.2.10", "10.0.0.1", true));
    EXPECT_EQ(0u, peer_connections_ended(site));
    // The LAN is served meanwhile.
    EXPECT_EQ(origin_hello, as_origin_sent(ask_from("10.0.0.2", "10.0.0.1", "GET http://198.51.100.25/ HTTP/1.0\r\n\r\n")));

    EXPECT_EQ("! Refused; proxy : client 192.0.2.10 is not on a local network, closed (secure_interfaces is "
              "empty)\n",
              read_file(cache_file("error.log")));
}

TEST_F(ClientReach, SecureInterfacesServeTheAddressesTheyNameWhole)
{
    struct secure_case {
        const char* secure_interfaces;
        const char* source;
        const char* to;
        bool served;
    };
    const secure_case cases[] = {
        {"10.0.0.12", "192.0.2.10", "10.0.0.12", true},
        {"10.0.0.12", "10.0.0.2", "10.0.0.1", false},  // 10.0.0.1 is part of the text, not an entry
        {"10.0.0.12", "192.0.2.10", "10.0.0.1", false},
        {"10.0.0.1", "192.0.2.10", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", "10.0.0.12", false},
        {"192.168.1.1; 10.0.0.1", "10.0.0.2", "10.0.0.1", true},
    };
    std::string running;
    for (const secure_case& c : cases) {
        SCOPED_TRACE(std::string(c.secure_interfaces) + ": " + c.source + " to " + c.to);
        if (running != c.secure_interfaces) {
            ASSERT_TRUE(start_proxy(c.secure_interfaces)) << server_errors(server);
            running = c.secure_interfaces;
            // The machine's own 127.0.0.1 always serves.
            EXPECT_EQ(not_found,
                      without_made_fields(reply_to(proxy_port, "GET http://localhost/admin/nothing HTTP/1.0\r\n\r\n")));
        }
        if (c.served) {
            EXPECT_EQ(origin_hello, as_origin_sent(ask_from(c.source, c.to, "GET http://198.51.100.25/ HTTP/1.0\r\n\r\n")));
        } else {
            EXPECT_TRUE(closed_unanswered(c.source, c.to, true));
        }
    }
    // Refusals by the list are the administrator's choice: not logged.
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

}  // namespace
