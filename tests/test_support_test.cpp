// The test support that later suites stand on, checked on its own: a fault
// here would otherwise show up as a puzzling failure of the server.
#include "tests/support/far_network.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/socks4_client.h"
#include "tests/support/test_ports.h"
#include "tests/support/udp_peer.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// True when part occurs anywhere in text; used for failure messages whose full wording is not
// pinned down.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Scripted TCP peer.

class ScriptedPeer : public NetworkTest {
protected:
    // Stops the peer before NetworkTest's own teardown runs.
    void TearDown() override
    {
        stop_peer(peer);
        NetworkTest::TearDown();
    }

    scripted_peer peer;
};

TEST_F(ScriptedPeer, SpeaksFirstFollowsItsScriptAndRecordsEachConnection)
{
    // The queued script is taken by the first connection; default_script serves the connections
    // after the queue is used up.
    peer.default_script = {send_text("220 ready\r\n"), expect_line("HELO me\r\n"), send_text("250 hello\r\n"),
                           expect_close()};
    queue_script(peer, {send_text("220 ready\r\n"), expect_line("HELO me\r\n"), send_text("never sent\r\n")});
    ASSERT_TRUE(start_peer(peer));

    // The first connection says the wrong thing: the peer notes it and closes.
    int s = connect_to("127.0.0.1", peer.port);
    ASSERT_GE(s, 0);
    // The client runs its own script against the peer; expect_close("") expects the close with no
    // further bytes.
    peer_connection client = run_script(s, {expect_line("220 ready\r\n"), send_text("EHLO me\r\n"), expect_close("")});
    EXPECT_EQ("", client.failure);
    close(s);
    peer_connection first = peer_record(peer, 0);
    // The failure names the step, counted from 1, and its kind: step 2 is the expect_line that got
    // EHLO.
    EXPECT_EQ("step 2 (expect until): expected \"HELO me\\r\\n\", came \"EHLO me\\r\\n\"", first.failure);
    EXPECT_EQ("EHLO me\r\n", first.received);

    // The second follows the default script; bytes after the last
    // expectation are recorded too, and so is the client's address.
    s = connect_to("127.0.0.1", peer.port, "127.0.0.7");
    ASSERT_GE(s, 0);
    // HELO and QUIT go out in one write; the peer's record still splits them into the expected
    // line and the bytes that trailed it.
    client = run_script(s, {expect_line("220 ready\r\n"), send_text("HELO me\r\nQUIT"), expect_line("250 hello\r\n"),
                            close_now()});
    EXPECT_EQ("", client.failure);
    // close_now closed the client socket and left s at -1.
    EXPECT_EQ(-1, s);
    peer_connection second = peer_record(peer, 1);
    EXPECT_EQ("", second.failure);
    EXPECT_EQ((std::vector<std::string>{"HELO me\r\n", "QUIT"}), second.came);
    EXPECT_EQ("HELO me\r\nQUIT", second.received);
    EXPECT_TRUE(second.partner_closed);
    // rfind at position 0 is a prefix test: the sender must start with the bound source address,
    // whatever port the kernel chose.
    EXPECT_EQ(0u, second.from.rfind("127.0.0.7:", 0)) << second.from;
    EXPECT_EQ("127.0.0.1:" + std::to_string(peer.port), second.to);
    // Both connections have ended by now, the failed first one included.
    EXPECT_EQ(2u, peer_connections_ended(peer));
}

