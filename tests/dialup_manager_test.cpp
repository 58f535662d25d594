// Dialling on demand over the simulated link: the far network (an origin at
// 198.51.100.80, a resolver at 198.51.100.53 that knows far.example) stays
// unreachable until the server dials. One dial serves every request that
// waits for it; a refused connection, "(none)" and autodial off never dial;
// a failed dial shows its text and the next request dials again after the
// pause; an idle link is hung up, a busy one is not; a link brought up by
// hand is adopted and never hung up; the dial page dials and hangs up with
// its progress lines; SOCKS BIND answers with the link's address while it
// is up; a stop while dialling ends cleanly; without a usable library the
// server connects plainly.
//
// The proxy machine is 10.1.0.1 on the pair; the link's own address, given
// at dial, is 10.66.0.2.
#include "platform/program_path.h"
#include "platform/sockets.h"
#include "server/app/server.h"
#include "server/dialup/dial.h"
#include "tests/support/far_network.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/passed_on.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/simulated_dialup.h"
#include "tests/support/socks4_client.h"
#include "tests/support/test_ports.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr char link_address[] = "10.66.0.2";
constexpr char origin_address[] = "198.51.100.80";
constexpr char far_answer[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfrom far away";

bool eventually(const std::function<bool()>& condition, int timeout_ms)
{
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

int count_of(const std::vector<std::string>& calls, const std::string& prefix)
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

std::string get_through_proxy(const std::string& url)
{
    return reply_to(proxy_port, "GET " + url + " HTTP/1.0\r\n\r\n");
}

std::string admin_page(const std::string& path)
{
    return get_through_proxy("http://127.0.0.1" + path);
}

peer_script origin_script_after(int pause_ms)
{
    return {expect_until("\r\n\r\n"), pause_for(pause_ms), send_text(far_answer), close_now()};
}

class DialUp : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(make_far_network(net, {{"10.1.0.1/24"}, {"10.1.0.2/24", "198.51.100.80/32", "198.51.100.53/32"}, {}}));
        ASSERT_TRUE(run_ip(net, net_side::far, {"route", "add", std::string(link_address) + "/32", "dev", net.far_link}));
        link.program_dir = server.directory;
        link.state_dir = server.directory + "dialup/";
        link.link = net.near_link;
        link.address = link_address;
        link.routes = {"198.51.100.0/24"};
        config = default_config();
        snprintf(config.dial_entry, sizeof config.dial_entry, "%s", "Office link");
        config.autodial_enabled = 1;
        config.hang_up_minutes = 10;
        config.cache_enabled = 0;
        origin.parallel = true;
        origin.default_script = origin_script_after(0);
        ASSERT_TRUE(start_peer_on(origin, listen_in_far(net, origin_address, 80)));
        server.resolv_conf = "nameserver 198.51.100.53\noptions timeout:1 attempts:1\n";
    }

    void TearDown() override
    {
        NetworkTest::TearDown();
        stop_peer(origin);
        if (resolver > 0)
            stop_program(resolver);
        remove_far_network(net);
    }

    bool start_resolver()
    {
        std::vector<std::string> argv = {
            "dnsmasq", "--no-daemon", "--log-facility=-", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
            "--bind-interfaces", "--listen-address=198.51.100.53", "--port=53",
            "--address=/far.example/198.51.100.80",
        };
        resolver = start_program_in(&net, argv, server.directory + "dnsmasq.out");
        return resolver > 0 && wait_bound(&net, SOCK_DGRAM, dns_port);
    }

    bool start_with_library()
    {
        if (!install_simulated_dialup(link))
            return false;
        write_config(server.directory, config);
        return start_server_process(server);
    }

    std::string error_log() const
    {
        return read_file(cache_file("error.log"));
    }

    bool link_down_within(int timeout_ms)
    {
        return eventually([this] { return !simulated_link_up(link); }, timeout_ms);
    }

    far_network net;
    simulated_dialup link;
    config_record config{};
    scripted_peer origin;
    pid_t resolver = -1;
};

