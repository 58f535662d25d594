/*
 * Starts nmcli through posix_spawnp with its standard output and error on one pipe and an optional
 * secret on descriptor 3, then reads that pipe and checks the child together until it ends, a
 * deadline passes or a stop flag is set. nmcli_start fills an nmcli_process, nmcli_wait adds to
 * its output string in polls of at most 50 ms and reaps the child without blocking, and nmcli_end
 * closes the pipe, kills the whole process group and reaps. nmcli_run drives these three in that
 * order and calls nmcli_end last even after a normal exit, so anything the child left running is
 * killed too.
 */
#include "rasapi/networkmanager/nmcli_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The process's own environment, which child_environment copies with the locale variables
// replaced.
extern char** environ;

namespace {

// Descriptors below this never hold ours, so that placing the child's
// standard streams and its secret at 0 to 3 cannot overwrite one of them.
constexpr int first_own_fd = 10;
// The child's descriptor that carries the secret, so nmcli reads it as /dev/fd/3.
constexpr int secret_fd = 3;

long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Monotonic, so a change of the wall clock cannot move a deadline; 2 s and 500000000 ns give
    // 2500 ms.
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int move_up(int fd)
{
    if (fd < 0)
        return -1;
    // Gives the lowest free descriptor at or above 10, close-on-exec; the original is closed even
    // when this fails, and the result is then -1.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, first_own_fd);
    close(fd);
    return moved;
}

bool make_pipe(int ends[2])
{
    int raw[2];
    // Made close-on-exec at once, so a spawn on another thread at the same moment cannot inherit
    // either end.
    if (pipe2(raw, O_CLOEXEC) != 0)
        return false;
    ends[0] = move_up(raw[0]);
    ends[1] = move_up(raw[1]);
    // When either move failed, the end that did move is closed so nothing leaks.
    if (ends[0] >= 0 && ends[1] >= 0)
        return true;
    if (ends[0] >= 0)
        close(ends[0]);
    if (ends[1] >= 0)
        close(ends[1]);
    return false;
}

// The caller's environment with the C locale, so that nmcli's answers are
// the English words that are parsed and shown.
std::vector<std::string> child_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        // Drops every LC_ variable, LANG and LANGUAGE, so none of them can override the LC_ALL=C
        // appended below.
        if (strncmp(*e, "LC_", 3) == 0 || strncmp(*e, "LANG=", 5) == 0 || strncmp(*e, "LANGUAGE=", 9) == 0)
            continue;
        env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    // Pointers into texts, valid only while texts lives unchanged; the closing nullptr is what
    // exec needs to find the list's end.
    std::vector<char*> list;
    for (std::string& t : texts)
        list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    // Set to -1, so a second call on the same descriptor does nothing.
    fd = -1;
}

}  // namespace