TEST_F(ScriptedPeer, NeverWaitsPastItsTimeOutAndClosesHalfOrHard)
{
    // Bounds the wait for four bytes at 200 ms; the client below sends only two.
    queue_script(peer, {within(200, expect_bytes(4))});
    queue_script(peer, {send_text("bye"), half_close(), expect_close()});
    queue_script(peer, {reset_now()});
    ASSERT_TRUE(start_peer(peer));

    // A silent partner: the peer gives up after its time-out and closes.
    int silent = connect_to("127.0.0.1", peer.port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(send_all(silent, "ab"));
    // Waits up to 5000 ms, well past the peer's 200 ms, for a close with no data.
    EXPECT_TRUE(closed_without_data(silent, 5000));
    close(silent);
    peer_connection timed_out = peer_record(peer, 0);
    // The failure message carries the bytes that had come before the time-out.
    EXPECT_TRUE(contains(timed_out.failure, "nothing more within the time-out; had \"ab\"")) << timed_out.failure;

    // Half-closed: the client sees the end but may still send.
    int half = connect_to("127.0.0.1", peer.port);
    ASSERT_GE(half, 0);
    EXPECT_EQ("bye", receive_all(half, 5000));
    EXPECT_TRUE(send_all(half, "still here"));
    // The client's own end lets the peer's expect_close finish, after which its record holds
    // everything sent after the half-close.
    shutdown(half, SHUT_WR);
    EXPECT_EQ("still here", peer_record(peer, 1).received);
    close(half);

    // Reset: the client's receive fails instead of seeing an orderly end.
    int reset = connect_to("127.0.0.1", peer.port);
    ASSERT_GE(reset, 0);
    // Waits for the reset to arrive first, so recv reports ECONNRESET rather than blocking.
    ASSERT_TRUE(wait_readable(reset, 5000));
    char c;
    EXPECT_EQ(-1, recv(reset, &c, 1, 0));
    EXPECT_EQ(ECONNRESET, errno);
    close(reset);
}

TEST_F(ScriptedPeer, InParallelServesAConnectionWhileAnEarlierOneWaits)
{
    // With parallel set, a connection is served while an earlier one still waits for its line.
    peer.parallel = true;
    // send_made builds its answer from the connection's record when the step runs, here from the
    // first line that came.
    peer.default_script = {expect_line(), send_made([](const peer_connection& c) { return "you said " + c.came[0]; })};
    ASSERT_TRUE(start_peer(peer));
    int first = connect_to("127.0.0.1", peer.port);
    int second = connect_to("127.0.0.1", peer.port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The second connection talks first, so this only passes if the silent first one does not hold
    // it up.
    ASSERT_TRUE(send_all(second, "two\n"));
    EXPECT_EQ("you said two\n", receive_all(second, 5000));
    ASSERT_TRUE(send_all(first, "one\n"));
    EXPECT_EQ("you said one\n", receive_all(first, 5000));
    close(first);
    close(second);
    // Records are numbered by connection order, not by which exchange finished first.
    EXPECT_EQ("one\n", peer_record(peer, 0).received);
    EXPECT_EQ("two\n", peer_record(peer, 1).received);
}

// ---------------------------------------------------------------------------
// SOCKS 4 client helper, against a peer that answers as the server does: in
// three sends of 2, 2 and 4 bytes.

TEST_F(ScriptedPeer, Socks4RequestsAreBuiltByteForByteAndSplitRepliesReadWhole)
{
    // Requests are compared with complete byte strings, so any change in field order or
    // terminators shows here.
    const std::string connect = socks4_request(socks_connect, "198.51.100.7", 8080, "fred");
    EXPECT_EQ(std::string("\x04\x01\x1f\x90\xc6\x33\x64\x07" "fred\0", 13), connect);
    const std::string named = socks4a_request(socks_bind, "mail.example", 25);
    EXPECT_EQ(std::string("\x04\x02\x00\x19\x00\x00\x00\x01\0mail.example\0", 22), named);

    // The peer splits its reply over three writes with 50 ms pauses, so socks4_ask has to keep
    // reading until the whole reply is in.
    queue_script(peer, {expect_exactly(connect), send_text(std::string("\0\x5a", 2)), pause_for(50),
                        send_text("\x1f\x90"), pause_for(50), send_text("\xc6\x33\x64\x07"), expect_close()});
    ASSERT_TRUE(start_peer(peer));
    int s = connect_to("127.0.0.1", peer.port);
    ASSERT_GE(s, 0);
    socks4_reply reply = socks4_ask(s, connect);
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(0, reply.version);
    EXPECT_EQ(90, reply.code);
    EXPECT_EQ(8080, reply.port);
    EXPECT_EQ("198.51.100.7", reply.address);
    close(s);
    EXPECT_EQ("", peer_record(peer, 0).failure);

    // Cut short: what came is kept, and the reply is not complete.
    socks4_reply short_reply = decode_socks4_reply(std::string("\0\x5b\x00", 3));
    EXPECT_FALSE(short_reply.complete);
    EXPECT_EQ(3u, short_reply.bytes.size());
}

// ---------------------------------------------------------------------------
// UDP peer.

class UdpPeer : public NetworkTest {
protected:
    // Stops the peer, then closes the client socket only if one was opened, before the base
    // teardown.
    void TearDown() override
    {
        stop_udp_peer(peer);
        if (client >= 0)
            close(client);
        NetworkTest::TearDown();
    }

    udp_peer peer;
    // Stays -1 until udp_bind succeeds.
    int client = -1;
};

TEST_F(UdpPeer, AnswersEachDatagramAsScriptedAndRecordsItsSender)
{
    // The first two bytes act as the query's id for udp_with_id.
    const std::string query = std::string("\x12\x34", 2) + "question";
    // Answers are used one per datagram, in queue order: a fixed reply, one whose first two bytes
    // are replaced by the query's id, 3000 bytes also starting with the id, then no answer at all.
    queue_answer(peer, udp_fixed("fixed"));
    queue_answer(peer, udp_with_id(std::string("\0\0answer", 8)));
    queue_answer(peer, udp_large(3000));
    queue_answer(peer, udp_silence());
    ASSERT_TRUE(start_udp_peer(peer));
    client = udp_bind("127.0.0.3");
    ASSERT_GE(client, 0);

    std::string from;
    EXPECT_EQ("fixed", udp_ask(client, "127.0.0.1", peer.port, query, 5000, &from));
    EXPECT_EQ("127.0.0.1:" + std::to_string(peer.port), from);
    EXPECT_EQ(std::string("\x12\x34", 2) + "answer", udp_ask(client, "127.0.0.1", peer.port, query));
    std::string large = udp_ask(client, "127.0.0.1", peer.port, query);
    EXPECT_EQ(3000u, large.size());
    EXPECT_EQ(std::string("\x12\x34", 2), large.substr(0, 2));
    // No answer comes for the silent entry, so udp_ask gives an empty string after waiting 300 ms.
    EXPECT_EQ("", udp_ask(client, "127.0.0.1", peer.port, query, 300));
    // Nothing queued any more: the default echoes.
    EXPECT_EQ("echo me", udp_ask(client, "127.0.0.1", peer.port, "echo me"));

    // Five datagrams came: the four asks with queued answers, the unanswered one included, plus
    // the echoed one.
    ASSERT_EQ(5u, udp_datagrams(peer));
    udp_datagram first = udp_received(peer, 0);
    EXPECT_EQ(query, first.bytes);
    EXPECT_EQ(0u, first.from.rfind("127.0.0.3:", 0)) << first.from;
    EXPECT_EQ("127.0.0.1:" + std::to_string(peer.port), first.to);
}

// ---------------------------------------------------------------------------
// The far network.

class FarNetwork : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // Stops here when the base setup skipped the test or failed fatally, so no far network is
        // made.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The office's proxy machine at 10.1.0.1, servers out there at public
        // addresses behind 10.1.0.2, and a client out there at 192.0.2.10.
        ASSERT_TRUE(make_far_network(net, {{"10.1.0.1/24"},
                                           {"10.1.0.2/24", "198.51.100.25/32", "198.51.100.53/32", "192.0.2.10/32"},
                                           {"198.51.100.0/24", "192.0.2.0/24"}}));
    }

    void TearDown() override
    {
        // Stops everything the tests may have started before the far network they sit in is
        // removed.
        stop_program(program);
        stop_peer(far_peer);
        stop_peer(near_peer);
        stop_udp_peer(far_dns);
        remove_far_network(net);
        NetworkTest::TearDown();
    }

    far_network net;
    scripted_peer far_peer;
    scripted_peer near_peer;
    udp_peer far_dns;
    pid_t program = -1;
};