// A far name does not resolve before the dial: the look-up dials, all three
// requests wait for that one dial and are answered over the link.
TEST_F(DialUp, three_requests_for_a_far_name_make_one_dial_and_run_over_the_link)
{
    ASSERT_TRUE(start_resolver()) << read_file(server.directory + "dnsmasq.out");
    ASSERT_TRUE(start_with_library()) << server_errors(server);
    EXPECT_TRUE(contains(admin_page("/admin/status"), "<TD> Dial-Up <TD> not connected "));

    std::string answers[3];
    std::vector<std::thread> clients;
    for (std::string& answer : answers)
        clients.emplace_back([&answer] { answer = get_through_proxy("http://far.example/page"); });
    for (std::thread& client : clients)
        client.join();

    for (const std::string& answer : answers)
        EXPECT_EQ(far_answer, as_origin_sent(answer));
    EXPECT_EQ(1, simulated_dial_count(link));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(0u, peer_record(origin, i).from.rfind(std::string(link_address) + ":", 0))
            << peer_record(origin, i).from;
    std::string status = admin_page("/admin/status");
    EXPECT_TRUE(contains(status, "<TD> Dial-Up <TD> connected ")) << status;
    EXPECT_TRUE(contains(status, "<TD> RAS IP address <TD> 10.66.0.2 ")) << status;
    EXPECT_TRUE(contains(status, "<TD> Time to hang up <TD> 10 minutes.")) << status;
}

// A dotted far address is unreachable before the dial: the connect dials.
// While the slow answer runs over the link it is counted there and keeps the
// link from idling (hang_up_minutes 0 hangs up after one idle tick of 6 s);
// once it ended, the link is hung up.
TEST_F(DialUp, an_idle_link_is_hung_up_and_a_busy_one_is_not)
{
    config.hang_up_minutes = 0;
    origin.default_script = origin_script_after(15000);
    ASSERT_TRUE(start_with_library()) << server_errors(server);

    std::string answer;
    std::thread client([&answer] {
        int s = connect_to("127.0.0.1", proxy_port);
        if (s < 0)
            return;
        send_all(s, "GET http://198.51.100.80/slow HTTP/1.0\r\n\r\n");
        answer = receive_all(s, 30000);
        close(s);
    });
    ASSERT_TRUE(eventually([this] { return simulated_link_up(link); }, 10000));
    EXPECT_TRUE(eventually([] { return contains(admin_page("/admin/test"), "RAS active connections : 1\n"); }, 10000));
    // Two ticks and more with the connection running.
    std::this_thread::sleep_for(std::chrono::seconds(13));
    EXPECT_TRUE(simulated_link_up(link));
    EXPECT_EQ(0, count_of(simulated_calls(link), "RasHangUpA"));
    client.join();
    EXPECT_EQ(far_answer, as_origin_sent(answer));

    EXPECT_TRUE(link_down_within(20000));
    EXPECT_EQ(1, count_of(simulated_calls(link), "RasHangUpA"));
    EXPECT_TRUE(contains(admin_page("/admin/test"), "RAS active connections : 0\n"));
    EXPECT_EQ(1, simulated_dial_count(link));
}

// Each case: a request that fails without a dial, answered at once.
TEST_F(DialUp, only_an_unreachable_destination_with_autodial_set_dials)
{
    struct never_case {
        const char* name;
        const char* url;
        const char* dial_entry;
        uint32_t autodial;
        const char* dial_page;  // what the dial page says meanwhile
    };
    const never_case cases[] = {
        {"refused", "http://10.1.0.2:81/", "Office link", 1, "Status : <B>not connected </B>."},
        {"no entry", "http://198.51.100.80/", "(none)", 1, "Connection name is not set."},
        {"autodial off", "http://198.51.100.80/", "Office link", 0, "Status : <B>not connected </B>."},
    };
    for (const never_case& c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(config.dial_entry, sizeof config.dial_entry, "%s", c.dial_entry);
        config.autodial_enabled = c.autodial;
        ASSERT_TRUE(start_with_library()) << server_errors(server);
        auto asked = clock_type::now();
        std::string answer = get_through_proxy(c.url);
        EXPECT_LT(clock_type::now() - asked, std::chrono::seconds(3));
        EXPECT_TRUE(contains(answer, "Can't connect to host")) << answer;
        EXPECT_EQ(0, simulated_dial_count(link));
        EXPECT_TRUE(contains(admin_page("/admin/dial"), c.dial_page));
        EXPECT_EQ(0, stop_server_process(server));
    }
}

