// The port tunnels with real clients: curl's POP3 and SMTP, a news server's
// greeting, a telnet client driven byte by byte at the prompt.
//
// The proxy machine is 10.1.0.1 on its LAN; out there the mail server is
// 198.51.100.25, a second POP3 server for mapped users 198.51.100.26 and the
// news server 198.51.100.119.
#include "tests/support/far_network.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_ports.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char mail_address[] = "198.51.100.25";
const char mapped_address[] = "198.51.100.26";
const char news_address[] = "198.51.100.119";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each int is cast to char, so byte values above 127 can be written as plain numbers in braces.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// The exact bytes the telnet tunnel sends on connect: the opening negotiation followed by the
// prompt line. Tests read until this many bytes have arrived.
const std::string telnet_offer = bytes({255, 251, 1, 255, 251, 3});
const std::string telnet_prompt = telnet_offer + "\r\nEnter : <host> [port] : ";
// do_echo and do_sga are the client's replies. The telnet test checks which of them reach the
// destination.
const std::string do_echo = bytes({255, 253, 1});
const std::string do_sga = bytes({255, 253, 3});

class Tunnels : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // When the base fixture skipped or failed, the far network is not built for a test that
        // will not run.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The near side holds the proxy's LAN address. The far side holds a neighbour on the same
        // /24 plus the three server addresses.
        ASSERT_TRUE(make_far_network(net));
        ASSERT_TRUE(add_address(net, net_side::near, "10.1.0.1/24"));
        ASSERT_TRUE(add_address(net, net_side::far, "10.1.0.2/24"));
        for (const char* address : {mail_address, mapped_address, news_address})
            ASSERT_TRUE(add_address(net, net_side::far, std::string(address) + "/32"));
        ASSERT_TRUE(add_route(net, net_side::near, "198.51.100.0/24"));

        // The config is only written to disk in start(), so a test may still change it after
        // SetUp, as the self-tunnel test does with mail_server.
        config = default_config();
        config.log_access = 1;
        config.telnet_enabled = 1;
        snprintf(config.mail_server, sizeof config.mail_server, "%s", mail_address);
        snprintf(config.news_server, sizeof config.news_server, "%s", news_address);
        // The first mapping sends the user "Mapped" to the second POP3 server, and
        // pop_mapping_count is set to 1.
        pop_mapping& mapping = pop_mappings()[0];
        snprintf(mapping.pop_user, sizeof mapping.pop_user, "Mapped");
        snprintf(mapping.pop_server, sizeof mapping.pop_server, "%s", mapped_address);
        config.pop_mapping_count = 1;
    }

    void TearDown() override
    {
        // Teardown runs in reverse order of setup: the external program, the three peers, the far
        // network, then the base fixture.
        stop_program(program);
        stop_peer(mail);
        stop_peer(mapped);
        stop_peer(far_host);
        remove_far_network(net);
        NetworkTest::TearDown();
    }

    // The ASSERT here returns only from start(), so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void start()
    {
        write_config(server.directory, config);
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    }

    far_network net;
    config_record config{};
    scripted_peer mail;
    scripted_peer mapped;
    scripted_peer far_host;
    pid_t program = -1;
};

// A POP3 server that hands out one message to user.
peer_script pop3_server(const std::string& user)
{
    // Sends and exact expected lines alternate. A line that does not match is reported through the
    // peer record's failure text.
    return {
        send_text("+OK the real server's greeting\r\n"),
        expect_line("USER " + user + "\r\n"),
        send_text("+OK\r\n"),
        expect_line("PASS secret\r\n"),
        send_text("+OK\r\n"),
        expect_line("RETR 1\r\n"),
        send_text("+OK\r\nSubject: hi\r\n\r\nthe body of message one\r\n.\r\n"),
        expect_line("QUIT\r\n"),
        send_text("+OK\r\n"),
        close_now(),
    };
}

