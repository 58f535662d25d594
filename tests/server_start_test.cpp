// The server program as a whole: start, listen, log, stop.
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace {

using ServerStart = NetworkTest;

// No configuration is written, so the server runs on its defaults. Access logging is off by those
// defaults, which is why access.log must not appear even after a connection.
TEST_F(ServerStart, WithoutConfigurationListensOn3128AndLogsInCache)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    int client = connect_to("127.0.0.1", proxy_port);
    EXPECT_GE(client, 0);
    close(client);
    // error.log already exists once the server accepts connections, before anything is logged in
    // it.
    EXPECT_TRUE(file_exists(cache_file("error.log")));
    EXPECT_FALSE(file_exists(cache_file("access.log")));

    // A clean stop gives exit status 0. The console then shows the four stages in order: trying to
    // start, running, going down, stopped.
    EXPECT_EQ(0, stop_server_process(server));
    EXPECT_EQ("Brimlode is trying to start.\nPlease wait ...\n"
              "\nBrimlode is running\n"
              "\nBrimlode is going down, Please wait ...\n"
              "\nBrimlode is stopped.\n",
              server_output(server));
    // The file was created at start but stays empty through a run without errors.
    EXPECT_EQ("", read_file(cache_file("error.log")));
    EXPECT_FALSE(file_exists(cache_file("access.log")));
}

TEST_F(ServerStart, PortHeldByAnotherSocketFailsTheStart)
{
    // The holder binds proxy_port on every address first, so the server's own bind on that port
    // fails.
    int holder = listen_on("0.0.0.0", proxy_port);
    ASSERT_GE(holder, 0);

    EXPECT_FALSE(start_server_process(server));
    // Exit status 3 is what these tests expect for every failed start. The detail goes to
    // error.log, while the console only points at that file's full path.
    EXPECT_EQ(3, server.exit_status);
    EXPECT_EQ("!!! Fatal error; proxy_start() : Bind failed! Error code : 10048\n",
              read_file(cache_file("error.log")));
    EXPECT_EQ("There were some problems while Brimlode\n tried to start. For details see file : \n\""
                  + server.directory + "Cache/error.log\"\n",
              server_errors(server));
    close(holder);
}

TEST_F(ServerStart, UnwritableCacheDirectoryIsReported)
{
    // A file where the cache directory should be: error.log cannot be created.
    write_file(server.directory + "Cache", "not a directory");
    // The console gets the message because error.log itself could not be opened.
    EXPECT_FALSE(start_server_process(server));
    EXPECT_EQ(3, server.exit_status);
    EXPECT_EQ("Can't open/create file : \n \"" + server.directory + "Cache/error.log\"\n",
              server_errors(server));
}

