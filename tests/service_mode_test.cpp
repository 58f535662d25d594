// The service face: what systemd is told and when, the stop by signal, a
// start that fails, the choice between the service, the "already running"
// message and the console, the unit file, the server as an unprivileged
// user with the unit's one capability, and root kept out of that user's
// cache.
#include "platform/directory_lock.h"
#include "server/app/service.h"
#include "tests/support/net_client.h"
#include "tests/support/network_test.h"
#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef BRIMLODE_UNIT_FILE
#error "BRIMLODE_UNIT_FILE must name the unit file made for /opt/Brimlode/"
#endif

namespace {

// setpriv below passes the same 65534 literally, and the cache directory is chowned to this uid
// and gid.
constexpr uid_t service_uid = 65534;  // stands for the user "brimlode"
constexpr gid_t service_gid = 65534;

// The notices a successful start sends to systemd, in the order they are expected in
// server.notices.
const std::vector<std::string> start_notices = {
    "STATUS=Brimlode is trying to start. Please wait ...",
    "READY=1",
    "STATUS=Brimlode is running",
};
// The notices a stop sends, expected right after start_notices.
const std::vector<std::string> stop_notices = {
    "STOPPING=1",
    "STATUS=Brimlode is going down, Please wait ...",
    "STATUS=Brimlode is stopped.",
};

// first is taken by value, so the caller's vector stays unchanged; the result is the notice list
// for a whole run.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class ServiceMode : public NetworkTest {
protected:
    // The UNIT seam makes the server believe it runs inside its own unit, so it takes the service
    // path. It lives in server.environment, and must be set before start_server_process.
    void run_inside_unit()
    {
        set_test_seam(server, "UNIT", "Brimlode.service");
    }
};

TEST_F(ServiceMode, StartAndStopAreToldInOrder)
{
    run_inside_unit();
    // Either stop signal; a hang-up is no stop.
    for (int stop : {SIGTERM, SIGINT}) {
        ASSERT_TRUE(start_server_process(server)) << server_errors(server);
        EXPECT_EQ(start_notices, server.notices);
        std::string answer = reply_to(proxy_port, "GET / HTTP/1.0\r\n\r\n");
        // A request for "/" is not a proxy request, so a 400 proves the server is serving.
        EXPECT_EQ(0u, answer.rfind("HTTP/1.0 400", 0)) << answer;

        kill(server.pid, SIGHUP);
        // The 300 is the wait given for a STOPPING notice that must not come after SIGHUP.
        EXPECT_FALSE(wait_for_notice(server, "STOPPING=1", 300));
        kill(server.pid, stop);
        EXPECT_TRUE(wait_for_notice(server, "STATUS=Brimlode is stopped.")) << strsignal(stop);
        EXPECT_EQ(0, stop_server_process(server)) << strsignal(stop);
        // After the stop signal the whole run's notices are there, each exactly once and in order.
        EXPECT_EQ(joined(start_notices, stop_notices), server.notices) << strsignal(stop);
        EXPECT_EQ("", server_errors(server));
    }
    // Without a Brimlode.cfg the server runs on the defaults and writes none.
    EXPECT_FALSE(file_exists(server.directory + "Brimlode.cfg"));
}