TEST_F(FarNetwork, ServersOutThereOnFixedPortsAndAClientAtAPublicAddress)
{
    // Port 25 out there and port 25 here are different ports.
    far_peer.default_script = {send_text("220 far side\r\n"), expect_close()};
    // listen_in_far makes the listening socket inside the far network, and start_peer_on serves on
    // that socket.
    ASSERT_TRUE(start_peer_on(far_peer, listen_in_far(net, "198.51.100.25", smtp_port)));
    near_peer.default_script = {send_text("220 near side\r\n"), expect_close()};
    ASSERT_TRUE(start_peer(near_peer, "10.1.0.1", smtp_port));

    int s = connect_to("198.51.100.25", smtp_port);
    ASSERT_GE(s, 0);
    EXPECT_EQ("", run_script(s, {expect_line("220 far side\r\n")}).failure);
    close(s);
    // The far server sees the proxy machine's address as the source.
    EXPECT_EQ(0u, peer_record(far_peer, 0).from.rfind("10.1.0.1:", 0)) << peer_record(far_peer, 0).from;

    s = connect_from_far(net, "10.1.0.1", smtp_port, "192.0.2.10");
    ASSERT_GE(s, 0);
    EXPECT_EQ("", run_script(s, {expect_line("220 near side\r\n")}).failure);
    close(s);
    EXPECT_EQ(0u, peer_record(near_peer, 0).from.rfind("192.0.2.10:", 0)) << peer_record(near_peer, 0).from;

    ASSERT_TRUE(start_udp_peer_on(far_dns, udp_bind_in_far(net, "198.51.100.53", dns_port)));
    int client = udp_bind("10.1.0.1");
    ASSERT_GE(client, 0);
    // Nothing queued, so the far DNS peer echoes the query back.
    EXPECT_EQ("query", udp_ask(client, "198.51.100.53", dns_port, "query", 5000));
    close(client);
}