TEST_F(ServerStart, AccessLogGrowsAcrossRestartsWhileErrorLogIsRewritten)
{
    config_record config = default_config();
    // log_access turns on access.log, which the default configuration leaves off.
    config.log_access = 1;
    write_config(server.directory, config);

    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    ASSERT_EQ(0, stop_server_process(server));
    std::string first_run = read_file(cache_file("access.log"));
    // regex_match must cover the whole text, so each run writes exactly one started line and one
    // stopped line, each with its timestamp, and nothing more.
    const std::regex run_lines(
        "Message - - \\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] Brimlode started\\.\n"
        "Message - - \\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] Brimlode stopped\\.\n");
    EXPECT_TRUE(std::regex_match(first_run, run_lines)) << first_run;

    // The line planted in error.log between runs must be gone after the second run (checked at the
    // end), which shows error.log is truncated at each start.
    write_file(cache_file("error.log"), "a line of the last run\n");
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    ASSERT_EQ(0, stop_server_process(server));

    std::string both_runs = read_file(cache_file("access.log"));
    ASSERT_GT(both_runs.size(), first_run.size());
    // The first run's lines stay as a prefix: the second run appended to access.log rather than
    // rewriting it.
    EXPECT_EQ(first_run, both_runs.substr(0, first_run.size()));
    EXPECT_TRUE(std::regex_match(both_runs.substr(first_run.size()), run_lines)) << both_runs;
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

// The server runs as root: a link planted under the name of one of its
// files in the cache directory must never make it read, truncate or write a
// file elsewhere. It refuses to start rather than follow the link, except
// for the backup of status.log, which it replaces.
TEST_F(ServerStart, LinksPlantedUnderTheNamesOfItsFilesAreNeverFollowed)
{
    // The link target lies outside Cache/ and holds 652 known bytes, so any read that truncates,
    // or any write through the link, shows up at the final comparison.
    const std::string scratch = server.directory + "scratch";
    const std::string content(652, 's');
    const std::string cache = server.directory + "Cache/";
    // Each case gives whether the start succeeds, the expected error.log text, and the expected
    // console text. The console text is checked only when it is non-empty, since error.log cannot
    // be read while it is the link itself.
    struct planted {
        const char* name;
        bool starts;
        std::string error_log;
        std::string console;
    } cases[] = {
        {"error.log", false, "", "Can't open/create file : \n \"" + cache + "error.log\"\n"},
        {"access.log", false, "Error; log_init() : can't open/create file : " + cache + "access.log", ""},
        {"status.log", false, "Error; load_cache_status() : Can't open file status.log, error code 40\n", ""},
        {"status.log.bak", true, "", ""},
    };
    config_record config = default_config();
    config.log_access = 1;
    write_config(server.directory, config);
    for (const planted& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a Cache/ that holds nothing but the one link.
        std::filesystem::remove_all(cache);
        std::filesystem::create_directories(cache);
        write_file(scratch, content);
        ASSERT_EQ(0, symlink(scratch.c_str(), (cache + c.name).c_str()));

        EXPECT_EQ(c.starts, start_server_process(server));
        if (c.starts) {
            EXPECT_EQ(0, stop_server_process(server));
            // After a run, the status.log.bak name is a regular file: the server replaced the link
            // instead of writing through it.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(cache + c.name)));
        } else {
            EXPECT_EQ(3, server.exit_status);
            if (!c.console.empty()) {
                EXPECT_EQ(c.console, server_errors(server));
                // The refused start left the link in place rather than removing or replacing it.
                EXPECT_TRUE(std::filesystem::is_symlink(cache + c.name));
            } else {
                EXPECT_EQ(c.error_log, read_file(cache + "error.log"));
            }
        }
        // This holds for every case, including the one that starts.
        EXPECT_TRUE(content == read_file(scratch)) << "the file the link names was written";
    }
}

// One server per cache directory: a second start is refused before it
// touches the directory, with a message of its own, and the first one's log
// stays as it was.
TEST_F(ServerStart, SecondServerOnTheSameCacheIsRefusedAndLeavesTheFirstAlone)
{
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);
    const std::string line = "a line the running server wrote\n";
    // The test appends as the running server would. If the refused second start truncated or wrote
    // to error.log, the check below would catch it.
    int log = open(cache_file("error.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(log, 0);
    ASSERT_EQ(static_cast<ssize_t>(line.size()), write(log, line.data(), line.size()));
    close(log);

    // The second process uses the same program directory, and so the same Cache/ and its lock.
    server_process second;
    second.directory = server.directory;
    EXPECT_FALSE(start_server_process(second));
    EXPECT_EQ(3, second.exit_status);
    // The second process prints only the start banner, then the refusal. The refusal comes before
    // any error.log is opened.
    EXPECT_EQ("Brimlode is trying to start.\nPlease wait ...\n", server_output(second));
    EXPECT_EQ("Brimlode is already running with the cache directory\n \"" + server.directory + "Cache/\".\n",
              server_errors(second));
    stop_server_process(second);
    EXPECT_EQ(line, read_file(cache_file("error.log")));
    // An admin request still gets a 200 from the first server after the second one's attempt.
    EXPECT_EQ(0u, reply_to(proxy_port, "GET http://127.0.0.1/admin HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 ", 0))
        << "the first server serves on";

    // The lock goes with the first server.
    EXPECT_EQ(0, stop_server_process(server));
    // The same second object starts once the first server has stopped, so the lock was released
    // with the first process.
    ASSERT_TRUE(start_server_process(second)) << server_errors(second);
    EXPECT_EQ(0, stop_server_process(second));
}

}  // namespace

namespace {

using SecureInterfaces = NetworkTest;

TEST_F(SecureInterfaces, ServeOnlyListedLocalAddressesAndLoopback)
{
    config_record config = default_config();
    snprintf(config.secure_interfaces, sizeof config.secure_interfaces, "%s", "127.0.0.2");
    write_config(server.directory, config);
    ASSERT_TRUE(start_server_process(server)) << server_errors(server);

    for (const char* address : {"127.0.0.2", "127.0.0.1", "127.0.0.3"}) {
        SCOPED_TRACE(address);
        int client = connect_to(address, proxy_port);
        ASSERT_GE(client, 0);
        if (std::string(address) == "127.0.0.3") {
            EXPECT_TRUE(closed_without_data(client));
        } else {
            ASSERT_TRUE(send_all(client, "GET / HTTP/1.0\r\n\r\n"));
            // A 400 for a non-proxy request still proves the proxy read and answered the request.
            EXPECT_EQ(0u, receive_all(client).rfind("HTTP/1.0 400 Bad Request\r\n", 0));
        }
        close(client);
    }
    EXPECT_EQ(0, stop_server_process(server));
    // Refused connections leave nothing in error.log.
    EXPECT_EQ("", read_file(cache_file("error.log")));
}

}  // namespace