TEST_F(ServiceMode, FailedStartIsToldWithExitStatus3)
{
    const std::string cache = server.directory + "Cache/";
    struct failure_case {
        const char* name;
        // Under a unit, each line the console would show goes to stderr with the "<3>" priority
        // prefix, error level in the sd-daemon convention.
        std::vector<std::string> journal;  // stderr, which is the journal under systemd
    } cases[] = {
        {"port taken",
         {"<3>Brimlode can't start", "<3>There were some problems while Brimlode",
          "<3> tried to start. For details see file : ", "<3>\"" + cache + "error.log\""}},
        {"cache in use", {"<3>Brimlode can't start", "<3>Brimlode is already running with the cache directory",
                          "<3> \"" + cache + "\"."}},
        {"no cache directory",
         {"<3>Brimlode can't start", "<3>Can't open/create file : ", "<3> \"" + cache + "error.log\""}},
    };
    // The status texts pair with cases by index. Each is the same message as the journal lines,
    // joined into one line behind "Brimlode can't start: ".
    const std::string status[] = {
        "STATUS=Brimlode can't start: There were some problems while Brimlode tried to start. "
        "For details see file : \"" + cache + "error.log\"",
        "STATUS=Brimlode can't start: Brimlode is already running with the cache directory \"" + cache + "\".",
        "STATUS=Brimlode can't start: Can't open/create file : \"" + cache + "error.log\"",
    };
    run_inside_unit();
    // i selects how the start is made to fail: 0 holds the port, 1 locks Cache/ as a running
    // server would, and 2 puts a file where Cache/ should be.
    for (int i = 0; i < 3; ++i) {
        const failure_case& c = cases[i];
        int holder = -1;
        int lock = -1;
        // Cache/ is removed before each case so one case's leftovers cannot make the next one fail
        // or pass.
        std::filesystem::remove_all(server.directory + "Cache");
        if (i == 0)
            holder = listen_on("0.0.0.0", proxy_port);
        else if (i == 1)
            ASSERT_EQ(directory_lock_result::locked, lock_directory(cache.c_str(), &lock));
        else
            write_file(server.directory + "Cache", "not a directory");

        EXPECT_FALSE(start_server_process(server)) << c.name;
        EXPECT_EQ(3, server.exit_status) << c.name;
        stop_server_process(server);
        // A failed start sends the first status and then the failure status, with no READY=1.
        std::vector<std::string> notices = {start_notices[0], status[i]};
        EXPECT_EQ(notices, server.notices) << c.name;
        std::string journal;
        for (const std::string& line : c.journal)
            journal += line + "\n";
        EXPECT_EQ(journal, server_errors(server)) << c.name;

        if (holder >= 0)
            close(holder);
        unlock_directory(&lock);
        std::filesystem::remove_all(server.directory + "Cache");
    }
}

// The same program, by the unit it finds itself in and by the state of the
// service unit: the service, the message, or the console.
TEST_F(ServiceMode, ModeFollowsTheUnitAndItsState)
{
    struct mode_case {
        const char* unit;   // nullptr: not set
        const char* state;  // nullptr: not set
        enum { service, message, console } mode;
    } cases[] = {
        {"Brimlode.service", nullptr, mode_case::service},
        // Inside its own unit, the unit is of course active.
        {"Brimlode.service", "active", mode_case::service},
        {"session-2.scope", "active", mode_case::message},
        {"session-2.scope", "activating", mode_case::message},
        {"session-2.scope", "reloading", mode_case::message},
        {"brimlode.service", "inactive", mode_case::console},
        {"session-2.scope", "deactivating", mode_case::console},
        {"session-2.scope", "failed", mode_case::console},
        {"session-2.scope", "", mode_case::console},
        {"", nullptr, mode_case::console},
    };
    // Each case states which mode the unit seam and the unit-state seam must lead to.
    for (const mode_case& c : cases) {
        std::string label = std::string(c.unit != nullptr ? c.unit : "-") + " " + (c.state != nullptr ? c.state : "-");
        // The seams of the previous case are cleared first, and Cache/ is removed, so the
        // message-mode check that no Cache/ appears refers to this run only.
        server.environment.clear();
        std::filesystem::remove_all(server.directory + "Cache");
        // Only the exact name "Brimlode.service" counts as the server's own unit: the lower-case
        // "brimlode.service" case expects the console.
        if (c.unit != nullptr)
            set_test_seam(server, "UNIT", c.unit);
        if (c.state != nullptr)
            set_test_seam(server, "UNIT_STATE", c.state);
        bool ready = start_server_process(server);
        // In message mode the process exits with status 0 and never becomes ready. It prints
        // service_running_text, sends no notices and creates no Cache/.
        if (c.mode == mode_case::message) {
            EXPECT_FALSE(ready) << label;
            EXPECT_EQ(0, server.exit_status) << label;
            EXPECT_EQ(std::string(service_running_text()) + "\n", server_output(server)) << label;
            EXPECT_TRUE(server.notices.empty()) << label;
            EXPECT_FALSE(file_exists(server.directory + "Cache")) << label;
            stop_server_process(server);
            continue;
        }
        ASSERT_TRUE(ready) << label << server_errors(server);
        EXPECT_EQ(0, stop_server_process(server)) << label;
        if (c.mode == mode_case::service) {
            EXPECT_EQ(joined(start_notices, stop_notices), server.notices) << label;
            EXPECT_EQ("", server_output(server)) << label;
        } else {
            // In console mode the only notice is READY=1, and the console banners are printed.
            EXPECT_EQ(std::vector<std::string>{"READY=1"}, server.notices) << label;
            EXPECT_TRUE(contains(server_output(server), "\nBrimlode is running\n")) << label;
        }
    }
}

