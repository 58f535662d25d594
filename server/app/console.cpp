// Console mode. The signals are taken synchronously through a signalfd on
// the main thread: every thread of the server is started with them blocked,
// so none of them is ever interrupted, and the stop runs on the same thread
// as the start, as it does behind the desktop window.
#include "server/app/console.h"

#include "server/app/server.h"
#include "server/app/start_failure.h"
#include "server/app/stop_signals.h"
#include "server/core/counters.h"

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
        if (next_stop_signal(signals) != SIGINT || active_connections() == 0 || !isatty(STDIN_FILENO))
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
    int signals = take_stop_signals(true);  // a terminal that went away stops cleanly
    if (signals < 0) {
        perror("signalfd");
        return 3;
    }
    char text[1024];
    if (refuse_foreign_cache(text, sizeof text)) {
        fprintf(stderr, "%s\n", text);
        close(signals);
        return 3;
    }

    printf("Brimlode is trying to start.\nPlease wait ...\n");
    fflush(stdout);
    start_result started = start_server();
    if (started != start_result::started) {
        start_failure_text(started, text, sizeof text);
        fprintf(stderr, "%s\n", text);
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
