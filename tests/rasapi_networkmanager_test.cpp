// The NetworkManager build of the dial-up library, loaded as the server
// loads it, against a scripted nmcli first on the PATH. The fake logs every
// command line and what it read through a password file, and answers from
// a table of rules that each test writes: a shell pattern on its arguments,
// the text it prints, its exit code, and optionally a sequence of answers
// given one per call (NetworkManager's states as a dial moves on).
#include "rasapi/rasapi.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Entry points looked up with dlsym from the loaded library. Their types come from the
// declarations in rasapi.h, so a changed signature fails to compile here. library is kept for
// dlclose in TearDown.
struct rasapi {
    void* library = nullptr;
    decltype(&RasDialA) dial;
    decltype(&RasHangUpA) hang_up;
    decltype(&RasGetConnectStatusA) connect_status;
    decltype(&RasGetErrorStringA) error_string;
    decltype(&RasEnumEntriesA) enum_entries;
    decltype(&RasGetProjectionInfoA) projection;
    decltype(&RasEnumConnectionsA) enum_connections;
    decltype(&RasServiceRunning) service_running;
};

template <typename f>
void bind(void* library, const char* name, f& function)
{
    // The ASSERT leaves only bind on a missing symbol; SetUp goes on binding the rest, so every
    // missing name is reported.
    function = reinterpret_cast<f>(dlsym(library, name));
    ASSERT_NE(function, nullptr) << name;
}

// One answer of the fake nmcli.
struct rule {
    rule() = default;
    rule(std::string p, std::string o, int code = 0) : pattern(std::move(p)), output(std::move(o)), exit_code(code) {}

    // Matched against "$*", so a leading '*' in a pattern skips the options that come before the
    // part a test cares about.
    std::string pattern;  // shell pattern on its arguments, joined by spaces
    std::string output;
    int exit_code = 0;
    // Each call prints the next line and then the output. After the last line has been given once,
    // "released" is created and every later call repeats the last line.
    std::vector<std::string> sequence;  // one line per call, the last repeated; then "released" exists
    // Polls for "released" every 0.05 s and gives up after 400 polls, about 20 s, answering
    // anyway.
    bool wait_for_release = false;      // answers only once the sequence is through
    bool hang = false;                  // never answers; leaves its process group's id in "hung"
};

// What the notifier saw, from the library's thread.
struct dial_event {
    uint32_t state, error;
};

// The notifier is a plain function with no context argument, so what it records lives in globals,
// written by the library's thread and read by the test under events_lock.
std::mutex events_lock;
std::condition_variable events_changed;
std::vector<dial_event> events;
const rasapi* hang_up_api = nullptr;  // set: the notifier hangs up on an error, as the server does
// Written by ras.dial through its out-pointer in the failure test, so that the notifier can hang
// up the dial it is reporting on.
HRASCONN hang_up_handle = 0;

void record_event(uint32_t message, uint32_t state, uint32_t error)
{
    EXPECT_EQ(message, uint32_t{WM_RASDIALEVENT});
    // The hang-up runs before events_lock is taken, so the lock is not held while calling back
    // into the library from its own thread.
    if (error != 0 && hang_up_api)
        hang_up_api->hang_up(hang_up_handle);
    std::lock_guard<std::mutex> hold(events_lock);
    events.push_back({state, error});
    events_changed.notify_all();
}

bool is_final(const dial_event& e)
{
    // An error, Connected or Disconnected ends a dial; every other state is progress.
    return e.error != 0 || e.state == RASCS_Connected || e.state == RASCS_Disconnected;
}

// The events of a dial once it has ended (connected or failed).
std::vector<dial_event> events_until_end()
{
    std::unique_lock<std::mutex> hold(events_lock);
    // Waits up to 60 s for a final last event. On a timeout it still returns what was seen, after
    // the failure is recorded.
    bool ended = events_changed.wait_for(hold, std::chrono::seconds(60),
                                         [] { return !events.empty() && is_final(events.back()); });
    EXPECT_TRUE(ended) << "the dial never ended";
    return events;
}

size_t thread_count()
{
    size_t n = 0;
    // Each thread of the process is a directory under /proc/self/task; "." and ".." are skipped.
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* e = readdir(tasks))
        if (e->d_name[0] != '.')
            ++n;
    closedir(tasks);
    return n;
}

// Processes of a process group that still run (not those waiting to be reaped).
size_t live_processes_in_group(pid_t group)
{
    size_t n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // The command name in parentheses may itself hold spaces or ')', so the fields are read
        // after the last ')'. For "123 (sh) S 1 123 ...", the state is S, the parent 1 and the
        // group 123.
        size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        long parent = 0, process_group = 0;
        fields >> state >> parent >> process_group;
        // Zombies ("Z") have ended and only wait to be reaped, so they are not counted.
        if (process_group == group && state != "Z")
            ++n;
    }
    return n;
}

// A killed child of nmcli (a sleep of the fake) is not reaped by us: it
// leaves the list once the kernel has ended it, a moment after the kill.
size_t processes_left_in_group(pid_t group)
{
    size_t n = live_processes_in_group(group);
    // Polls up to 100 times at 50 ms, about 5 s in all, for the killed processes to leave /proc.
    for (int i = 0; i < 100 && n > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        n = live_processes_in_group(group);
    }
    return n;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // nmcli or the library reads it.
    std::ofstream(path, std::ios::binary) << text;
}