// These asserts make sure no seam steers the answer, so the real lookup runs. With no such unit
// loaded, or no systemd at all, the lookup must answer "not active".
TEST(ServiceUnitState, NoSuchUnitIsNotActive)
{
    // This test runs neither inside the unit nor beside a loaded one, and
    // where there is no systemd at all the answer must be the same.
    ASSERT_EQ(nullptr, getenv("BRIMLODE_TEST_UNIT"));
    ASSERT_EQ(nullptr, getenv("BRIMLODE_TEST_UNIT_STATE"));
    EXPECT_FALSE(running_inside_service_unit());
    EXPECT_FALSE(service_unit_active());
    EXPECT_EQ(std::string("Brimlode is already running as a service.\n\nUse systemctl to control Brimlode."),
              service_running_text());
}

// systemd as the program meets it on the system bus, played on a bus of the
// test's own: the manager's GetUnit and the unit's ActiveState.
class UnitStateOnTheBus : public testing::Test {
protected:
    // A private dbus-daemon stands in for the system bus. The test's connection takes systemd's
    // well-known name and serves its two objects on a thread. DBUS_SYSTEM_BUS_ADDRESS then points
    // the code under test at this bus.
    void SetUp() override
    {
        std::string daemon = find_program("dbus-daemon");
        if (daemon.empty())
            GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
        char pattern[] = "/tmp/brimlode-bus-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        directory = pattern;
        std::string address = "unix:path=" + directory + "/bus";
        write_file(directory + "/bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><listen>" + address + "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                   "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        std::string config = "--config-file=" + directory + "/bus.conf";
        // If exec fails, the child ends at once with status 127, so no copy of the test process
        // runs on.
        daemon_pid = fork();
        if (daemon_pid == 0) {
            execl(daemon.c_str(), daemon.c_str(), config.c_str(), "--nofork", "--nopidfile",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(daemon_pid, 0);

        // The bus is there once a connection to it gets through.
        int started = -1;
        // Up to 250 tries, 20 ms apart, each with a fresh connection object. The previous one is
        // released first; sd_bus_unref accepts nullptr on the first pass.
        for (int i = 0; i < 250 && started < 0; ++i) {
            sd_bus_unref(bus);
            bus = nullptr;
            ASSERT_GE(sd_bus_new(&bus), 0);
            sd_bus_set_address(bus, address.c_str());
            // As a bus client the connection registers on the bus, which it must do before it can
            // request a name.
            sd_bus_set_bus_client(bus, 1);
            started = sd_bus_start(bus);
            if (started < 0)
                usleep(20000);
        }
        ASSERT_GE(started, 0) << "the test's bus did not come up";
        // Owning org.freedesktop.systemd1 makes the calls the server sends to systemd arrive at
        // this process.
        ASSERT_GE(sd_bus_request_name(bus, "org.freedesktop.systemd1", 0), 0);
        ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1",
                                           "org.freedesktop.systemd1.Manager", manager_vtable, this),
                  0);
        // Brimlode_2eservice is the escaped form of "Brimlode.service" in a bus object path, with
        // '.' written as _2e. get_unit replies with this same path.
        ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1/unit/Brimlode_2eservice",
                                           "org.freedesktop.systemd1.Unit", unit_vtable, this),
                  0);
        // When nothing is pending, the thread waits at most 50 ms, so it sees `done` soon after
        // TearDown sets it. It stops on a processing error.
        serving = std::thread([this] {
            while (!done) {
                int r = sd_bus_process(bus, nullptr);
                if (r == 0)
                    sd_bus_wait(bus, 50000);
                else if (r < 0)
                    return;
            }
        });
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // The serving thread is stopped before the bus is closed, because it uses the bus. The
        // daemon is killed only after that.
        done = true;
        if (serving.joinable())
            serving.join();
        sd_bus_flush_close_unref(bus);
        if (daemon_pid > 0) {
            kill(daemon_pid, SIGTERM);
            waitpid(daemon_pid, nullptr, 0);
        }
        if (!directory.empty())
            std::filesystem::remove_all(directory);
    }

    // For any other name, or while `state` is nullptr, get_unit answers the NoSuchUnit error, as
    // systemd does for a unit that is not loaded.
    static int get_unit(sd_bus_message* call, void* self, sd_bus_error* error)
    {
        const char* name = nullptr;
        if (sd_bus_message_read(call, "s", &name) < 0)
            return -EINVAL;
        const char* state = static_cast<UnitStateOnTheBus*>(self)->state;
        if (strcmp(name, "Brimlode.service") != 0 || state == nullptr)
            return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", name);
        return sd_bus_reply_method_return(call, "o", "/org/freedesktop/systemd1/unit/Brimlode_2eservice");
    }

    static int active_state(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                            sd_bus_error*)
    {
        const char* state = static_cast<UnitStateOnTheBus*>(self)->state;
        // The "inactive" fallback for a nullptr state is only reachable by a caller that skips
        // GetUnit.
        return sd_bus_message_append(reply, "s", state != nullptr ? state : "inactive");
    }

    static constexpr sd_bus_vtable manager_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetUnit", "s", "o", get_unit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable unit_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveState", "s", active_state, 0, 0),
        SD_BUS_VTABLE_END,
    };

    std::string directory;
    pid_t daemon_pid = -1;
    sd_bus* bus = nullptr;
    std::thread serving;
    std::atomic<bool> done{false};
    // The state is written by the test and read on the serving thread, hence atomic.
    std::atomic<const char*> state{nullptr};  // nullptr: no such unit loaded
};