// The failed dial's text is on the error page (escaped) and in the error
// log; the dial thread then pauses 6 s before it dials for the next request.
TEST_F(DialUp, a_failed_dial_shows_its_text_and_the_next_request_dials_after_the_pause)
{
    link.delay_ms = 2000;
    link.fail_code = 691;
    link.fail_text = "Access <denied> by the provider";
    ASSERT_TRUE(start_with_library()) << server_errors(server);

    auto first = clock_type::now();
    std::string answer = get_through_proxy("http://198.51.100.80/");
    EXPECT_TRUE(contains(answer, "RAS reports : Access &lt;denied&gt; by the provider")) << answer;
    EXPECT_TRUE(contains(error_log(), "Error; RasDialFunc() : 691 : Access <denied> by the provider\n"))
        << error_log();
    EXPECT_EQ(1, simulated_dial_count(link));

    link.fail_code = 0;
    ASSERT_TRUE(update_simulated_dialup(link));
    std::string second;
    std::thread client([&second] { second = get_through_proxy("http://198.51.100.80/"); });
    // The failure came 2 s after the first request; the pause ends 6 s later.
    EXPECT_TRUE(eventually([this] { return simulated_dial_count(link) == 2; }, 15000));
    EXPECT_GE(clock_type::now() - first, std::chrono::milliseconds(7500));
    client.join();
    EXPECT_EQ(far_answer, as_origin_sent(second));
}

// Adopted within the 5 s of a watch, shown with its address, never hung up:
// not by the idle rule (hang_up_minutes 0), not from the dial page.
TEST_F(DialUp, a_link_brought_up_by_hand_is_adopted_and_never_hung_up)
{
    config.hang_up_minutes = 0;
    ASSERT_TRUE(start_with_library()) << server_errors(server);
    ASSERT_TRUE(simulated_link_by_hand(link, "Office link", true));

    std::string status;
    EXPECT_TRUE(eventually(
        [&status] {
            status = admin_page("/admin/status");
            return contains(status, "<TD> RAS IP address <TD> 10.66.0.2 ");
        },
        6000))
        << status;
    EXPECT_TRUE(contains(status, "<TD> Dial-Up <TD> connected ")) << status;
    EXPECT_TRUE(contains(status, "infinite (connection was <BR>established out of Brimlode)")) << status;
    std::string dial_page = admin_page("/admin/dial");
    EXPECT_TRUE(contains(dial_page, "Status : <B>connected</B>.  \nConnection was established out of Brimlode<br>"))
        << dial_page;
    EXPECT_FALSE(contains(dial_page, "Hang Up"));
    auto asked = clock_type::now();
    std::string action = admin_page("/admin/dial/dial?disconnect=+Hang+Up+");
    EXPECT_LT(clock_type::now() - asked, std::chrono::seconds(3));
    EXPECT_TRUE(contains(action, "Connection was established out of Brimlode<br>")) << action;

    EXPECT_EQ(far_answer, as_origin_sent(get_through_proxy("http://198.51.100.80/")));
    // Two idle ticks and more.
    std::this_thread::sleep_for(std::chrono::seconds(13));
    EXPECT_TRUE(simulated_link_up(link));
    std::vector<std::string> calls = simulated_calls(link);
    EXPECT_EQ(0, count_of(calls, "RasHangUpA"));
    EXPECT_EQ(0, count_of(calls, "RasDialA"));
}