RASDIALPARAMSA dial_params(const std::string& entry, const std::string& user = "", const std::string& password = "")
{
    RASDIALPARAMSA p{};
    // dwSize is set to the record's own size; the service test shows a dial with another size
    // refused with RAS_ERROR_INVALID_SIZE.
    p.dwSize = sizeof p;
    // snprintf cuts each text to its field and always ends it with a zero.
    snprintf(p.szEntryName, sizeof p.szEntryName, "%s", entry.c_str());
    snprintf(p.szUserName, sizeof p.szUserName, "%s", user.c_str());
    snprintf(p.szPassword, sizeof p.szPassword, "%s", password.c_str());
    return p;
}

std::string error_text(const rasapi& ras, uint32_t error)
{
    // Room for the 511-character text of the "garbage" failure and its zero.
    char text[600];
    EXPECT_EQ(ras.error_string(error, text, sizeof text), 0u);
    return text;
}

// A pattern of a rule for the shell's case: '*' stays a wildcard, every other
// character is itself.
std::string shell_pattern(const std::string& pattern)
{
    std::string quoted;
    for (char c : pattern) {
        if (c != '*' && !isalnum(static_cast<unsigned char>(c)))
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

class rasapi_networkmanager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's, so each test gets its own directory for the script, its log
        // and its state files.
        char pattern[] = "/tmp/rasapi_nm_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory(dir / "bin");
        saved_path = getenv("PATH");
        // Only the fake: a real nmcli of the machine is never run.
        setenv("PATH", (dir / "bin").c_str(), 1);
        {
            std::lock_guard<std::mutex> hold(events_lock);
            events.clear();
        }
        // A sanitizer's runtime starts a thread of its own at the first
        // thread: that one is not the library's.
        std::thread([] {}).join();
        // The baseline is taken before the library is loaded, so any thread it starts shows up in
        // the count in TearDown.
        threads_before = thread_count();
        // RTLD_NOW resolves every symbol at load time, so a library that cannot link fails here
        // instead of at its first call.
        ras.library = dlopen(RASAPI_NETWORKMANAGER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(ras.library, nullptr) << dlerror();
        bind(ras.library, "RasDialA", ras.dial);
        bind(ras.library, "RasHangUpA", ras.hang_up);
        bind(ras.library, "RasGetConnectStatusA", ras.connect_status);
        bind(ras.library, "RasGetErrorStringA", ras.error_string);
        bind(ras.library, "RasEnumEntriesA", ras.enum_entries);
        bind(ras.library, "RasGetProjectionInfoA", ras.projection);
        bind(ras.library, "RasEnumConnectionsA", ras.enum_connections);
        bind(ras.library, "RasServiceRunning", ras.service_running);
    }

    void TearDown() override
    {
        // The server unloads the library once it has hung up: nothing of it
        // may still run then.
        if (ras.library) {
            // A dlopen with RTLD_NOLOAD returns a handle only if the library is still resident, so
            // nullptr proves dlclose really unloaded it.
            dlclose(ras.library);
            EXPECT_EQ(dlopen(RASAPI_NETWORKMANAGER_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
                << "the library stays loaded after dlclose";
        }
        EXPECT_EQ(thread_count(), threads_before) << "a thread of the library outlived it";
        hang_up_api = nullptr;
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }

    // Writes the fake nmcli answering by rules, first match wins; a command
    // no rule matches fails as nmcli fails on a bad argument.
    void fake_nmcli(const std::vector<rule>& rules)
    {
        // The script logs its arguments joined by '|', copies the file named after any
        // "passwd-file" argument into "secrets", and then answers from the first case pattern that
        // matches.
        std::string d = dir.string();
        // The script resets PATH because the test's PATH holds only the fake, and the script needs
        // the system's cat, sed and sleep.
        std::string s = "#!/bin/sh\n"
                        "PATH=/usr/bin:/bin\n"
                        "d='" + d + "'\n"
                        "sep=''\n"
                        "for a in \"$@\"; do printf '%s%s' \"$sep\" \"$a\"; sep='|'; done >> \"$d/log\"\n"
                        "echo >> \"$d/log\"\n"
                        "prev=''\n"
                        "for a in \"$@\"; do\n"
                        "  if [ \"$prev\" = passwd-file ]; then cat \"$a\" >> \"$d/secrets\"; fi\n"
                        "  prev=\"$a\"\n"
                        "done\n"
                        "case \"$*\" in\n";
        for (size_t i = 0; i < rules.size(); ++i) {
            const rule& r = rules[i];
            std::string n = std::to_string(i);
            // Each answer is printed from a file by cat, so the output reaches the library byte
            // for byte without any shell quoting.
            write_file(dir / ("answer" + n), r.output);
            s += shell_pattern(r.pattern) + ")\n";
            if (r.hang)
                s += "  echo $$ > \"$d/hung\"\n  while :; do sleep 1; done\n";
            if (r.wait_for_release)
                s += "  i=0\n"
                     "  while [ ! -e \"$d/released\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
            if (!r.sequence.empty()) {
                std::string lines;
                for (const std::string& line : r.sequence)
                    lines += line + "\n";
                write_file(dir / ("sequence" + n), lines);
                s += "  n=$(cat \"$d/count" + n + "\" 2>/dev/null || echo 0); n=$((n+1))\n"
                     "  echo $n > \"$d/count" + n + "\"\n"
                     "  if [ $n -ge " + std::to_string(r.sequence.size()) + " ]; then n=" +
                     std::to_string(r.sequence.size()) + "; touch \"$d/released\"; fi\n"
                     "  sed -n \"${n}p\" \"$d/sequence" + n + "\"\n";
            }
            s += "  cat \"$d/answer" + n + "\"\n  exit " + std::to_string(r.exit_code) + " ;;\n";
        }
        // Without a match, the fake fails the way nmcli fails on a bad argument, so an unexpected
        // command line shows up as an error.
        s += "*) echo \"Error: argument '$1' not understood.\" >&2; exit 2 ;;\nesac\n";
        fs::path script = dir / "bin" / "nmcli";
        write_file(script, s);
        // owner_all sets read, write and execute for the owner, so the library can run the script.
        fs::permissions(script, fs::perms::owner_all);
    }

    // The command lines nmcli was run with, arguments parted by '|'.
    std::vector<std::string> commands()
    {
        std::vector<std::string> lines;
        std::istringstream log(read_file(dir / "log"));
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

    bool ran(const std::string& command)
    {
        // A whole logged line must equal the command; a partial match is not enough.
        for (const std::string& c : commands())
            if (c == command)
                return true;
        return false;
    }

    fs::path dir;
    std::string saved_path;
    size_t threads_before = 0;
    rasapi ras;
};

// A profile as `connection show id NAME` describes it.
rule profile_rule(const std::string& name, const std::string& uuid, const std::string& type)
{
    // The leading '*' skips the options before the part being matched; the output is in nmcli's
    // terse field:value form.
    return {"*-f connection.id,connection.uuid,connection.type connection show id " + name,
            "connection.id:" + name + "\nconnection.uuid:" + uuid + "\nconnection.type:" + type + "\n"};
}

// Logged form of the profile look-up, with the arguments parted by '|'.
const std::string find_mobile = "-t|--escape|yes|-f|connection.id,connection.uuid,connection.type|connection|show|id|Mobile";
const std::string up_mobile = "--wait|90|connection|up|uuid|u-mobile";
const std::string activated = "Connection successfully activated (D-Bus active path: /org/freedesktop/NetworkManager/ActiveConnection/7)\n";

// ---- dial progress ----

struct progress_case {
    const char* type;
    std::vector<std::string> states;  // what NetworkManager says, call after call
    std::vector<uint32_t> expected;   // the notifier's states, ending with Connected
};

TEST_F(rasapi_networkmanager, dial_reports_network_managers_states_as_progress_then_connected)
{
    // Each case gives the states returned by successive polls and the notifier states expected,
    // ending with Connected. Seven gsm states yield five events, so not every state is reported.
    const progress_case cases[] = {
        // Every step of a device: prepare, config, need-auth, ip-config,
        // ip-check, secondaries, activated.
        {"gsm",
         {"GENERAL.STATE:40 (connecting (prepare))", "GENERAL.STATE:50 (connecting (configuring))",
          "GENERAL.STATE:60 (connecting (need authentication))", "GENERAL.STATE:70 (connecting (getting IP configuration))",
          "GENERAL.STATE:80 (connecting (checking IP connectivity))",
          "GENERAL.STATE:90 (connecting (starting secondary connections))", "GENERAL.STATE:100 (connected)"},
         {RASCS_PortOpened, RASCS_DeviceConnected, RASCS_Authenticated, RASCS_Projected, RASCS_Connected}},
        // A state that is no step says nothing; progress never goes back.
        {"pppoe",
         {"GENERAL.STATE:30 (disconnected)", "GENERAL.STATE:70 (connecting (getting IP configuration))",
          "GENERAL.STATE:50 (connecting (configuring))", "GENERAL.STATE:garbage", "GENERAL.STATE:100 (connected)"},
         {RASCS_Authenticated, RASCS_Projected, RASCS_Connected}},
        // A VPN has states of its own.
        {"vpn",
         {"VPN.VPN-STATE:1 - VPN connecting (prepare)", "VPN.VPN-STATE:2 - VPN connecting (need authentication)",
          "VPN.VPN-STATE:3 - VPN connecting", "VPN.VPN-STATE:4 - VPN connecting (getting IP configuration)",
          "VPN.VPN-STATE:5 - VPN connected"},
         {RASCS_PortOpened, RASCS_DeviceConnected, RASCS_Authenticated, RASCS_Projected, RASCS_Connected}},
    };
    for (const progress_case& c : cases) {
        SCOPED_TRACE(c.type);
        // The state rule is number 2 in the list below, so its counter is "count2". Removing it
        // and "released" restarts the sequence for each case.
        fs::remove(dir / "released");
        fs::remove(dir / "count2");
        fs::remove(dir / "log");
        {
            std::lock_guard<std::mutex> hold(events_lock);
            events.clear();
        }
        bool vpn = std::string(c.type) == "vpn";
        // The up command returns only after "released" exists, so all the states are polled while
        // the dial is still in progress.
        rule up{"--wait 90 connection up uuid u-mobile", activated};
        up.wait_for_release = true;
        // A VPN's state is read from the connection, and any other state from the ppp0 device
        // named in the active list.
        rule state{vpn ? "*-f VPN.VPN-STATE connection show uuid u-mobile" : "*-f GENERAL.STATE device show ppp0", ""};
        state.sequence = c.states;
        fake_nmcli({profile_rule("Mobile", "u-mobile", c.type),
                    {"*connection show --active", "Wired:u-eth:802-3-ethernet:eth0:activated\nMobile:u-mobile:" +
                                                      std::string(c.type) + ":ppp0:activating\n"},
                    state, up, {"connection down uuid u-mobile", "Connection 'Mobile' successfully deactivated\n"}});

        HRASCONN handle = 0;
        RASDIALPARAMSA params = dial_params("Mobile");
        // The dial returns 0 at once; its progress arrives through record_event on the library's
        // thread.
        ASSERT_EQ(ras.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &handle), 0u);
        EXPECT_NE(handle, 0u);
        std::vector<dial_event> seen = events_until_end();
        std::vector<uint32_t> states;
        for (const dial_event& e : seen) {
            EXPECT_EQ(e.error, 0u);
            states.push_back(e.state);
        }
        EXPECT_EQ(states, c.expected);

        std::vector<std::string> issued = commands();
        ASSERT_FALSE(issued.empty());
        EXPECT_EQ(issued.front(), find_mobile);
        EXPECT_TRUE(ran(up_mobile));
        EXPECT_TRUE(ran("-t|--escape|yes|-f|NAME,UUID,TYPE,DEVICE,STATE|connection|show|--active"));
        EXPECT_TRUE(ran(vpn ? "-t|--escape|yes|-f|VPN.VPN-STATE|connection|show|uuid|u-mobile"
                            : "-t|--escape|yes|-f|GENERAL.STATE|device|show|ppp0"));

        RASCONNSTATUSA status{};
        status.dwSize = sizeof status;
        ASSERT_EQ(ras.connect_status(handle, &status), 0u);
        EXPECT_EQ(status.rasconnstate, uint32_t{RASCS_ConnectDevice});  // the list still says activating
        EXPECT_STREQ(status.szDeviceType, c.type);
        EXPECT_STREQ(status.szDeviceName, "ppp0");

        // After a hang-up the handle is gone, so a status query on it fails.
        EXPECT_EQ(ras.hang_up(handle), 0u);
        EXPECT_TRUE(ran("connection|down|uuid|u-mobile"));
        EXPECT_EQ(ras.connect_status(handle, &status), uint32_t{RAS_ERROR_INVALID_HANDLE});
    }
}

// ---- the user name and the password ----

struct credentials_case {
    const char* type;
    const char* password_line;  // what nmcli must read from the password file; nullptr: no file
    const char* user_command;   // how the user name is set; nullptr: not at all
};

TEST_F(rasapi_networkmanager, the_password_reaches_nmcli_through_a_pipe_and_never_its_command_line)
{
    // A password with a space, a colon and a '|' would show up in, or break apart, a command line.
    // The log check below proves it never appears there.
    const std::string password = "Se cr:et|pw";
    // Each type has its own password key and user-name setting. A wireguard profile gets neither a
    // password file nor a modify command.
    const credentials_case cases[] = {
        {"gsm", "gsm.password:Se cr:et|pw\n", "connection|modify|--temporary|uuid|u-mobile|gsm.username|dialer"},
        {"cdma", "cdma.password:Se cr:et|pw\n", "connection|modify|--temporary|uuid|u-mobile|cdma.username|dialer"},
        {"pppoe", "pppoe.password:Se cr:et|pw\n", "connection|modify|--temporary|uuid|u-mobile|pppoe.username|dialer"},
        {"vpn", "vpn.secrets.password:Se cr:et|pw\n", "connection|modify|--temporary|uuid|u-mobile|vpn.user-name|dialer"},
        {"wireguard", nullptr, nullptr},
    };
    for (const credentials_case& c : cases) {
        SCOPED_TRACE(c.type);
        fs::remove(dir / "log");
        fs::remove(dir / "secrets");
        {
            std::lock_guard<std::mutex> hold(events_lock);
            events.clear();
        }
        // The trailing '*' on the up rule lets it match with or without the passwd-file arguments
        // after it.
        fake_nmcli({profile_rule("Mobile", "u-mobile", c.type),
                    {"connection modify --temporary uuid u-mobile *", ""},
                    {"--wait 90 connection up uuid u-mobile*", activated},
                    {"*connection show --active", ""},
                    {"connection down uuid u-mobile", "Connection 'Mobile' successfully deactivated\n"}});
        HRASCONN handle = 0;
        RASDIALPARAMSA params = dial_params("Mobile", "dialer", password);
        ASSERT_EQ(ras.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &handle), 0u);
        std::vector<dial_event> seen = events_until_end();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().state, uint32_t{RASCS_Connected});
        EXPECT_EQ(seen.back().error, 0u);

        std::string log = read_file(dir / "log");
        EXPECT_EQ(log.find("Se cr"), std::string::npos) << log;
        if (c.password_line) {
            EXPECT_EQ(read_file(dir / "secrets"), c.password_line);
            // The password reaches nmcli through /dev/fd/3, which the fake reads like any other
            // file and copies into "secrets".
            EXPECT_TRUE(ran(up_mobile + "|passwd-file|/dev/fd/3"));
        } else {
            EXPECT_FALSE(fs::exists(dir / "secrets"));
            EXPECT_TRUE(ran(up_mobile));
        }
        if (c.user_command) {
            EXPECT_TRUE(ran(c.user_command)) << log;
        } else {
            EXPECT_EQ(log.find("modify"), std::string::npos) << log;
        }
        EXPECT_EQ(ras.hang_up(handle), 0u);
    }
}

// ---- failures ----

struct failure_case {
    const char* what;
    std::vector<rule> rules;
    uint32_t error;
    std::string words;  // RasGetErrorStringA's text afterwards
    const char* password = "";
};

TEST_F(rasapi_networkmanager, a_failed_dial_reports_its_error_with_network_managers_words)
{
    const rule profile = profile_rule("Mobile", "u-mobile", "gsm");
    const rule none_active{"*connection show --active", ""};
    // Six thousand characters with an escape sequence and a tab between the x's and the y's. Only
    // the first 511 x's are expected back.
    const std::string junk = std::string(3000, 'x') + "\x1b[31m\t" + std::string(3000, 'y');
    // Each case pairs nmcli's output and exit code with the expected error. The expected words are
    // the output's first line, without the Hint line or the line break.
    const failure_case cases[] = {
        {"no such profile",
         {{"*connection show id Mobile", "Error: Mobile - no such connection profile.\n", 10}},
         RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY,
         "Error: Mobile - no such connection profile."},
        {"a profile that is no dial-up link",
         {profile_rule("Mobile", "u-mobile", "802-3-ethernet")},
         RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY,
         "The profile is of type 802-3-ethernet, which is no dial-up link."},
        {"secrets refused",
         {profile, none_active,
          {"--wait 90 connection up uuid u-mobile*",
           "Error: Connection activation failed: Secrets were required, but not provided.\n"
           "Hint: use 'journalctl -xe NM_CONNECTION=u-mobile + NM_DEVICE=ppp0' to get more details.\n",
           4}},
         RAS_ERROR_AUTHENTICATION_FAILURE,
         "Error: Connection activation failed: Secrets were required, but not provided."},
        {"no modem",
         {profile, none_active,
          {"--wait 90 connection up uuid u-mobile*",
           "Error: Connection activation failed: No suitable device found for this connection.\n", 4}},
         RAS_ERROR_PORT_NOT_AVAILABLE,
         "Error: Connection activation failed: No suitable device found for this connection."},
        {"nmcli gave up waiting",
         {profile, none_active, {"--wait 90 connection up uuid u-mobile*", "Error: Timeout expired (90 seconds)\n", 3}},
         RAS_ERROR_DIAL_FAILED,
         "Error: Timeout expired (90 seconds)"},
        {"NetworkManager stopped",
         {{"*connection show id Mobile", "Error: NetworkManager is not running.\n", 8}},
         RAS_ERROR_SERVICE_NOT_ACTIVE,
         "Error: NetworkManager is not running."},
        // Overlong, with control characters: cut, and made harmless.
        {"garbage", {profile, none_active, {"--wait 90 connection up uuid u-mobile*", junk, 1}},
         RAS_ERROR_DIAL_FAILED, std::string(511, 'x')},
        {"a password nmcli cannot be given", {profile}, RAS_ERROR_INVALID_PARAMETER,
         "The password holds a line break, which NetworkManager cannot be given.", "one\ntwo"},
    };
    // Each failure is run twice: once the test hangs up afterwards, and once the notifier hangs up
    // from inside the error callback on the library's thread.
    for (bool notifier_hangs_up : {false, true}) {
        for (const failure_case& c : cases) {
            SCOPED_TRACE(c.what);
            fs::remove(dir / "log");
            {
                std::lock_guard<std::mutex> hold(events_lock);
                events.clear();
            }
            std::vector<rule> rules = c.rules;
            // The link never came up, so taking it down fails; hang_up is still expected to return
            // 0.
            rules.push_back({"connection down uuid u-mobile", "Error: 'u-mobile' is not an active connection.\n", 10});
            fake_nmcli(rules);
            HRASCONN handle = 0;
            RASDIALPARAMSA params = dial_params("Mobile", "", c.password);
            hang_up_api = notifier_hangs_up ? &ras : nullptr;
            ASSERT_EQ(ras.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &hang_up_handle), 0u);
            handle = hang_up_handle;
            std::vector<dial_event> seen = events_until_end();
            // Exactly one event, the error, with no progress before it.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].error, c.error);
            // The text is kept per error code, so it is the words of the dial that last failed
            // with that code.
            EXPECT_EQ(error_text(ras, c.error), c.words);
            if (notifier_hangs_up) {
                RASCONNSTATUSA status{};
                status.dwSize = sizeof status;
                EXPECT_EQ(ras.connect_status(handle, &status), uint32_t{RAS_ERROR_INVALID_HANDLE});
            } else {
                EXPECT_EQ(ras.hang_up(handle), 0u);
            }
            hang_up_api = nullptr;
        }
    }
    // A text cut to the caller's buffer, with its zero.
    char small[8];
    memset(small, '#', sizeof small);
    // The "garbage" case last set DIAL_FAILED's text to 511 x's. A 5-byte buffer gets 4 of them
    // and a zero, and small[5] keeps its '#'.
    ASSERT_EQ(ras.error_string(RAS_ERROR_DIAL_FAILED, small, 5), 0u);
    EXPECT_STREQ(small, "xxxx");
    EXPECT_EQ(small[5], '#');
    // An error code the library does not know is refused rather than given an empty text.
    EXPECT_EQ(ras.error_string(123456, small, sizeof small), uint32_t{RAS_ERROR_INVALID_PARAMETER});
}

