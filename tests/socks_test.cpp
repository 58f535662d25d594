// The SOCKS server against real clients and raw requests: curl through
// SOCKS 4 and 4a, requests refused without a reply, the replies of CONNECT
// and BIND, the secure-interface rule, the access-log line and the start
// failure on a taken port.
//
// The proxy machine is 10.0.0.1 and 10.0.0.12 on its LAN, where the client
// sits at 10.0.0.2; out there a web site answers at 198.51.100.25, and the
// DNS server that BIND's interface address is probed towards is 198.51.100.53.
#include "tests/support/far_network.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_origin.h"
#include "tests/support/socks4_client.h"
#include "tests/support/test_ports.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The whole answer the site sends. A CONNECT tunnel relays it byte for byte, while curl prints
// only its body, "hello".
const std::string origin_hello = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";

class Socks : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The third list gives the proxy a route to the site's network, so CONNECT can reach
        // 198.51.100.25.
        ASSERT_TRUE(make_far_network(net, {{"10.0.0.1/24", "10.0.0.12/24"},
                                           {"10.0.0.2/24", "198.51.100.25/32"},
                                           {"198.51.100.0/24"}}));
        site.default_script = origin_script(reply_of(origin_hello));
        ASSERT_TRUE(start_peer_on(site, listen_in_far(net, "198.51.100.25", 80)));
    }

    void TearDown() override
    {
        // TearDown stops a server only when pid is positive; the taken-port test sets it to -1
        // after the failed start.
        if (server.pid > 0) {
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        stop_peer(site);
        remove_far_network(net);
        NetworkTest::TearDown();
    }

    // Writes a fresh config before each start: no cache, access logging on, SOCKS on.
    // secure_interfaces defaults to empty and is copied through "%s", so snprintf truncates it to
    // the field. Returns false when the server does not start.
    bool start_socks_server(const char* secure_interfaces = "")
    {
        config_record config = default_config();
        config.cache_enabled = 0;
        config.log_access = 1;
        config.use_socks = 1;
        snprintf(config.dns_server, sizeof config.dns_server, "198.51.100.53");
        snprintf(config.secure_interfaces, sizeof config.secure_interfaces, "%s", secure_interfaces);
        write_config(server.directory, config);
        return start_server_process(server);
    }

    // A client on the LAN, connected to the SOCKS port at to.
    int lan_client(const char* to = "10.0.0.1")
    {
        return connect_from_far(net, to, socks_port, "10.0.0.2");
    }

    // Whether the error log got a line containing text (it is written a
    // moment after the client sees its end).
    bool error_logged(const std::string& text)
    {
        // Up to 100 reads 50 ms apart, about five seconds in all.
        for (int i = 0; i < 100; ++i) {
            if (read_file(cache_file("error.log")).find(text) != std::string::npos)
                return true;
            usleep(50000);
        }
        return false;
    }

    // Whether the access log has the line "<client> - - [dd/mm/yyyy
    // hh:mm:ss] "socks to <destination>"".
    bool access_logged(const std::string& client, const std::string& destination)
    {
        // Only the length of the timestamp is checked. "dd/mm/yyyy hh:mm:ss" is 10 + 1 + 8 = 19
        // characters, so a line matches when it starts with the head, has the tail right after
        // those 19, and has exactly that total length.
        const std::string head = client + " - - [";
        const std::string tail = "] \"socks to " + destination + "\"";
        for (int i = 0; i < 100; ++i) {
            std::string log = read_file(cache_file("access.log"));
            // A last line without a newline runs to the end of the log.
            for (size_t at = 0, end; at < log.size(); at = end + 1) {
                end = log.find('\n', at);
                if (end == std::string::npos)
                    end = log.size();
                std::string line = log.substr(at, end - at);
                if (line.size() == head.size() + 19 + tail.size() && line.rfind(head, 0) == 0
                    && line.compare(head.size() + 19, tail.size(), tail) == 0)
                    return true;
            }
            usleep(50000);
        }
        return false;
    }

    far_network net;
    scripted_peer site;
};