TEST_F(UnitStateOnTheBus, ActiveStateDecides)
{
    const struct {
        const char* state;
        bool active;
    } cases[] = {
        {nullptr, false}, {"active", true},      {"activating", true}, {"reloading", true},
        {"inactive", false}, {"deactivating", false}, {"failed", false},
    };
    for (const auto& c : cases) {
        state = c.state;
        // Only active, activating and reloading count as active; a missing unit does not.
        EXPECT_EQ(c.active, service_unit_active()) << (c.state != nullptr ? c.state : "no such unit");
    }
}

// systemd-analyze checks that the command exists: the unit made for
// /opt/Brimlode/ is verified in a mount namespace of its own where a tmpfs
// on /opt holds the server program there.
TEST(ServiceUnitFile, SystemdAcceptsTheUnit)
{
    std::string analyze = find_program("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    std::string unit = read_file(BRIMLODE_UNIT_FILE);
    // These lines set how the unit runs the server: notify type, fixed path, unprivileged user,
    // the one capability, a read-only system except Cache/, and the file limit.
    for (const char* line : {"Type=notify\n", "ExecStart=/opt/Brimlode/brimlode\n", "User=brimlode\n",
                             "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
                             "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n", "ProtectSystem=strict\n",
                             "ReadWritePaths=-/opt/Brimlode/Cache\n", "ProtectHome=yes\n", "PrivateTmp=yes\n",
                             "NoNewPrivileges=yes\n", "LimitNOFILE=65536\n"})
        EXPECT_TRUE(contains(unit, line)) << line;
    EXPECT_FALSE(contains(unit, "@")) << "a placeholder is left";
    EXPECT_FALSE(contains(unit, "\n[Install]")) << "the service starts on demand only";

    char pattern[] = "/tmp/brimlode-unit-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string directory = pattern;
    std::string output = directory + "/verify.out";
    // A unit with a misspelt key must be caught too: systemd only warns.
    std::string misspelt = directory + "/Brimlode.service";
    std::string broken = unit;
    // The 9 characters of "TasksMax=" become "TaskMax=". systemd-analyze must then name that key
    // in its output, since it only warns about it.
    broken.replace(broken.find("TasksMax="), 9, "TaskMax=");
    write_file(misspelt, broken);

    // The child sends stdout and stderr to the output file. It makes a private mount namespace,
    // with / marked private so the tmpfs on /opt stays out of the host, then copies the server to
    // the ExecStart path and runs systemd-analyze verify. Exit 125 marks a failed setup, 127 a
    // failed exec, and -1 a child that did not exit.
    auto verify = [&](const std::string& path) {
        pid_t child = fork();
        if (child == 0) {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("tmpfs", "/opt", "tmpfs", 0, nullptr) != 0 || mkdir("/opt/Brimlode", 0755) != 0)
                _exit(125);
            std::error_code error;
            std::filesystem::copy_file(BRIMLODE_BINARY, "/opt/Brimlode/brimlode", error);
            if (error)
                _exit(125);
            execl(analyze.c_str(), analyze.c_str(), "verify", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    int verified = verify(BRIMLODE_UNIT_FILE);
    // A 125 means the namespace or tmpfs could not be made, so the test is skipped rather than
    // failed.
    if (verified == 125)
        GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
    EXPECT_EQ(0, verified) << read_file(output);
    // Even a warning fails the real unit: the output must be empty.
    EXPECT_EQ("", read_file(output));

    // The exit status is not checked here, only that the warning names the misspelt key.
    verify(misspelt);
    EXPECT_TRUE(contains(read_file(output), "TaskMax")) << read_file(output);
    std::filesystem::remove_all(directory);
}

// As the unit runs it: an unprivileged user with CAP_NET_BIND_SERVICE alone,
// owner of Cache/ and of nothing else in the program directory.
class ServiceUser : public ServiceMode {
protected:
    // The program directory is opened to others. Cache/ belongs to the service user with mode
    // 0750. Brimlode.cfg belongs to root with the service group and mode 0640, so the service user
    // reads it only through its group. The configuration text is kept to prove later that it was
    // not rewritten.
    void SetUp() override
    {
        ServiceMode::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (find_program("setpriv").empty())
            GTEST_SKIP() << "setpriv is not installed (package util-linux)";
        run_inside_unit();
        ASSERT_EQ(0, chmod(server.directory.c_str(), 0755));
        ASSERT_EQ(0, mkdir(cache_file("").c_str(), 0750));
        ASSERT_EQ(0, chown(cache_file("").c_str(), service_uid, service_gid));
        config_record config = default_config();
        config.telnet_enabled = 1;
        write_config(server.directory, config);
        ASSERT_EQ(0, chown((server.directory + "Brimlode.cfg").c_str(), 0, service_gid));
        ASSERT_EQ(0, chmod((server.directory + "Brimlode.cfg").c_str(), 0640));
        configuration = read_file(server.directory + "Brimlode.cfg");
    }

    void run_as_service_user(bool with_capability)
    {
        // setpriv switches the user and group to 65534 and drops supplementary groups. The
        // capability has to be both inheritable and ambient to survive the exec into the server.
        server.launcher = {find_program("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"};
        if (with_capability) {
            server.launcher.push_back("--inh-caps=+net_bind_service");
            server.launcher.push_back("--ambient-caps=+net_bind_service");
        }
    }

    // Everything in the program directory but Cache/ is as the test left it.
    void expect_only_cache_written()
    {
        // The sorted listing must be exactly these five names: the run created nothing else in the
        // program directory.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(server.directory))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"Brimlode.cfg", "Cache", "brimlode", "console.err", "console.out"}),
                  names);
        EXPECT_EQ(configuration, read_file(server.directory + "Brimlode.cfg"));
        for (const auto& entry : std::filesystem::directory_iterator(cache_file(""))) {
            struct stat s{};
            // lstat judges a link by its own owner, not by its target's owner.
            ASSERT_EQ(0, lstat(entry.path().c_str(), &s));
            EXPECT_EQ(service_uid, s.st_uid) << entry.path();
        }
    }

    std::string configuration;
};

TEST_F(ServiceUser, BindsTheTelnetPortWithTheCapabilityAndServes)
{
    run_as_service_user(true);
    // The telnet port is one that WithoutTheCapabilityTheStartFails shows cannot be bound without
    // the capability.
    ASSERT_TRUE(start_server_process(server)) << server_errors(server) << read_file(cache_file("error.log"));

    int s = connect_to("127.0.0.1", telnet_port);
    ASSERT_GE(s, 0);
    std::string got;
    // Reading goes on until the prompt arrives or receive_more reports no more data.
    while (!contains(got, "Enter : <host> [port] : ") && receive_more(s, got)) {
    }
    EXPECT_TRUE(contains(got, "Enter : <host> [port] : ")) << got;
    close(s);
    std::string answer = reply_to(proxy_port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, answer.rfind("HTTP/1.0 400", 0)) << answer;

    EXPECT_EQ(0, stop_server_process(server));
    EXPECT_EQ(joined(start_notices, stop_notices), server.notices);
    EXPECT_EQ("", read_file(cache_file("error.log")));
    expect_only_cache_written();
}

TEST_F(ServiceUser, WithoutTheCapabilityTheStartFails)
{
    run_as_service_user(false);
    EXPECT_FALSE(start_server_process(server));
    EXPECT_EQ(3, server.exit_status);
    // The tunnel's bind is what fails, and the server refuses to start instead of running without
    // that tunnel.
    EXPECT_EQ("!!! Error; start_tunnel() : bind failed! Error code : 10013\n", read_file(cache_file("error.log")));
    stop_server_process(server);
    expect_only_cache_written();
}

TEST_F(ServiceUser, AConfigurationItCannotReadStopsTheStart)
{
    // As BLConf makes a new file as root: readable by root alone. The
    // defaults would open the proxy to every client the rules kept out.
    ASSERT_EQ(0, chmod((server.directory + "Brimlode.cfg").c_str(), 0600));
    run_as_service_user(true);
    EXPECT_FALSE(start_server_process(server));
    EXPECT_EQ(3, server.exit_status);
    EXPECT_EQ("!!! Fatal error; start_server() : Can't read Brimlode.cfg, error code 13\n",
              read_file(cache_file("error.log")));
    stop_server_process(server);
    expect_only_cache_written();
}

// Root started by hand in a program directory whose Cache/ the service's
// user owns: refused, in the console and in the journal alike, and nothing
// in Cache/ made or changed.
TEST_F(ServiceMode, RootRefusesACacheThatBelongsToAnotherUser)
{
    // Root is needed both to chown Cache/ and to be the root that the server refuses.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ASSERT_EQ(0, mkdir(cache_file("").c_str(), 0750));
    ASSERT_EQ(0, chown(cache_file("").c_str(), service_uid, service_gid));
    passwd* owner = getpwuid(service_uid);
    // Without a passwd entry for the uid, the refusal names the uid as a number.
    std::string name = owner != nullptr ? owner->pw_name : std::to_string(service_uid);
    const std::string refusal = "Brimlode does not start as root with the cache directory\n \"" + cache_file("")
                                + "\",\nwhich belongs to the user " + name
                                + " (the service's user): what root wrote there\n"
                                  "would lock that user out of its own cache.\n"
                                  "Use systemctl to control Brimlode, or start it as "
                                + name + ".";
    // The refusal must come in console mode and in service mode alike.
    for (bool service : {false, true}) {
        server.environment.clear();
        if (service)
            run_inside_unit();
        EXPECT_FALSE(start_server_process(server));
        EXPECT_EQ(3, server.exit_status);
        stop_server_process(server);
        if (service) {
            // In service mode the journal gets the "can't start" line, then each line of the
            // refusal with its "<3>" prefix. The loop takes each piece up to a newline, and the
            // last piece follows the final newline.
            std::string journal = "<3>Brimlode can't start\n";
            size_t from = 0;
            for (size_t end; (end = refusal.find('\n', from)) != std::string::npos; from = end + 1)
                journal += "<3>" + refusal.substr(from, end - from) + "\n";
            journal += "<3>" + refusal.substr(from) + "\n";
            EXPECT_EQ(journal, server_errors(server));
            // Besides the first start status, there is one STATUS notice carrying the refusal.
            ASSERT_EQ(2u, server.notices.size());
            EXPECT_EQ(0u, server.notices[1].rfind("STATUS=Brimlode can't start: Brimlode does not start as root", 0))
                << server.notices[1];
        } else {
            EXPECT_EQ(refusal + "\n", server_errors(server));
            EXPECT_EQ("", server_output(server));
        }
        // Cache/ stays empty: the refusal comes before anything is made there.
        EXPECT_TRUE(std::filesystem::is_empty(cache_file(""))) << (service ? "service" : "console");
    }
}

}  // namespace