TEST_F(Tunnels, CurlReadsMailThroughThePop3TunnelFromTheServerOfItsUser)
{
    // Two POP3 peers listen. Which one a connection reaches depends on the user name curl logs in
    // with.
    ASSERT_TRUE(start_peer_on(mail, listen_in_far(net, mail_address, pop3_port)));
    ASSERT_TRUE(start_peer_on(mapped, listen_in_far(net, mapped_address, pop3_port)));
    ASSERT_NO_FATAL_FAILURE(start());

    struct {
        const char* user;
        scripted_peer* server;
    } cases[] = {
        {"bob", &mail},
        {"Mapped", &mapped},
        {"mApPeD", &mapped},
    };
    size_t mail_connections = 0;
    size_t mapped_connections = 0;
    // "mApPeD" still reaches the mapped server, so the mapping matches user names without regard
    // to case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        queue_script(*c.server, pop3_server(c.user));
        const std::string output = server.directory + "curl.out";
        EXPECT_EQ(0, run_program_in(nullptr,
                                    {"curl", "-sS", "--max-time", "20", "-u", std::string(c.user) + ":secret",
                                     "-o", server.directory + "message", "pop3://127.0.0.1/1"},
                                    output))
            << read_file(output);
        EXPECT_EQ("Subject: hi\r\n\r\nthe body of message one\r\n", read_file(server.directory + "message"));
        // Each peer has its own counter. Post-increment gives this case's connection index on that
        // peer, so the mapped peer sees index 0, then 1.
        size_t& count = c.server == &mail ? mail_connections : mapped_connections;
        peer_connection record = peer_record(*c.server, count++);
        EXPECT_EQ("", record.failure);
        EXPECT_EQ(0u, record.from.rfind("10.1.0.1:", 0)) << record.from;
    }
    // Every connection the cases made must have ended on its peer by now.
    EXPECT_EQ(mail_connections, peer_connections_ended(mail));
    EXPECT_EQ(mapped_connections, peer_connections_ended(mapped));
    EXPECT_TRUE(contains(read_file(cache_file("access.log")), "\"Tunnel to 198.51.100.26:110\"\n"));
}

TEST_F(Tunnels, Pop3OpeningBeforeAndWithoutUser)
{
    ASSERT_TRUE(start_peer_on(mail, listen_in_far(net, mail_address, pop3_port)));
    ASSERT_NO_FATAL_FAILURE(start());
    // The tunnel's own greeting, which the client gets before any USER line is accepted.
    const std::string greeting = "+OK Brimlode pop3 tunnel ready\r\n";
    struct {
        const char* what;
        std::string sent;
        std::string answer;  // until the tunnel closes
    } cases[] = {
        {"QUIT before USER", "CAPA\r\nQUIT\r\n", greeting + "+OK\r\nUSER\r\n.\r\n+OK\r\n"},
        {"six lines before USER", "NOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\nNOOP\r\n",
         greeting + "-ERR USER first\r\n-ERR USER first\r\n-ERR USER first\r\n-ERR USER first\r\n"
                    "-ERR USER first\r\n"},
        {"an empty user name", "USER \r\n", greeting},
        {"a first line of 40 bytes", "USER " + std::string(33, 'u') + "\r\n", greeting},
    };
    // In none of these cases does the tunnel reach the real server. QUIT is answered locally, and
    // CAPA gets a list naming USER. Six NOOPs draw five refusals before the close. An empty user
    // name, or a first line of 5+33+2 = 40 bytes, ends the tunnel right after the greeting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int s = connect_to("127.0.0.1", pop3_port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_all(s, c.sent));
        EXPECT_EQ(c.answer, receive_until_close(s));
        close(s);
    }
    // The count is still zero, confirming the refused openings never connected onward.
    EXPECT_EQ(0u, peer_connections_ended(mail));

    // 39 bytes with the line end are enough for a USER line.
    const std::string user(32, 'u');
    // The real server's own greeting is not passed on. The client sees the tunnel's greeting
    // followed by the reply to USER.
    queue_script(mail, {send_text("+OK the real server\r\n"), expect_line("USER " + user + "\r\n"),
                        send_text("+OK from the real server\r\n"), expect_close()});
    int s = connect_to("127.0.0.1", pop3_port);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(send_all(s, "USER " + user + "\r\n"));
    std::string answer;
    // Reads until the forwarded reply has arrived or the connection ends.
    while (!contains(answer, "real server\r\n") && receive_more(s, answer)) {
    }
    EXPECT_EQ(greeting + "+OK from the real server\r\n", answer);
    close(s);
    EXPECT_EQ("", peer_record(mail, 0).failure);
}

