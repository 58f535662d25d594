// The DNS forwarder between a client on the office network and a resolver
// out there: answers come back byte for byte and whole, from the address
// that was asked; queries run in parallel; a name that does not resolve, a
// silent upstream and a taken port are logged; a datagram that the
// secure-interface rule refuses goes nowhere; the stop ends a waiting query.
//
// The proxy machine is 10.0.0.1 and 10.0.0.12 on its LAN, where a client
// sits at 10.0.0.2; out there are dnsmasq at 198.51.100.53, a scripted
// resolver at 198.51.100.54 and a client at the public address 192.0.2.10.
#include "platform/program_path.h"
#include "platform/sockets.h"
#include "server/app/server.h"
#include "tests/support/far_network.h"
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"
#include "tests/support/udp_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A query for name and type (1: A, 16: TXT) with the ID id; with an EDNS
// record that offers udp_size bytes when that is not 0.
std::string dns_query(uint16_t id, const std::string& name, uint16_t type, uint16_t udp_size = 0)
{
    std::string q;
    auto put16 = [&q](uint16_t v) {
        q += static_cast<char>(v >> 8);
        q += static_cast<char>(v & 0xff);
    };
    put16(id);
    put16(0x0100);  // recursion desired
    put16(1);
    put16(0);
    put16(0);
    put16(udp_size != 0 ? 1 : 0);
    for (size_t start = 0; start <= name.size();) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        q += static_cast<char>(dot - start);
        q += name.substr(start, dot - start);
        start = dot + 1;
    }
    q += '\0';
    put16(type);
    put16(1);
    if (udp_size != 0) {
        q += '\0';
        put16(41);
        put16(udp_size);
        q += std::string(6, '\0');  // extended code, version, flags, no options
    }
    return q;
}

