// Console mode. The signals are taken synchronously through a signalfd on
// the main thread: every thread of the server is started with them blocked,
// so none of them is ever interrupted, and the stop runs on the same thread
// as the start, as it does behind the desktop window.
#include "server/app/console.h"

#include "config/config.h"
#include "server/app/server.h"
#include "server/core/counters.h"
#include "server/core/log.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

enum class answer { yes, no, stop_now };

// Asks whether to stop while connections are active. A second Ctrl+C counts
// as yes, SIGTERM stops without asking, end of input counts as no.
answer ask_to_exit(int signals)
{
    for (;;) {
        printf("There are still active connections.\n\nDo you really want to exit? (y/n) ");
        fflush(stdout);
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0)
            continue;
        // An answer typed before the next signal is taken first.
        if (waits[0].revents & (POLLIN | POLLHUP)) {
            char line[64];
            ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
            if (n <= 0)
                return answer::no;
            if (line[0] == 'y' || line[0] == 'Y')
                return answer::yes;
            if (line[0] == 'n' || line[0] == 'N')
                return answer::no;
            continue;
        }
        if (waits[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == sizeof info) {
                printf("\n");
                return info.ssi_signo == SIGINT ? answer::yes : answer::stop_now;
            }
        }
    }
}

// Blocks until a stop is wanted.
void wait_for_stop(int signals)
{
    for (;;) {
        signalfd_siginfo info{};
        if (read(signals, &info, sizeof info) != sizeof info)
            continue;
        if (info.ssi_signo != SIGINT || active_connections() == 0 || !isatty(STDIN_FILENO))
            return;
        if (ask_to_exit(signals) != answer::no)
            return;
        // As the window's status text stays, the state is told again.
        printf("\nBrimlode is running\n");
        fflush(stdout);
    }
}

}  // namespace

int run_console()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);  // the terminal went away: stop cleanly
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signals = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signals < 0) {
        perror("signalfd");
        return 3;
    }

    printf("Brimlode is trying to start.\nPlease wait ...\n");
    fflush(stdout);
    start_result started = start_server();
    if (started != start_result::started) {
        const char* cache_dir = get_config().cache_dir;
        if (started == start_result::cache_in_use)
            fprintf(stderr, "Brimlode is already running with the cache directory\n \"%s\".\n", cache_dir);
        else if (error_log_opened())
            fprintf(stderr,
                    "There were some problems while Brimlode\n tried to start. For details see "
                    "file : \n\"%serror.log\"\n",
                    cache_dir);
        else
            fprintf(stderr, "Can't open/create file : \n \"%serror.log\"\n", cache_dir);
        close(signals);
        return 3;
    }
    printf("\nBrimlode is running\n");
    fflush(stdout);
    sd_notify(0, "READY=1");

    wait_for_stop(signals);

    printf("\nBrimlode is going down, Please wait ...\n");
    fflush(stdout);
    stop_server();
    printf("\nBrimlode is stopped.\n");
    fflush(stdout);
    close(signals);
    return 0;
}