TEST_F(Tunnels, CurlSendsMailThroughTheSmtpTunnelToARealServer)
{
    const std::string smtp_output = server.directory + "smtpd.out";
    // Runs aiosmtpd inside the far network on the mail address, port 25. Unbuffered output makes
    // the file fill as messages arrive.
    program = start_program_in(&net,
                               {"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
                                std::string(mail_address) + ":25"},
                               smtp_output, {"PYTHONUNBUFFERED=1"});
    ASSERT_GT(program, 0);
    // The SMTP server must be bound before the proxy starts, so the first tunnelled connection
    // finds it listening.
    ASSERT_TRUE(wait_bound(&net, SOCK_STREAM, smtp_port)) << read_file(smtp_output);
    ASSERT_NO_FATAL_FAILURE(start());

    const std::string message = server.directory + "message.txt";
    write_file(message, "From: a@example.com\r\nTo: b@example.com\r\nSubject: through the tunnel\r\n\r\n"
                        "a line that went all the way\r\n");
    const std::string output = server.directory + "curl.out";
    EXPECT_EQ(0, run_program_in(nullptr,
                                {"curl", "-sS", "--max-time", "20", "--mail-from", "a@example.com", "--mail-rcpt",
                                 "b@example.com", "-T", message, "smtp://127.0.0.1/"},
                                output))
        << read_file(output);
    std::string received;
    // Polls for up to about 5 seconds (100 × 50 ms), because the SMTP server's output file can lag
    // behind curl's return.
    for (int i = 0; i < 100 && !contains(received, "a line that went all the way"); ++i) {
        usleep(50000);
        received = read_file(smtp_output);
    }
    EXPECT_TRUE(contains(received, "Subject: through the tunnel")) << received;
    EXPECT_TRUE(contains(received, "a line that went all the way")) << received;
    EXPECT_TRUE(contains(read_file(cache_file("access.log")), "\"Tunnel to 198.51.100.25:25\"\n"));
}

TEST_F(Tunnels, NewsServerGreetsThroughTheNntpTunnelAndTheConnectionIsLogged)
{
    // Scripts connections that have no queued script of their own.
    far_host.default_script = {send_text("200 news out there ready\r\n"), expect_line("QUIT\r\n"),
                               send_text("205 bye\r\n"), close_now()};
    ASSERT_TRUE(start_peer_on(far_host, listen_in_far(net, news_address, nntp_port)));
    ASSERT_NO_FATAL_FAILURE(start());

    int s = connect_to("127.0.0.1", nntp_port);
    ASSERT_GE(s, 0);
    EXPECT_EQ("", run_script(s, {expect_line("200 news out there ready\r\n"), send_text("QUIT\r\n"),
                                 expect_line("205 bye\r\n"), expect_close()})
                      .failure);
    if (s >= 0)
        close(s);
    EXPECT_EQ("", peer_record(far_host, 0).failure);
    // The access log is read only after the server process has stopped.
    stop_server_process(server);

    std::string log = read_file(cache_file("access.log"));
    // "127.0.0.1 - - [dd/mm/yyyy hh:mm:ss] "Tunnel to 198.51.100.119:119""
    size_t at = log.find("127.0.0.1 - - [");
    ASSERT_NE(std::string::npos, at) << log;
    int day, month, year, hour, minute, second;
    char rest[64] = {};
    // All seven fields must be filled: six date and time numbers plus up to 63 characters of the
    // line's rest, which must be exactly the quoted tunnel text.
    ASSERT_EQ(7, sscanf(log.c_str() + at, "127.0.0.1 - - [%2d/%2d/%4d %2d:%2d:%2d] %63[^\n]", &day, &month, &year,
                        &hour, &minute, &second, rest))
        << log;
    EXPECT_STREQ("\"Tunnel to 198.51.100.119:119\"", rest);
}