// Six TXT records of 200 characters each: well over 1024 bytes in all.
std::vector<std::string> long_texts()
{
    std::vector<std::string> texts;
    for (char c = 'a'; c < 'g'; ++c)
        texts.push_back(std::string(200, c));
    return texts;
}

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class DnsForwarder : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(make_far_network(net, {{"10.0.0.1/24", "10.0.0.12/24"},
                                           {"10.0.0.2/24", "192.0.2.10/32", "198.51.100.53/32", "198.51.100.54/32"},
                                           {"192.0.2.0/24", "198.51.100.0/24"}}));
        client = udp_bind_in_far(net, "10.0.0.2", 0);
        ASSERT_GE(client, 0);
    }

    void TearDown() override
    {
        if (server.pid > 0) {
            EXPECT_EQ(0, stop_server_process(server)) << server_errors(server);
        }
        stop_program(resolver);
        stop_udp_peer(scripted);
        if (client >= 0)
            close(client);
        remove_far_network(net);
        NetworkTest::TearDown();
    }

    bool start_forwarder(const char* dns_server, const char* secure_interfaces = "")
    {
        config_record config = default_config();
        config.cache_enabled = 0;
        config.use_socks = 1;
        snprintf(config.dns_server, sizeof config.dns_server, "%s", dns_server);
        snprintf(config.secure_interfaces, sizeof config.secure_interfaces, "%s", secure_interfaces);
        write_config(server.directory, config);
        return start_server_process(server);
    }

    bool start_dnsmasq()
    {
        std::vector<std::string> argv = {
            "dnsmasq", "--no-daemon", "--log-facility=-", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
            "--bind-interfaces", "--listen-address=198.51.100.53", "--port=53", "--edns-packet-max=4096",
            "--address=/office.example/198.51.100.80",
        };
        for (const std::string& text : long_texts())
            argv.push_back("--txt-record=big.example," + text);
        resolver = start_program_in(&net, argv, server.directory + "dnsmasq.out");
        return resolver > 0 && wait_bound(&net, SOCK_DGRAM, dns_port);
    }

    // dig, run from the client out there against the forwarder; its output.
    std::string dig(const std::vector<std::string>& question)
    {
        std::vector<std::string> argv = {"dig", "@10.0.0.1", "-b", "10.0.0.2", "+tries=1", "+time=5"};
        argv.insert(argv.end(), question.begin(), question.end());
        std::string output = server.directory + "dig.out";
        if (run_program_in(&net, argv, output, 20000) != 0)
            return "<dig failed> " + read_file(output);
        return read_file(output);
    }

    // Waits until error.log holds line count times (or more).
    bool error_log_has(const std::string& line, int count)
    {
        for (int i = 0; i < 500; ++i) {
            if (count_of(read_file(cache_file("error.log")), line) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    far_network net;
    pid_t resolver = -1;
    udp_peer scripted;
    int client = -1;
};

TEST_F(DnsForwarder, ARealResolverAnswersThroughItByteForByte)
{
    ASSERT_TRUE(start_dnsmasq()) << read_file(server.directory + "dnsmasq.out");
    ASSERT_TRUE(start_forwarder("198.51.100.53"));

    std::string answer = dig({"office.example", "A"});
    EXPECT_NE(std::string::npos, answer.find("status: NOERROR")) << answer;
    EXPECT_NE(std::string::npos, answer.find("IN\tA\t198.51.100.80")) << answer;

    // The same bytes as the resolver's own answer, from the address asked.
    int direct = udp_bind_in_far(net, "10.0.0.2", 0);
    ASSERT_GE(direct, 0);
    std::string query = dns_query(0x4a7e, "office.example", 1);
    std::string expected = udp_ask(direct, "198.51.100.53", dns_port, query);
    ASSERT_FALSE(expected.empty());
    for (const char* asked : {"10.0.0.1", "10.0.0.12"}) {
        SCOPED_TRACE(asked);
        std::string from;
        EXPECT_EQ(expected, udp_ask(client, asked, dns_port, query, 10000, &from));
        EXPECT_EQ(std::string(asked) + ":53", from);
    }
    close(direct);
}

TEST_F(DnsForwarder, AnAnswerOver1024BytesArrivesWhole)
{
    ASSERT_TRUE(start_dnsmasq()) << read_file(server.directory + "dnsmasq.out");
    ASSERT_TRUE(start_forwarder("198.51.100.53"));

    // +ignore: a cut answer is not retried over TCP, where it would come whole.
    std::string answer = dig({"+bufsize=4096", "+ignore", "big.example", "TXT"});
    EXPECT_EQ(std::string::npos, answer.find(" tc")) << answer;
    for (const std::string& text : long_texts())
        EXPECT_NE(std::string::npos, answer.find("\"" + text + "\"")) << answer;

    int direct = udp_bind_in_far(net, "10.0.0.2", 0);
    ASSERT_GE(direct, 0);
    std::string query = dns_query(0x1b2c, "big.example", 16, 4096);
    std::string expected = udp_ask(direct, "198.51.100.53", dns_port, query);
    EXPECT_GT(expected.size(), 1024u);
    EXPECT_EQ(expected, udp_ask(client, "10.0.0.1", dns_port, query));
    close(direct);
}

TEST_F(DnsForwarder, DatagramsPassWholeUpToTheLargestThereIs)
{
    ASSERT_TRUE(start_udp_peer_on(scripted, udp_bind_in_far(net, "198.51.100.54", dns_port)));
    ASSERT_TRUE(start_forwarder("198.51.100.54"));
    // 65507 bytes: the most that an IPv4 datagram carries.
    for (size_t size : {1500u, 65507u}) {
        SCOPED_TRACE(size);
        std::string query(size, 0);
        for (size_t i = 0; i < size; ++i)
            query[i] = static_cast<char>(i * 13 + size);
        EXPECT_EQ(query, udp_ask(client, "10.0.0.1", dns_port, query));
    }
}

TEST_F(DnsForwarder, TwoQueriesAreForwardedInParallel)
{
    // The resolver answers neither until both have come.
    scripted.gather = 2;
    ASSERT_TRUE(start_udp_peer_on(scripted, udp_bind_in_far(net, "198.51.100.54", dns_port)));
    ASSERT_TRUE(start_forwarder("198.51.100.54"));

    int second_client = udp_bind_in_far(net, "10.0.0.2", 0);
    ASSERT_GE(second_client, 0);
    std::string first_query = dns_query(1, "one.example", 1);
    std::string second_query = dns_query(2, "two.example", 1);
    std::string first_answer;
    std::thread first([&] { first_answer = udp_ask(client, "10.0.0.1", dns_port, first_query); });
    std::string second_answer = udp_ask(second_client, "10.0.0.1", dns_port, second_query);
    first.join();
    EXPECT_EQ(first_query, first_answer);
    EXPECT_EQ(second_query, second_answer);
    // Two upstream sockets, one per query.
    ASSERT_EQ(2u, udp_datagrams(scripted));
    EXPECT_NE(udp_received(scripted, 0).from, udp_received(scripted, 1).from);
    close(second_client);
}

TEST_F(DnsForwarder, ASilentUpstreamEndsTheQueryWithTheReceiveMessage)
{
    scripted.default_answer = udp_silence();
    ASSERT_TRUE(start_udp_peer_on(scripted, udp_bind_in_far(net, "198.51.100.54", dns_port)));
    set_test_seam(server, "TIMEOUT_MS", "500");
    ASSERT_TRUE(start_forwarder("198.51.100.54"));

    EXPECT_EQ("", udp_ask(client, "10.0.0.1", dns_port, dns_query(7, "slow.example", 1), 1500));
    EXPECT_TRUE(error_log_has("!Error; dns_relay() : recv() failed. error code 10060.\n", 1))
        << read_file(cache_file("error.log"));
}

// Each query tries the look-up anew, and each failure is written.
TEST_F(DnsForwarder, AnUpstreamNameThatDoesNotResolveIsLoggedPerQuery)
{
    ASSERT_TRUE(start_forwarder("no-such-resolver.invalid"));
    const std::string line = "Error; dns_loop() : can't resolve DNS server name : no-such-resolver.invalid \n";
    for (int query = 1; query <= 2; ++query) {
        SCOPED_TRACE(query);
        EXPECT_EQ("", udp_ask(client, "10.0.0.1", dns_port, dns_query(static_cast<uint16_t>(query), "a.example", 1),
                              1000));
        EXPECT_TRUE(error_log_has(line, query)) << read_file(cache_file("error.log"));
    }
}

// The forwarder's own port is 53 on every address of this machine, so an
// upstream here could only be the forwarder itself.
TEST_F(DnsForwarder, AnUpstreamOnThisMachineIsRefusedPerQuery)
{
    ASSERT_TRUE(start_forwarder("127.0.0.1"));
    EXPECT_EQ("", udp_ask(client, "10.0.0.1", dns_port, dns_query(3, "loop.example", 1), 1000));
    EXPECT_TRUE(error_log_has("Error; dns_relay() : the DNS server 127.0.0.1 is this machine, query dropped\n", 1))
        << read_file(cache_file("error.log"));
}

TEST_F(DnsForwarder, DatagramsTheSecureInterfaceRuleRefusesAreDropped)
{
    ASSERT_TRUE(start_udp_peer_on(scripted, udp_bind_in_far(net, "198.51.100.54", dns_port)));
    struct refused_case {
        const char* secure_interfaces;
        const char* source;  // the asker, out there
        const char* asked;   // the proxy's address it asks
    };
    const refused_case cases[] = {
        {"10.0.0.1", "10.0.0.2", "10.0.0.12"},  // an address not listed
        {"", "192.0.2.10", "10.0.0.1"},          // by default, a public asker
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(std::string(c.secure_interfaces) + " " + c.source + " " + c.asked);
        if (server.pid > 0)
            stop_server_process(server);
        ASSERT_TRUE(start_forwarder("198.51.100.54", c.secure_interfaces));
        size_t forwarded = udp_datagrams(scripted);
        int refused = udp_bind_in_far(net, c.source, 0);
        ASSERT_GE(refused, 0);
        EXPECT_EQ("", udp_ask(refused, c.asked, dns_port, "refused", 500));
        // Served on the address allowed; by then the refused one was long taken.
        EXPECT_EQ("served", udp_ask(client, "10.0.0.1", dns_port, "served"));
        EXPECT_EQ(forwarded + 1, udp_datagrams(scripted));
        close(refused);
    }
}

// In one process, as the desktop window runs it: a query that waits on a
// silent upstream ends with the stop, not 40 seconds later.
TEST_F(DnsForwarder, TheStopEndsAQueryStillWaiting)
{
    scripted.default_answer = udp_silence();
    ASSERT_TRUE(start_udp_peer_on(scripted, udp_bind_in_far(net, "198.51.100.54", dns_port)));
    config_record config = default_config();
    config.use_socks = 1;
    snprintf(config.dns_server, sizeof config.dns_server, "198.51.100.54");
    write_config(server.directory, config);
    set_executable_path_for_tests((server.directory + "brimlode").c_str());
    std::thread([] {}).join();
    int threads_before = thread_count(getpid());

    ASSERT_EQ(start_result::started, start_server());
    EXPECT_EQ("", udp_ask(client, "10.0.0.1", dns_port, dns_query(9, "wait.example", 1), 200));
    EXPECT_FALSE(udp_received(scripted, 0).bytes.empty());
    stop_server();
    set_executable_path_for_tests(nullptr);
    for (int i = 0; i < 300 && thread_count(getpid()) != threads_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threads_before, thread_count(getpid()));
    EXPECT_EQ(0u, open_socket_count());
}

TEST_F(DnsForwarder, ATakenPortFailsTheStart)
{
    int holder = udp_bind("0.0.0.0", dns_port);
    ASSERT_GE(holder, 0);
    EXPECT_FALSE(start_forwarder("198.51.100.54"));
    EXPECT_EQ(3, server.exit_status);
    EXPECT_NE(std::string::npos,
              read_file(cache_file("error.log")).find("Error; start_dns_forwarder() : bind() failed, error_code : 10048\n"))
        << read_file(cache_file("error.log"));
    close(holder);
}

}  // namespace