// The dial page's dial shows each progress line as the dial goes, then the
// link's address; its hang-up takes the link down.
TEST_F(DialUp, the_dial_page_dials_with_its_progress_lines_and_hangs_up)
{
    ASSERT_TRUE(start_with_library()) << server_errors(server);
    EXPECT_TRUE(contains(admin_page("/admin/dial"),
                         "Connection name : <B>Office link</B><BR><FORM ACTION=\"/admin/dial/dial\" METHOD=GET>"
                         "Status : <B>not connected </B>. \n<INPUT NAME=\"connect\" TYPE=\"SUBMIT\" "
                         "VALUE=\" Dial now\"></FORM>"));

    std::string dialled = admin_page("/admin/dial/dial?connect=+Dial+now");
    EXPECT_TRUE(contains(dialled, "<B>Dialling ...</B><P>Port opened,<BR>Device connected : modem; Simulated modem on "
                                      + net.near_link + "<BR>Authenticated,<BR>Projected,<BR><HR><B>Connection "
                                      "successfuly established, our IP address : 10.66.0.2</B>"))
        << dialled;
    EXPECT_TRUE(simulated_link_up(link));
    EXPECT_TRUE(contains(admin_page("/admin/dial"), "Status : <B>connected</B>.  \n<INPUT NAME=\"disconnect\""));

    std::string hung_up = admin_page("/admin/dial/dial?disconnect=+Hang+Up+");
    EXPECT_TRUE(contains(hung_up, "<B>Disconnecting ... </B><P><B>Disconnected.</B>")) << hung_up;
    EXPECT_FALSE(simulated_link_up(link));
    EXPECT_EQ(1, count_of(simulated_calls(link), "RasHangUpA"));
    EXPECT_TRUE(contains(admin_page("/admin/dial"), "Status : <B>not connected </B>."));
}

// A BIND reply names the address a peer out there can reach: the link's
// while it is up, and no longer once it is hung up.
TEST_F(DialUp, socks_bind_replies_with_the_links_address_while_it_is_up)
{
    config.use_socks = 1;
    snprintf(config.dns_server, sizeof config.dns_server, "10.1.0.2");
    ASSERT_TRUE(start_with_library()) << server_errors(server);
    auto bind_reply = [] {
        int s = connect_to("127.0.0.1", socks_port);
        socks4_reply reply = socks4_ask(s, socks4_request(socks_bind, origin_address, 80));
        close(s);
        return reply;
    };

    EXPECT_EQ("10.1.0.1", bind_reply().address);
    ASSERT_TRUE(contains(admin_page("/admin/dial/dial?connect=+Dial+now"), "our IP address : 10.66.0.2"));
    socks4_reply over_link = bind_reply();
    EXPECT_EQ(90, over_link.code);
    EXPECT_EQ(link_address, over_link.address);
    ASSERT_TRUE(contains(admin_page("/admin/dial/dial?disconnect=+Hang+Up+"), "Disconnected."));
    EXPECT_EQ("10.1.0.1", bind_reply().address);
}

// The stop finds the thread waiting for a long dial: it hangs the dial up
// and ends well within the dial's time.
TEST_F(DialUp, a_stop_while_dialling_hangs_up_and_ends_cleanly)
{
    link.delay_ms = 30000;
    ASSERT_TRUE(start_with_library()) << server_errors(server);
    std::string answer;
    std::thread client([&answer] { answer = get_through_proxy("http://198.51.100.80/"); });
    EXPECT_TRUE(eventually([] { return contains(admin_page("/admin/status"), "<TD> Dial-Up <TD> connecting "); },
                           10000));

    auto stopped = clock_type::now();
    EXPECT_EQ(0, stop_server_process(server));
    EXPECT_LT(clock_type::now() - stopped, std::chrono::seconds(10));
    client.join();
    std::vector<std::string> calls = simulated_calls(link);
    EXPECT_EQ(1, count_of(calls, "RasDialA"));
    EXPECT_EQ(1, count_of(calls, "RasHangUpA"));
    EXPECT_FALSE(simulated_link_up(link));
    EXPECT_FALSE(contains(answer, far_answer));
}