// Sends text one byte at a time; with echo, each byte must come back before
// the next is sent.
void type(int s, const std::string& text, bool echo, std::string& echoed)
{
    for (char c : text) {
        ASSERT_TRUE(send_all(s, std::string(1, c)));
        // With echo on, every byte except '\n' waits for exactly one more byte back. The line
        // end's '\n' is sent without waiting.
        if (echo && c != '\n') {
            size_t want = echoed.size() + 1;
            // The ASSERT returns only from type(), so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE.
            while (echoed.size() < want)
                ASSERT_TRUE(receive_more(s, echoed)) << "no echo of byte " << static_cast<int>(c);
        }
    }
}

TEST_F(Tunnels, TelnetPromptTakesTheDestinationByteByByte)
{
    // The telnet destinations: the mail address on port 23 and the mapped address on port 2323.
    ASSERT_TRUE(start_peer_on(far_host, listen_in_far(net, mail_address, 23)));
    ASSERT_TRUE(start_peer_on(mapped, listen_in_far(net, mapped_address, 2323)));
    ASSERT_NO_FATAL_FAILURE(start());

    struct {
        const char* what;
        std::string negotiation;   // sent before typing
        std::string typed;         // one byte at a time, the line end included
        bool echo;
        scripted_peer* destination;
        std::string destination_gets;  // first: the negotiation kept for it
    } cases[] = {
        {"host alone, port 23, with echo and the other options forwarded", do_echo + do_sga,
         "198.51.100.2x\b5\r\n", true, &far_host, do_sga},
        {"host and port, no echo, nothing forwarded", do_sga, std::string("198.51.100.26 2323\r\0", 20), false,
         &mapped, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The destination must receive exactly the forwarded negotiation and then "hello\r\n",
        // after which it answers "login: " through the tunnel.
        queue_script(*c.destination, {expect_exactly(c.destination_gets + "hello\r\n"), send_text("login: "),
                                      expect_close()});
        int s = connect_to("127.0.0.1", telnet_port);
        ASSERT_GE(s, 0);
        std::string got;
        // Reads until at least the prompt's length has arrived, or the connection ends.
        while (got.size() < telnet_prompt.size() && receive_more(s, got)) {
        }
        EXPECT_EQ(telnet_prompt, got);
        ASSERT_TRUE(send_all(s, c.negotiation));
        std::string echoed;
        ASSERT_NO_FATAL_FAILURE(type(s, c.typed, c.echo, echoed));
        if (c.echo) {
            // The echo holds the typed x and backspace as sent, and the line end without its '\n'.
            EXPECT_EQ("198.51.100.2x\b5\r", echoed);
        }
        ASSERT_TRUE(send_all(s, "hello\r\n"));
        std::string answer;
        while (!contains(answer, "login: ") && receive_more(s, answer)) {
        }
        EXPECT_EQ("login: ", answer);
        close(s);
    }
    EXPECT_EQ("", peer_record(far_host, 0).failure);
    EXPECT_EQ("", peer_record(mapped, 0).failure);
    std::string log = read_file(cache_file("access.log"));
    EXPECT_TRUE(contains(log, "\"Tunnel to 198.51.100.25:23\"\n")) << log;
    EXPECT_TRUE(contains(log, "\"Tunnel to 198.51.100.26:2323\"\n")) << log;
}

TEST_F(Tunnels, TelnetPromptRefusals)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // 64 characters, one over the 63 the case names.
    const std::string long_name(64, 'n');
    struct {
        const char* what;
        const char* client_source;  // nullptr: loopback
        std::string typed;
        std::string answer;         // after the prompt, until the close
    } cases[] = {
        {"an empty line tries the host named telnet", nullptr, "\r\n",
         "\r\nCan't lookup DNS name : telnet\r\n"},
        {"a name that does not resolve, made safe for the terminal", nullptr, "no\x1b[2J.invalid\r\n",
         "\r\nCan't lookup DNS name : no?[2J.invalid\r\n"},
        {"a name over 63 characters", nullptr, long_name + "\r\n",
         "\r\nCan't lookup DNS name : " + long_name + "\r\n"},
        {"a port out of range", nullptr, "198.51.100.25 70000\r\n",
         "\r\nBad port, 1 to 65535 : 198.51.100.25 70000\r\n"},
        {"words after the port", nullptr, "198.51.100.25 23 more\r\n",
         "\r\nBad port, 1 to 65535 : 198.51.100.25 23 more\r\n"},
        {"the 99th character", nullptr, std::string(99, 'a'), ""},
        {"this machine's loopback for a client elsewhere", "10.1.0.1", "127.0.0.1 2323\r\n",
         "\r\nRefused : 127.0.0.1 is an address of this machine\r\n"},
    };
    // Answers in turn: an empty line looks up the name "telnet", and an escape byte comes back as
    // '?'. Both an out-of-range port and words after the port get the port message. 99 characters
    // without a line end close without a reply, and loopback is refused to a client at the LAN
    // address.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int s = connect_to(c.client_source != nullptr ? c.client_source : "127.0.0.1", telnet_port, c.client_source);
        ASSERT_GE(s, 0);
        std::string got;
        while (got.size() < telnet_prompt.size() && receive_more(s, got)) {
        }
        // Only the prefix is checked. Extra bytes that arrived with the prompt are counted into
        // the answer compared below.
        ASSERT_EQ(telnet_prompt, got.substr(0, telnet_prompt.size()));
        std::string echoed;
        ASSERT_NO_FATAL_FAILURE(type(s, c.typed, false, echoed));
        EXPECT_EQ(c.answer, got.substr(telnet_prompt.size()) + receive_until_close(s));
        close(s);
    }
    std::string errors = read_file(cache_file("error.log"));
    // The refusal is also written to the error log, naming both the client and the destination.
    EXPECT_TRUE(contains(errors, "! Refused; may_reach() : client 10.1.0.1 may not reach 127.0.0.1:2323 "
                                 "(127.0.0.1), an address of this machine\n"))
        << errors;
}

