/*
 * Registers Brimlode as a systemd service by running systemctl, getent and useradd, and by writing
 * files under the system root. delete_old_service reads the unit's LoadState and ActiveState,
 * stops a running unit without blocking, and polls until it has stopped or stalls. It then
 * disables the unit, removes its file and reloads systemd. create_service fills the embedded unit
 * template with the program directory, makes the service user, hands it the cache directory and
 * read access to the settings, installs the polkit rule where polkit exists, and reloads systemd
 * last. open_service_manager only checks for root and that systemctl answers.
 */
#include "setup/service_registration.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "setup/commands.h"
#include "setup/directories.h"
#include "embedded/dialup_rule.h"
#include "embedded/unit.h"

namespace {

constexpr const char* service_name = "Brimlode.service";
constexpr const char* service_user = "brimlode";
// Together with the two limits below: at 250 ms a poll, 20 polls without progress end the wait
// after about 5 seconds of a state that does not move.
constexpr auto poll_interval = std::chrono::milliseconds(250);
// A stop that makes no progress for this long is not waited for any more.
constexpr int polls_without_progress = 20;
// systemd kills a service that does not stop within its own time-out.
constexpr auto longest_stop = std::chrono::seconds(100);

std::string unit_path(const setup_system& system)
{
    return system.root + "/etc/systemd/system/" + service_name;
}

// The failure of a tool as one code: the errno when it could not run, else
// its exit status.
int failure_code(const command_result& result)
{
    if (result.error != 0)
        return result.error;
    // A status of zero or below that came with no errno is reported as ETIMEDOUT.
    return result.status > 0 ? result.status : ETIMEDOUT;
}

struct unit_state {
    std::string load;
    std::string active;
};

bool query_service(unit_state& state, int& error)
{
    command_result result = run_command(
        {"systemctl", "show", service_name, "--property=LoadState", "--property=ActiveState"}, 30000);
    if (result.status != 0) {
        error = failure_code(result);
        return false;
    }
    // Cleared first, so a property missing from the output stays empty; with an empty ActiveState,
    // is_stopped is false.
    state = {};
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        if (end == std::string::npos)
            end = result.output.size();
        std::string line = result.output.substr(start, end - start);
        // rfind at position 0 is a prefix test; 10 and 12 are the lengths of "LoadState=" and
        // "ActiveState=", so the line "ActiveState=failed" yields "failed".
        if (line.rfind("LoadState=", 0) == 0)
            state.load = line.substr(10);
        else if (line.rfind("ActiveState=", 0) == 0)
            state.active = line.substr(12);
        start = end + 1;
    }
    return true;
}

bool is_stopped(const unit_state& state)
{
    // Only these two ActiveState values count as stopped; "deactivating", "active" or an empty
    // state do not.
    return state.active == "inactive" || state.active == "failed";
}

// Polls while the service stops. The state moving on (to "deactivating")
// stands for progress; one that stays where it was ends the wait.
void wait_while_stopping(unit_state state)
{
    // Each round sleeps 250 ms and queries again. A state that stays the same and is not
    // "deactivating" counts one poll, so "active" unchanged for 20 polls ends the wait after about
    // 5 s. Any change, or "deactivating", resets the count, so a slow stop is waited for up to 100
    // s. A failing query ends the wait at once.
    auto give_up = std::chrono::steady_clock::now() + longest_stop;
    int unchanged = 0;
    while (!is_stopped(state) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(poll_interval);
        unit_state now;
        int ignored = 0;
        if (!query_service(now, ignored))
            return;
        if (now.active == state.active && now.active != "deactivating") {
            if (++unchanged >= polls_without_progress)
                return;
        } else {
            unchanged = 0;
        }
        state = now;
    }
}

bool parse_id(std::string_view text, unsigned& id)
{
    // Decimal only, and the whole text must be used: "998" gives 998, while "998x", "" or a value
    // too large for unsigned fail.
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), id);
    return problem == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The user's and its group's numbers from getent's line