// Without a usable library dial-up is off: the dial page says so, and a
// connect or a look-up fails at once as a plain one would. Only a library
// that is there but cannot be loaded is worth a line in the error log.
TEST_F(DialUp, without_a_usable_library_connects_are_plain)
{
    struct absent_case {
        const char* name;
        std::function<bool(simulated_dialup&, const std::string&)> install;
        const char* logged;  // nullptr: nothing about the library
    };
    const absent_case cases[] = {
        {"no library", [](simulated_dialup&, const std::string&) { return true; }, nullptr},
        {"service not running",
         [](simulated_dialup& d, const std::string&) {
             d.service_running = false;
             return install_simulated_dialup(d);
         },
         nullptr},
        {"not a library",
         [](simulated_dialup&, const std::string& directory) {
             write_file(directory + "rasapi32.so", "not a shared object\n");
             return true;
         },
         "Error; load_RAS_dll() : failed LoadLibrary() : "},
        {"a call missing",
         [](simulated_dialup&, const std::string& directory) {
             std::error_code failed;
             std::filesystem::copy_file(PARTIAL_RASAPI_LIBRARY, directory + "rasapi32.so", failed);
             return !failed;
         },
         "Error; load_RAS_dll() : failed GetProcAddress(RasEnumEntriesA) : 0\n"},
    };
    for (const absent_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove(server.directory + "rasapi32.so", ignored);
        std::filesystem::remove(cache_file("error.log"), ignored);
        ASSERT_TRUE(c.install(link, server.directory));
        write_config(server.directory, config);
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);

        EXPECT_TRUE(contains(admin_page("/admin/dial"), "<H2>Manual control of RAS</H2><HR>RAS is not installed."));
        auto asked = clock_type::now();
        EXPECT_TRUE(contains(get_through_proxy("http://198.51.100.80/"), "Can't connect to host"));
        EXPECT_LT(clock_type::now() - asked, std::chrono::seconds(3));
        EXPECT_EQ(0, stop_server_process(server));
        std::string log = error_log();
        if (c.logged == nullptr)
            EXPECT_FALSE(contains(log, "load_RAS_dll")) << log;
        else
            EXPECT_TRUE(contains(log, c.logged)) << log;
    }
    EXPECT_EQ(0, simulated_dial_count(link));
}

// Inside one process, as the desktop window restarts it: each stop, here
// while a dial runs, ends the dial thread and the library's, and the next
// start loads the library again.
TEST_F(DialUp, a_restart_in_one_process_ends_the_dial_thread_each_time)
{
    link.delay_ms = 30000;
    ASSERT_TRUE(install_simulated_dialup(link));
    write_config(server.directory, config);
    set_executable_path_for_tests((server.directory + "brimlode").c_str());
    std::thread([] {}).join();
    int threads_before = thread_count(getpid());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        ASSERT_EQ(start_result::started, start_server());
        EXPECT_TRUE(ras_available());
        request_dial();
        EXPECT_TRUE(eventually([] { return dial_state() == link_state::connecting; }, 10000));
        stop_server();
        EXPECT_FALSE(ras_available());
        EXPECT_EQ(link_state::not_connected, dial_state());
        EXPECT_EQ(0u, open_socket_count());
        EXPECT_TRUE(eventually([threads_before] { return thread_count(getpid()) == threads_before; }, 3000))
            << thread_count(getpid()) << " threads";
    }
    set_executable_path_for_tests(nullptr);
    std::vector<std::string> calls = simulated_calls(link);
    EXPECT_EQ(2, count_of(calls, "RasDialA"));
    EXPECT_EQ(2, count_of(calls, "RasHangUpA"));
}

}  // namespace