TEST_F(Tunnels, ATunnelToItselfIsRefusedInsteadOfLooping)
{
    // Each address is one of the proxy machine's own: its LAN address, another loopback address,
    // and the any-address. With the SMTP tunnel pointed at it, the proxy must close the client
    // instead of relaying to itself.
    for (const char* itself : {"10.1.0.1", "127.0.0.2", "0.0.0.0"}) {
        SCOPED_TRACE(itself);
        snprintf(config.mail_server, sizeof config.mail_server, "%s", itself);
        ASSERT_NO_FATAL_FAILURE(start());
        int s = connect_to("127.0.0.1", smtp_port);
        ASSERT_GE(s, 0);
        EXPECT_TRUE(closed_without_data(s));
        close(s);
        // Stopping each round lets the next start bind again, and puts the error log's line in
        // place before it is read.
        stop_server_process(server);
        EXPECT_TRUE(contains(read_file(cache_file("error.log")),
                             "! Error; connect_dest() : " + std::string(itself)
                                 + ":25 is this tunnel itself, client 127.0.0.1 closed\n"));
    }
}

TEST_F(Tunnels, ATakenTunnelPortFailsTheWholeStart)
{
    for (uint16_t port : {smtp_port, nntp_port, telnet_port, pop3_port}) {
        SCOPED_TRACE(port);
        // The holder takes the tunnel port on all addresses, so the proxy's bind of it fails.
        int holder = listen_on("0.0.0.0", port);
        ASSERT_GE(holder, 0);
        write_config(server.directory, config);
        EXPECT_FALSE(start_server_process(server));
        close(holder);
        // The error log must hold exactly this one line after the failed start.
        EXPECT_EQ(3, server.exit_status);
        EXPECT_EQ("!!! Error; start_tunnel() : bind failed! Error code : 10048\n",
                  read_file(cache_file("error.log")));
    }
}

}  // namespace