// "name:password:uid:gid:...".
bool look_up_user(unsigned& uid, unsigned& gid, bool& missing, int& error)
{
    command_result result = run_command({"getent", "passwd", service_user}, 30000);
    // Taken before the status check: getent exits with 2 when the key is not in the database,
    // which make_service_user reads as a user still to be created.
    missing = result.status == 2;
    if (result.status != 0) {
        error = failure_code(result);
        return false;
    }
    std::vector<std::string_view> fields;
    std::string_view line(result.output);
    // Only the first line counts. Splitting "brimlode:x:998:998::/nonexistent:..." on colons gives
    // fields[2] = "998" and fields[3] = "998", and fields[0] must match the user's name exactly.
    line = line.substr(0, line.find('\n'));
    for (size_t start = 0;;) {
        size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    if (fields.size() < 4 || fields[0] != service_user || !parse_id(fields[2], uid) || !parse_id(fields[3], gid)) {
        error = EINVAL;
        return false;
    }
    return true;
}

bool make_service_user(unsigned& uid, unsigned& gid, int& error)
{
    bool missing = false;
    if (look_up_user(uid, gid, missing, error))
        return true;
    // Only a user reported as absent is created; any other lookup failure keeps its error.
    if (!missing)
        return false;
    command_result made = run_command({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                       "/nonexistent", "--shell", "/usr/sbin/nologin", service_user},
                                      60000);
    // 9: made meanwhile by someone else, which is as good.
    if (made.status != 0 && made.status != 9) {
        error = failure_code(made);
        return false;
    }
    // Looked up again because useradd does not report the numbers it chose.
    return look_up_user(uid, gid, missing, error);
}

// The settings file, when there is one, stays root's and becomes readable by
// the service's group only: it can hold the dial-up password.
bool share_settings(const std::string& target, unsigned gid, int& error)
{
    std::string path = target + "Brimlode.cfg";
    // O_NOFOLLOW refuses a symbolic link at the path, and O_NONBLOCK keeps a FIFO from blocking
    // the open. The later checks and changes all go through this descriptor, so they apply to the
    // one file that was opened. A missing file is no failure.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = errno;
        return false;
    }
    struct stat status {};
    bool shared = false;
    // Anything but a regular file fails with EINVAL; otherwise error keeps the errno of the first
    // call that failed.
    if (fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else if (fchown(fd, 0, gid) != 0 || fchmod(fd, 0640) != 0)
        error = errno;
    else
        shared = true;
    close(fd);
    return shared;
}

bool install_dialup_rule(const setup_system& system, int& error)
{
    std::string polkit = system.root + "/etc/polkit-1";
    // Without polkit nothing asks who may dial.
    if (!is_directory(polkit))
        return true;
    std::string rules = polkit + "/rules.d";
    // The whole embedded array is written, since sizeof counts each of its bytes.
    return make_directory(rules, 0755, error) &&
           write_whole_file(rules + "/50-brimlode-dialup.rules", embedded__50_brimlode_dialup,
                            sizeof embedded__50_brimlode_dialup, 0644, error);
}

bool reload_units(int& error)
{
    command_result reloaded = run_command({"systemctl", "daemon-reload"});
    if (reloaded.status == 0)
        return true;
    error = failure_code(reloaded);
    return false;
}

bool needs_quotes(const std::string& word)
{
    return word.find_first_of(" \t\"'\\") != std::string::npos;
}

// One word of a unit line: "%" doubled against specifiers, quoted when it
// holds blanks, quotes or backslashes.
std::string unit_word(const std::string& word)
{
    // /opt/my apps/brimlode comes out wrapped in double quotes, with a backslash put before any
    // double quote or backslash inside; /a%b/ becomes /a%%b/ without quotes.
    std::string escaped;
    for (char c : word) {
        if (c == '%')
            escaped += "%%";
        else if (needs_quotes(word) && (c == '"' || c == '\\'))
            escaped += {'\\', c};
        else
            escaped += c;
    }
    return needs_quotes(word) ? "\"" + escaped + "\"" : escaped;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string unit_text_for(const std::string& program_directory)
{
    if (has_control_character(program_directory))
        return {};
    std::string text(reinterpret_cast<const char*>(embedded_Brimlode), sizeof embedded_Brimlode);
    // Order matters: the two whole words are replaced first, each quoted as one word. The bare
    // placeholder goes last, so that it does not consume the placeholders of the longer patterns.
    replace_all(text, "@PROGRAM_DIR@brimlode", unit_word(program_directory + "brimlode"));
    replace_all(text, "-@PROGRAM_DIR@Cache", unit_word("-" + program_directory + "Cache"));
    replace_all(text, "@PROGRAM_DIR@", program_directory);
    return text;
}

bool service_manager_runs(const setup_system& system)
{
    // /run/systemd/system exists only when systemd is the running init, looked up under the given
    // root.
    return is_directory(system.root + "/run/systemd/system");
}

manager_access open_service_manager(const setup_system& system, int& error)
{
    // Without root this returns access_denied with EACCES and runs nothing; otherwise a read-only
    // systemctl query tells whether the manager answers.
    if (!system.is_root) {
        error = EACCES;
        return manager_access::access_denied;
    }
    command_result result = run_command({"systemctl", "show", "--property=Version"}, 30000);
    if (result.status != 0) {
        error = failure_code(result);
        return manager_access::no_connection;
    }
    return manager_access::opened;
}

bool delete_old_service(const setup_system& system, int& error)
{
    unit_state state;
    if (!query_service(state, error))
        return false;
    // A unit systemd does not know needs no stop or disable; its file is still removed in case one
    // lies there.
    if (state.load != "not-found") {
        if (!is_stopped(state)) {
            // --no-block returns at once; wait_while_stopping then polls, starting from the state
            // seen before the stop.
            command_result stop = run_command({"systemctl", "stop", "--no-block", service_name}, 30000);
            if (stop.status != 0) {
                error = failure_code(stop);
                return false;
            }
            wait_while_stopping(state);
        }
        // Removes the links an administrator made to start it at boot; a
        // unit without any has nothing to disable, which is no failure.
        run_command({"systemctl", "disable", service_name}, 30000);
    }
    if (unlink(unit_path(system).c_str()) != 0 && errno != ENOENT) {
        error = errno;
        return false;
    }
    // Reloads only when systemd had loaded the unit, so that it forgets the removed file.
    return state.load == "not-found" || reload_units(error);
}

bool create_service(const setup_system& system, const std::string& target, int& error)
{
    std::string program_directory = absolute_directory(target);
    std::string unit = unit_text_for(program_directory);
    // Empty text means a control character in the directory, reported as EINVAL.
    if (unit.empty()) {
        error = EINVAL;
        return false;
    }
    std::string units = system.root + "/etc/systemd/system";
    unsigned uid = 0;
    unsigned gid = 0;
    // The unit file is written before the user exists; systemd learns of it only through the
    // reload at the very end, after user, cache, settings and rule are in place. A failing step
    // stops the rest and leaves the earlier steps done.
    if (!make_directory(units, 0755, error) || !write_whole_file(unit_path(system), unit.data(), unit.size(), 0644, error) ||
        !make_service_user(uid, gid, error))
        return false;
    std::string cache = cache_directory_of(target);
    // Cache/ is made with mode 0750 and handed, with everything in it, to the service user and its
    // group.
    if (!make_directory(cache, 0750, error) || !give_directory_tree(cache, uid, gid, 0750, error))
        return false;
    return share_settings(target, gid, error) && install_dialup_rule(system, error) && reload_units(error);
}