TEST_F(FarNetwork, AnUnreachableRouteFailsAtOnceUntilTheLinkComesUp)
{
    far_peer.default_script = {send_text("up\n"), expect_close()};
    ASSERT_TRUE(start_peer_on(far_peer, listen_in_far(net, "198.51.100.25", 119)));

    // Connects to the far servers now fail at once with EHOSTUNREACH instead of waiting.
    ASSERT_TRUE(make_unreachable(net, net_side::near, "198.51.100.0/24"));
    // Cleared so the check below sees only what connect_to left.
    errno = 0;
    EXPECT_EQ(-1, connect_to("198.51.100.25", 119));
    EXPECT_EQ(EHOSTUNREACH, errno);

    // The dial: the link gets an address of its own and the route comes up.
    ASSERT_TRUE(add_address(net, net_side::near, "203.0.113.7/32"));
    // The far side gets a route back to the new address over the link, so replies to it can
    // return.
    ASSERT_TRUE(run_ip(net, net_side::far, {"route", "add", "203.0.113.7/32", "dev", net.far_link}));
    ASSERT_TRUE(add_route(net, net_side::near, "198.51.100.0/24"));
    // The source is bound to the link's address, which the far peer then records.
    int s = connect_to("198.51.100.25", 119, "203.0.113.7");
    ASSERT_GE(s, 0);
    EXPECT_EQ("", run_script(s, {expect_line("up\n")}).failure);
    close(s);
    EXPECT_EQ(0u, peer_record(far_peer, 0).from.rfind("203.0.113.7:", 0)) << peer_record(far_peer, 0).from;
}

TEST_F(FarNetwork, ARealProgramRunsOutThere)
{
    const std::string output = server.directory + "http.out";
    // http.server listens only on the far address given with --bind and serves server.directory;
    // its output goes to a file shown if it never binds.
    program = start_program_in(&net, {"python3", "-m", "http.server", "--bind", "198.51.100.25", "8080",
                                      "--directory", server.directory},
                               output);
    ASSERT_GT(program, 0);
    // With the network it looks for a TCP listener on 8080 inside it; with nullptr and 0 it looks
    // once on the near side.
    ASSERT_TRUE(wait_bound(&net, SOCK_STREAM, 8080)) << read_file(output);
    EXPECT_FALSE(wait_bound(nullptr, SOCK_STREAM, 8080, 0)) << "bound on the near side too";
    int s = connect_to("198.51.100.25", 8080);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(send_all(s, "GET / HTTP/1.0\r\n\r\n"));
    // Prefix match on the status line only.
    EXPECT_EQ(0u, receive_all(s, 5000).rfind("HTTP/1.0 200", 0));
    close(s);
}

// ---------------------------------------------------------------------------
// The server process: readiness, seams and limits reach it.

TEST_F(NetworkTest, ServerProcessGetsItsSeamsAndLimitsAndSaysItIsReady)
{
    // The seam reaches the server as BRIMLODE_TEST_PROBE=on in its environment, as the environ
    // check shows.
    set_test_seam(server, "PROBE", "on");
    // Open files: soft limit 200, hard limit 300.
    server.limits.push_back({RLIMIT_NOFILE, 200, 300});
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    // READY=1 is the only notice the server sent to the notify socket.
    EXPECT_EQ((std::vector<std::string>{"READY=1"}), server.notices);
    std::string environment = read_file("/proc/" + std::to_string(server.pid) + "/environ");
    // Entries in environ end in NUL, so matching the NUL too rules out a longer value.
    EXPECT_TRUE(contains(environment, std::string("BRIMLODE_TEST_PROBE=on\0", 23)));
    EXPECT_TRUE(contains(environment, "NOTIFY_SOCKET=" + server.directory + "notify"));
    // The server may raise its soft limit up to the hard one.
    rlimit files{};
    // With a null new limit, prlimit only reads the current ones.
    ASSERT_EQ(0, prlimit(server.pid, RLIMIT_NOFILE, nullptr, &files));
    EXPECT_EQ(300u, files.rlim_max);
    EXPECT_TRUE(files.rlim_cur == 200 || files.rlim_cur == 300) << files.rlim_cur;
    // Expects 0 back from stopping the server.
    EXPECT_EQ(0, stop_server_process(server));
}

}  // namespace