// SOCKS 4 from the LAN to the site out there; 4a with a name that only the
// server resolves, which a client on the proxy machine may reach.
TEST_F(Socks, CurlReachesItsDestinationThroughSocks4And4a)
{
    if (find_program("curl").empty())
        GTEST_SKIP() << "needs curl (tools/install-deps installs it)";
    // A second origin on the proxy machine's loopback, which the 4a case reaches through the name
    // localhost.
    scripted_origin local_site;
    ASSERT_TRUE(start_origin(local_site));
    queue_reply(local_site, reply_of(origin_hello));
    ASSERT_TRUE(start_socks_server());
    const std::string local_port_text = std::to_string(local_site.port);
    struct client_case {
        const char* option;
        const far_network* from;  // the LAN client's side; nullptr: the proxy machine
        std::string proxy;
        std::string url;
        const char* client;       // as the access log names it
        std::string destination;  // as the access log names it
    };
    // The 4a case runs curl on the proxy machine itself, where the server resolves localhost and
    // may reach it. A LAN client is refused a loopback destination in the CONNECT test.
    const client_case cases[] = {
        {"--socks4", &net, "10.0.0.1:" + std::to_string(socks_port), "http://198.51.100.25/",
         "10.0.0.2", "198.51.100.25:80"},
        {"--socks4a", nullptr, "127.0.0.1:" + std::to_string(socks_port), "http://localhost:" + local_port_text + "/",
         "127.0.0.1", "localhost:" + local_port_text},
    };
    for (const client_case& c : cases) {
        SCOPED_TRACE(c.option);
        // One output file per option, so a failure shows that case's own output.
        const std::string output = server.directory + "curl" + c.option + ".out";
        std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "8", c.option, c.proxy, c.url};
        // Inserted right after "curl" so that curl connects from 10.0.0.2.
        if (c.from != nullptr)
            argv.insert(argv.begin() + 1, {"--interface", "10.0.0.2"});
        EXPECT_EQ(0, run_program_in(c.from, argv, output, 15000)) << read_file(output);
        EXPECT_EQ("hello", read_file(output));
        EXPECT_TRUE(access_logged(c.client, c.destination)) << read_file(cache_file("access.log"));
    }
    stop_origin(local_site);
}

// Requests that are not taken get no reply at all, and the reason is logged.
TEST_F(Socks, UnreadableRequestsAreClosedWithoutAReplyAndLogged)
{
    ASSERT_TRUE(start_socks_server());
    struct refused_case {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    // The USERID case keeps the 8-byte fixed part and the 256 characters but drops the terminating
    // NUL, so the server never finds the USERID's end. A USERID of 255 with its NUL is accepted in
    // the CONNECT test.
    const refused_case cases[] = {
        {"a SOCKS 5 greeting", std::string("\x05\x01\x00", 3), "!Error; parse_socks_request() : version 5 not supported.\n"},
        {"an unknown command", std::string("\x04\x03\x00\x50\xc6\x33\x64\x19", 8) + '\0',
         "!Error; parse_socks_request() : unknown command : 3\n"},
        {"a USERID of 256 characters without its NUL",
         socks4_request(socks_connect, "198.51.100.25", 80, std::string(256, 'u')).substr(0, 8 + 256),
         "!Error; parse_socks_request() : USERID too long\n"},
        {"a 4a host name of 256 characters", socks4a_request(socks_connect, std::string(256, 'h'), 80),
         "!Error; parse_socks_request() : host name too long\n"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        int s = lan_client();
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, c.bytes));
        // The server closes without sending even a refusal reply.
        EXPECT_TRUE(closed_without_data(s));
        close(s);
        EXPECT_TRUE(error_logged(c.logged)) << read_file(cache_file("error.log"));
    }
}

TEST_F(Socks, ConnectRepliesGrantedOrRefusedWithTheRequestsPortAndAddress)
{
    ASSERT_TRUE(start_socks_server());
    // A port nothing in the far network listens on, so the connect is refused; 0 means none was
    // found.
    uint16_t closed_port = 0;
    run_in_far(net, [&] { closed_port = free_port("198.51.100.25"); });
    ASSERT_NE(0, closed_port);
    struct connect_case {
        const char* name;
        std::string request;
        uint8_t code;
        uint16_t port;
        const char* address;
        const char* logged;  // in the error log; nullptr: nothing asked
    };
    // A request is granted with 90 or refused with 91, and the reply echoes the request's port and
    // address. For the 4a case that address is the 0.0.0.x placeholder a 4a request carries in
    // place of a real one. The loopback case targets the server's own proxy_port.
    const connect_case cases[] = {
        {"a USERID of 255 characters", socks4_request(socks_connect, "198.51.100.25", 80, std::string(255, 'u')), 90,
         80, "198.51.100.25", nullptr},
        {"a closed port", socks4_request(socks_connect, "198.51.100.25", closed_port), 91, closed_port,
         "198.51.100.25", "! Error; socks_relay() : connect() failed, error code : 10061\n"},
        {"the proxy machine's loopback", socks4_request(socks_connect, "127.0.0.1", proxy_port), 91, proxy_port,
         "127.0.0.1", "may not reach 127.0.0.1:3128 (127.0.0.1), an address of this machine"},
        {"a 4a name that does not resolve", socks4a_request(socks_connect, "no-such-host.invalid", 80), 91, 80,
         "0.0.0.1", "! Error; socks_relay() : can't resolve no-such-host.invalid\n"},
    };
    for (const connect_case& c : cases) {
        SCOPED_TRACE(c.name);
        int s = lan_client();
        ASSERT_GE(s, 0);
        // socks4_ask sends the request and reads the reply; complete is false if the reply ends
        // short.
        socks4_reply reply = socks4_ask(s, c.request);
        ASSERT_TRUE(reply.complete) << reply.bytes.size() << " bytes";
        // A SOCKS 4 reply carries version 0, not 4.
        EXPECT_EQ(0, reply.version);
        EXPECT_EQ(c.code, reply.code);
        EXPECT_EQ(c.port, reply.port);
        EXPECT_EQ(c.address, reply.address);
        // A granted tunnel carries a request to the site and returns origin_hello until the site
        // closes. A refused one is closed with nothing after the reply.
        if (c.code == 90) {
            EXPECT_TRUE(send_all(s, "GET / HTTP/1.0\r\n\r\n"));
            EXPECT_EQ(origin_hello, receive_until_close(s));
        } else {
            EXPECT_EQ("", receive_until_close(s));
        }
        close(s);
        if (c.logged != nullptr) {
            EXPECT_TRUE(error_logged(c.logged)) << read_file(cache_file("error.log"));
        }
    }
}