bool nmcli_start(nmcli_process& process, const std::vector<std::string>& args, const std::string& secret)
{
    int output[2];
    // Our end is output[0]; output[1] becomes both the child's standard output and its standard
    // error.
    if (!make_pipe(output))
        return false;
    int secret_pipe[2] = {-1, -1};
    // Only a secret that is not empty gives the child a descriptor 3.
    if (!secret.empty()) {
        if (!make_pipe(secret_pipe)) {
            close(output[0]);
            close(output[1]);
            return false;
        }
        // A password is far below a pipe's capacity: this never blocks.
        const char* p = secret.data();
        // Loops over short writes and retries EINTR; any other error stops writing.
        size_t left = secret.size();
        while (left > 0) {
            ssize_t n = write(secret_pipe[1], p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        // Closed before the spawn, so nmcli reads end-of-file right after the secret instead of
        // waiting for more.
        close_fd(secret_pipe[1]);
    }

    std::vector<std::string> argv_text{"nmcli"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argv_text);
    std::vector<std::string> env_text = child_environment();
    std::vector<char*> env = pointers(env_text);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard input from /dev/null, so nmcli can never wait on input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    // Our descriptors sit at 10 and up, so placing the secret at 3 overwrites none of them;
    // everything above the last placed descriptor is then closed.
    if (secret_pipe[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, secret_pipe[0], secret_fd);
    // The server's sockets are not all close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, secret_pipe[0] >= 0 ? secret_fd + 1 : 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Handlers and blocked signals of the host must not carry into nmcli: these go back to their
    // defaults and the mask is emptied.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child the leader of a new group whose id is its pid, which nmcli_end
    // signals as a whole.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int failed = posix_spawnp(&pid, "nmcli", &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the write end must be gone, or the read end would never see
    // end-of-file.
    close_fd(output[1]);
    close_fd(secret_pipe[0]);
    if (failed != 0) {
        close(output[0]);
        return false;
    }
    process.pid = pid;
    // Equal to pid because of the new process group set above.
    process.group = pid;
    process.output_fd = output[0];
    process.output.clear();
    return true;
}

namespace {

// true when it has ended (and is reaped).
bool reaped(nmcli_process& process, int* status)
{
    if (process.pid < 0) {
        *status = -1;
        return true;
    }
    // r is 0 while the child runs; the status stays untouched then.
    int raw = 0;
    pid_t r;
    do
        r = waitpid(process.pid, &raw, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    // r < 0: not ours to reap any more (the host ignores SIGCHLD), so ended.
    *status = r == process.pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    process.pid = -1;
    return true;
}

// Takes what arrives within wait_ms; closes the output at its end.
void collect(nmcli_process& process, int wait_ms)
{
    // A failed poll other than EINTR is treated as end of output; EINTR just returns for the next
    // call to retry.
    pollfd p{process.output_fd, POLLIN, 0};
    int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR)
        close_fd(process.output_fd);
    if (ready <= 0)
        return;
    char buffer[4096];
    ssize_t n = read(process.output_fd, buffer, sizeof buffer);
    if (n > 0) {
        // Caps the collected text at nmcli_output_limit while still reading and dropping the rest,
        // so the child never blocks on a full pipe; with 65000 held and 4096 read, 536 bytes are
        // kept.
        size_t room = nmcli_output_limit - process.output.size();
        process.output.append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(process.output_fd);
    }
}

}  // namespace

bool nmcli_wait(nmcli_process& process, int wait_ms, int* status)
{
    // A wait of 0 or less still makes one pass before returning.
    long long deadline = now_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        long long left = deadline - now_ms();
        if (left < 0)
            left = 0;
        if (process.output_fd >= 0) {
            // Polls at most 50 ms at a time, so the child's exit is checked between reads.
            collect(process, static_cast<int>(left < 50 ? left : 50));
            if (process.output_fd >= 0) {
                // Pipe still open: a live child keeps the loop going until the deadline; a reaped
                // one goes on to the final reads.
                if (process.pid >= 0 && !reaped(process, status)) {
                    if (left == 0)
                        return false;
                    continue;
                }
                // Ended, though something it started may still hold its
                // output: take what is already there.
                for (int i = 0; i < 64 && process.output_fd >= 0; ++i) {
                    size_t before = process.output.size();
                    collect(process, 0);
                    if (process.output.size() == before)
                        break;
                }
                return true;
            }
            // Pipe reached its end: loop again, where only reaping is left.
            continue;
        }
        // Output finished: the child is checked every 10 ms until it is reaped or the time is up.
        if (reaped(process, status))
            return true;
        if (left == 0)
            return false;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void nmcli_end(nmcli_process& process)
{
    close_fd(process.output_fd);
    // A negative pid signals the whole group, grandchildren included.
    if (process.group > 0)
        kill(-process.group, SIGKILL);
    process.group = -1;
    if (process.pid < 0)
        return;
    kill(process.pid, SIGKILL);
    // Blocks, since after SIGKILL the child ends at once; EINTR is retried.
    while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process.pid = -1;
}

nmcli_result nmcli_run(const std::vector<std::string>& args, int timeout_ms, const std::atomic<bool>* stop,
                       const std::string& secret)
{
    nmcli_result result;
    nmcli_process process;
    // The result keeps started false and status -1.
    if (!nmcli_start(process, args, secret))
        return result;
    result.started = true;
    // The deadline is fixed once; each wait is at most 100 ms, so the stop flag is checked about
    // that often.
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        if (stop && stop->load()) {
            nmcli_end(process);
            break;
        }
        long long left = deadline - now_ms();
        if (left <= 0) {
            nmcli_end(process);
            result.timed_out = true;
            break;
        }
        int status = -1;
        if (nmcli_wait(process, left < 100 ? static_cast<int>(left) : 100, &status)) {
            result.status = status;
            break;
        }
    }
    // Whatever it started and left behind goes with it.
    nmcli_end(process);
    result.output = std::move(process.output);
    return result;
}