// ---- hang-up ----

TEST_F(rasapi_networkmanager, a_hang_up_during_a_dial_ends_it_takes_the_link_down_and_reports_nothing_more)
{
    // The up command never returns, so the dial stays in progress until it is hung up.
    rule up{"--wait 90 connection up uuid u-mobile*", ""};
    up.hang = true;
    fake_nmcli({profile_rule("Mobile", "u-mobile", "gsm"),
                {"*connection show --active", "Mobile:u-mobile:gsm:ppp0:activating\n"},
                {"*device show ppp0", "GENERAL.STATE:40 (connecting (prepare))\n"},
                up,
                {"connection down uuid u-mobile", "Connection 'Mobile' successfully deactivated\n"}});
    HRASCONN handle = 0;
    RASDIALPARAMSA params = dial_params("Mobile", "", "pw");
    ASSERT_EQ(ras.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &handle), 0u);
    {
        std::unique_lock<std::mutex> hold(events_lock);
        // The first poll of ppp0 says state 40, reported as PortOpened; the dial is then known to
        // be running.
        ASSERT_TRUE(events_changed.wait_for(hold, std::chrono::seconds(30), [] { return !events.empty(); }));
        EXPECT_EQ(events[0].state, uint32_t{RASCS_PortOpened});
    }
    // Waits up to 10 s for the hanging nmcli to write its id.
    for (int i = 0; i < 200 && read_file(dir / "hung").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t hung = std::stoi(read_file(dir / "hung"));

    // Hanging up mid-dial must take the link down and end the hanging nmcli, and no final event
    // may follow.
    EXPECT_EQ(ras.hang_up(handle), 0u);
    EXPECT_TRUE(ran("connection|down|uuid|u-mobile"));
    // nmcli and what it started are gone.
    EXPECT_EQ(processes_left_in_group(hung), 0u);
    {
        std::lock_guard<std::mutex> hold(events_lock);
        for (const dial_event& e : events)
            EXPECT_FALSE(is_final(e));
    }
    // The first hang-up released the handle, so a second one is refused.
    EXPECT_EQ(ras.hang_up(handle), uint32_t{RAS_ERROR_INVALID_HANDLE});
    // The one thread it had is gone before the library is.
    EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(rasapi_networkmanager, unloading_the_library_during_a_dial_ends_the_dial_and_its_thread)
{
    rule up{"--wait 90 connection up uuid u-mobile*", ""};
    up.hang = true;
    fake_nmcli({profile_rule("Mobile", "u-mobile", "gsm"), {"*connection show --active", ""}, up});
    HRASCONN handle = 0;
    RASDIALPARAMSA params = dial_params("Mobile");
    ASSERT_EQ(ras.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &handle), 0u);
    for (int i = 0; i < 200 && read_file(dir / "hung").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t hung = std::stoi(read_file(dir / "hung"));

    // The library is unloaded with its dial still running. ras.library is cleared so TearDown does
    // not close it a second time.
    dlclose(ras.library);
    ras.library = nullptr;
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(processes_left_in_group(hung), 0u);
    std::lock_guard<std::mutex> hold(events_lock);
    // The active list is empty and no state rule exists, so no event is expected at all, not even
    // after the unload.
    EXPECT_TRUE(events.empty());
}

// ---- active links ----

TEST_F(rasapi_networkmanager, active_links_keep_their_handles_and_show_their_device_status_and_address)
{
    // "Wired" is no dial-up link and is left out. The escaped colon in "Mobile\: Telco" is read
    // back as a plain ':'.
    const std::string active_three = "Office VPN:u-vpn:vpn:wlan0:activated\n"
                                     "Wired:u-eth:802-3-ethernet:eth0:activated\n"
                                     "Mobile\\: Telco:u-gsm:gsm:cdc-wdm0:activated\n";
    std::vector<rule> rules{{"*connection show --active", active_three},
                            {"*-f IP4.ADDRESS connection show uuid u-gsm", "IP4.ADDRESS[1]:10.64.0.2/32\nIP4.GATEWAY:\n"},
                            {"*-f IP4.ADDRESS connection show uuid u-vpn", ""},
                            {"connection down uuid u-vpn", "Connection 'Office VPN' successfully deactivated\n"}};
    fake_nmcli(rules);

    // Only the first record's dwSize is set; that one is the size the library checks.
    RASCONNA links[5];
    links[0].dwSize = sizeof(RASCONNA);
    uint32_t size = sizeof links, count = 0;
    ASSERT_EQ(ras.enum_connections(links, &size, &count), 0u);
    EXPECT_TRUE(ran("-t|--escape|yes|-f|NAME,UUID,TYPE,DEVICE,STATE|connection|show|--active"));
    ASSERT_EQ(count, 2u);
    // On success, size is set to the bytes filled: two records here, out of five.
    EXPECT_EQ(size, 2 * sizeof(RASCONNA));
    EXPECT_STREQ(links[0].szEntryName, "Office VPN");
    EXPECT_STREQ(links[0].szDeviceType, "vpn");
    EXPECT_STREQ(links[0].szDeviceName, "wlan0");
    EXPECT_STREQ(links[1].szEntryName, "Mobile: Telco");
    EXPECT_STREQ(links[1].szDeviceType, "gsm");
    EXPECT_STREQ(links[1].szDeviceName, "cdc-wdm0");
    HRASCONN vpn = links[0].hrasconn, gsm = links[1].hrasconn;
    EXPECT_NE(vpn, 0u);
    EXPECT_NE(gsm, 0u);
    EXPECT_NE(vpn, gsm);

    // A second listing of the same links gives back the same handles.
    ASSERT_EQ(ras.enum_connections(links, &size, &count), 0u);
    EXPECT_EQ(links[0].hrasconn, vpn);
    EXPECT_EQ(links[1].hrasconn, gsm);

    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    ASSERT_EQ(ras.connect_status(gsm, &status), 0u);
    EXPECT_EQ(status.rasconnstate, uint32_t{RASCS_Connected});
    EXPECT_STREQ(status.szDeviceType, "gsm");
    EXPECT_STREQ(status.szDeviceName, "cdc-wdm0");

    RASPPPIPA ip{};
    ip.dwSize = sizeof ip;
    uint32_t ip_size = sizeof ip;
    // The address comes from IP4.ADDRESS[1] with its prefix length cut off. The VPN has no
    // address, so its projection is not complete.
    ASSERT_EQ(ras.projection(gsm, RASP_PppIp, &ip, &ip_size), 0u);
    EXPECT_STREQ(ip.szIpAddress, "10.64.0.2");
    EXPECT_TRUE(ran("-t|--escape|yes|-f|IP4.ADDRESS|connection|show|uuid|u-gsm"));
    EXPECT_EQ(ras.projection(vpn, RASP_PppIp, &ip, &ip_size), uint32_t{RAS_ERROR_PROJECTION_NOT_COMPLETE});

    // The mobile link goes down elsewhere.
    rules[0].output = "Office VPN:u-vpn:vpn:wlan0:activated\n";
    fake_nmcli(rules);
    EXPECT_EQ(ras.connect_status(gsm, &status), uint32_t{RAS_ERROR_INVALID_HANDLE});
    ASSERT_EQ(ras.enum_connections(links, &size, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(links[0].hrasconn, vpn);
    EXPECT_EQ(ras.connect_status(gsm, &status), uint32_t{RAS_ERROR_INVALID_HANDLE});

    EXPECT_EQ(ras.hang_up(vpn), 0u);
    EXPECT_TRUE(ran("connection|down|uuid|u-vpn"));
}

// ---- enumerations: sizes and hostile text ----

TEST_F(rasapi_networkmanager, entries_are_the_dial_up_profiles_with_the_size_contract)
{
    // Six profiles, of which four are of dial-up types; ethernet and wireless ones are dropped.
    // "DSL\: home\\1" comes back unescaped as "DSL: home\1".
    fake_nmcli({{"*-f NAME,UUID,TYPE connection show",
                 "Wired:u1:802-3-ethernet\n"
                 "Mobile:u2:gsm\n"
                 "DSL\\: home\\\\1:u3:pppoe\n"
                 "Office:u4:vpn\n"
                 "Home Wi-Fi:u5:802-11-wireless\n"
                 "Tunnel:u6:wireguard\n"}});
    uint32_t size = 0, count = 0;
    // With no buffer, the call reports the bytes and count it needs.
    ASSERT_EQ(ras.enum_entries(nullptr, nullptr, nullptr, &size, &count), uint32_t{RAS_ERROR_BUFFER_TOO_SMALL});
    EXPECT_TRUE(ran("-t|--escape|yes|-f|NAME,UUID,TYPE|connection|show"));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(size, 4 * sizeof(RASENTRYNAMEA));

    std::vector<RASENTRYNAMEA> entries(4);
    entries[0].dwSize = sizeof(RASENTRYNAMEA);
    // Room for three records when four are needed: refused, with size raised to the full need.
    size = 3 * sizeof(RASENTRYNAMEA);
    EXPECT_EQ(ras.enum_entries(nullptr, nullptr, entries.data(), &size, &count), uint32_t{RAS_ERROR_BUFFER_TOO_SMALL});
    EXPECT_EQ(size, 4 * sizeof(RASENTRYNAMEA));

    entries[0].dwSize = 412;
    EXPECT_EQ(ras.enum_entries(nullptr, nullptr, entries.data(), &size, &count), uint32_t{RAS_ERROR_INVALID_SIZE});
    entries[0].dwSize = sizeof(RASENTRYNAMEA);
    // A phonebook argument other than nullptr is refused.
    EXPECT_EQ(ras.enum_entries("x", nullptr, entries.data(), &size, &count), uint32_t{RAS_ERROR_INVALID_PARAMETER});

    ASSERT_EQ(ras.enum_entries(nullptr, nullptr, entries.data(), &size, &count), 0u);
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(entries[0].szEntryName, "Mobile");
    EXPECT_STREQ(entries[1].szEntryName, "DSL: home\\1");
    EXPECT_STREQ(entries[2].szEntryName, "Office");
    EXPECT_STREQ(entries[3].szEntryName, "Tunnel");

    RASCONNA one;
    one.dwSize = sizeof one;
    size = sizeof one;
    fake_nmcli({{"*connection show --active", "A:u1:gsm:d1:activated\nB:u2:pppoe:d2:activated\n"}});
    EXPECT_EQ(ras.enum_connections(&one, &size, &count), uint32_t{RAS_ERROR_BUFFER_TOO_SMALL});
    EXPECT_EQ(size, 2 * sizeof(RASCONNA));
    EXPECT_EQ(count, 2u);
}

TEST_F(rasapi_networkmanager, hostile_answers_stay_within_the_records)
{
    const std::string name_256(256, 'n'), name_257(257, 'm');
    const std::string device_500(500, 'd');
    // Names of 256 and 257 characters, lines with missing or empty fields, stray escapes, and a
    // trailing backslash. Only the 256-character name should come back.
    fake_nmcli({{"*-f NAME,UUID,TYPE connection show",
                 name_257 + ":u1:gsm\n" + name_256 + ":u2:gsm\n" + "Short:u3\n" + "::\n" + "Odd\\:\\\\\\:u4:gsm\\\n" +
                     "Trail:u5:pppoe\\\n"},
                {"*connection show --active",
                 name_257 + ":u1:gsm:d:activated\n" + "Long device:u7:gsm:" + device_500 + ":activated\n" +
                     "x:y\n"},
                {"*IP4.ADDRESS connection show uuid u7", "IP4.ADDRESS[1]:10.0.0.1.2.3.4.5/8\n"}});

    // Guard bytes after the records, filled with 0xab, show any write past the size that was
    // given.
    struct guarded_entries {
        RASENTRYNAMEA entries[2];
        unsigned char guard[64];
    } e;
    memset(&e, 0xab, sizeof e);
    e.entries[0].dwSize = sizeof(RASENTRYNAMEA);
    // The size covers exactly the two records, not the guard after them.
    uint32_t size = sizeof e.entries, count = 0;
    ASSERT_EQ(ras.enum_entries(nullptr, nullptr, e.entries, &size, &count), 0u);
    // The overlong name cannot be dialled by its name: not listed. The
    // malformed lines are skipped; "Trail" keeps its type "pppoe\".
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(e.entries[0].szEntryName), name_256);
    for (unsigned char g : e.guard)
        ASSERT_EQ(g, 0xab);

    struct guarded_links {
        RASCONNA links[1];
        unsigned char guard[64];
    } l;
    memset(&l, 0xab, sizeof l);
    l.links[0].dwSize = sizeof(RASCONNA);
    size = sizeof l.links;
    // Of the three active lines, the 257-character name is dropped and "x:y" is malformed, so one
    // record fills the single slot.
    ASSERT_EQ(ras.enum_connections(l.links, &size, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(l.links[0].szEntryName, "Long device");
    // The 500-character device name is cut to RAS_MaxDeviceName characters and still ends inside
    // the record.
    EXPECT_EQ(std::string(l.links[0].szDeviceName), std::string(RAS_MaxDeviceName, 'd'));
    for (unsigned char g : l.guard)
        ASSERT_EQ(g, 0xab);

    RASPPPIPA ip;
    memset(&ip, 0xab, sizeof ip);
    ip.dwSize = sizeof ip;
    uint32_t ip_size = sizeof ip;
    // "10.0.0.1.2.3.4.5" is no IPv4 address, so no projection is given.
    EXPECT_EQ(ras.projection(l.links[0].hrasconn, RASP_PppIp, &ip, &ip_size),
              uint32_t{RAS_ERROR_PROJECTION_NOT_COMPLETE});
    // With 8 bytes the size is refused first, and ip_size is set to the size needed.
    ip_size = 8;
    EXPECT_EQ(ras.projection(l.links[0].hrasconn, RASP_PppIp, &ip, &ip_size), uint32_t{RAS_ERROR_BUFFER_TOO_SMALL});
    EXPECT_EQ(ip_size, sizeof ip);
}

// ---- NetworkManager absent ----

struct service_case {
    const char* what;
    bool installed;
    rule answer;
    int running;
};

TEST_F(rasapi_networkmanager, the_library_counts_as_absent_unless_network_manager_runs)
{
    // The RUNNING query never answers, so the library has to give up waiting and count
    // NetworkManager as absent.
    rule hanging{"-t -f RUNNING general", ""};
    hanging.hang = true;
    // Only the word "running" counts; an error, another word, no answer or no nmcli at all each
    // give 0.
    const service_case cases[] = {
        {"running", true, {"-t -f RUNNING general", "running\n"}, 1},
        {"not running", true, {"-t -f RUNNING general", "Error: NetworkManager is not running.\n", 8}, 0},
        {"a word that is not running", true, {"-t -f RUNNING general", "running-not\n"}, 0},
        {"nmcli never answers", true, hanging, 0},
        {"no nmcli", false, {}, 0},
    };
    for (const service_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "log");
        // PATH holds only the fake's directory, so removing the script leaves no nmcli to run at
        // all.
        fs::remove(dir / "bin" / "nmcli");
        if (c.installed)
            fake_nmcli({c.answer});
        EXPECT_EQ(ras.service_running(), c.running);
        if (c.installed) {
            EXPECT_TRUE(ran("-t|-f|RUNNING|general"));
        }
    }
    // Without nmcli every call fails with a reason, none hangs or crashes.
    uint32_t size = 0, count = 0;
    EXPECT_EQ(ras.enum_entries(nullptr, nullptr, nullptr, &size, &count), uint32_t{RAS_ERROR_SERVICE_NOT_ACTIVE});
    EXPECT_NE(error_text(ras, RAS_ERROR_SERVICE_NOT_ACTIVE).find("nmcli"), std::string::npos);
    HRASCONN handle = 0;
    RASDIALPARAMSA params = dial_params("Mobile");
    // The dial is still accepted. The failure arrives as its only event,
    // RAS_ERROR_SERVICE_NOT_ACTIVE.
    ASSERT_EQ(ras.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &handle), 0u);
    std::vector<dial_event> seen = events_until_end();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].error, uint32_t{RAS_ERROR_SERVICE_NOT_ACTIVE});
    EXPECT_EQ(ras.hang_up(handle), 0u);

    // A wrong dwSize, and a phonebook other than nullptr, are refused at once by the dial call
    // itself.
    params.dwSize = 1024;
    EXPECT_EQ(ras.dial(nullptr, nullptr, &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &handle),
              uint32_t{RAS_ERROR_INVALID_SIZE});
    params.dwSize = sizeof params;
    EXPECT_EQ(ras.dial(nullptr, "phonebook", &params, RAS_NOTIFIER_RASDIALFUNC, record_event, &handle),
              uint32_t{RAS_ERROR_INVALID_PARAMETER});
}

}  // namespace