TEST_F(Socks, BindRepliesWithTheListeningAddressThenWithThePeerThatConnected)
{
    ASSERT_TRUE(start_socks_server());
    int s = lan_client();
    ASSERT_GE(s, 0);
    // The address and port name the peer the client expects to connect.
    socks4_reply first = socks4_ask(s, socks4_request(socks_bind, "198.51.100.25", 20));
    ASSERT_TRUE(first.complete);
    EXPECT_EQ(90, first.code);
    // The address that routes towards the DNS server out there.
    EXPECT_EQ("10.0.0.1", first.address);
    // The server chooses the listening port; 0 would mean it reported none.
    ASSERT_NE(0, first.port);

    int peer = -1;
    uint16_t peer_port = 0;
    // The peer connects from the site's address to the port of the first reply; the server then
    // sends a second reply naming it.
    peer = connect_from_far(net, "10.0.0.1", first.port, "198.51.100.25");
    ASSERT_GE(peer, 0);
    peer_port = local_port(peer);
    socks4_reply second = read_socks4_reply(s);
    ASSERT_TRUE(second.complete);
    EXPECT_EQ(90, second.code);
    // The second reply gives the peer's own address and source port.
    EXPECT_EQ(peer_port, second.port);
    EXPECT_EQ("198.51.100.25", second.address);

    std::string got;
    EXPECT_TRUE(send_all(peer, "from the peer"));
    // Reads until the 13 bytes of "from the peer" have come or the socket ends. The loop below
    // waits in the same way for the 15 bytes of "from the client".
    while (got.size() < 13 && receive_more(s, got)) {
    }
    EXPECT_EQ("from the peer", got);
    EXPECT_TRUE(send_all(s, "from the client"));
    got.clear();
    while (got.size() < 15 && receive_more(peer, got)) {
    }
    EXPECT_EQ("from the client", got);
    // Closing the peer ends the relay, so the client sees its end with no further data.
    close(peer);
    EXPECT_EQ("", receive_until_close(s));
    close(s);
    // A BIND is logged with the peer that connected as its destination.
    EXPECT_TRUE(access_logged("10.0.0.2", "198.51.100.25:" + std::to_string(peer_port)))
        << read_file(cache_file("access.log"));
}

TEST_F(Socks, AClientOnALocalAddressThatIsNotSecureIsClosedWithoutAReply)
{
    ASSERT_TRUE(start_socks_server("10.0.0.12"));
    const std::string request = socks4_request(socks_connect, "198.51.100.25", 80);
    int refused = lan_client("10.0.0.1");
    ASSERT_GE(refused, 0);
    send_all(refused, request);
    EXPECT_TRUE(closed_without_data(refused));
    close(refused);

    int served = lan_client("10.0.0.12");
    ASSERT_GE(served, 0);
    EXPECT_EQ(90, socks4_ask(served, request).code);
    close(served);
}

TEST_F(Socks, ATakenPortFailsTheWholeStart)
{
    // Held on every address before the server starts, so the server's SOCKS bind fails.
    int taken = listen_on("0.0.0.0", socks_port);
    ASSERT_GE(taken, 0);
    EXPECT_FALSE(start_socks_server());
    close(taken);
    // The failure ends the whole process with status 3, rather than just leaving SOCKS off.
    EXPECT_EQ(3, server.exit_status);
    // The process has already ended, so TearDown must not try to stop it.
    server.pid = -1;
    EXPECT_NE(std::string::npos, read_file(cache_file("error.log"))
                                     .find("!Error; start_socks()  : bind failed! Error code : 10048\n"))
        << read_file(cache_file("error.log"));
}

}  // namespace
