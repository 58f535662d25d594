/*
 * Builds the stop-signal set, blocks it on the calling thread and answers a signalfd, which
 * next_stop_signal then reads until one whole record arrives.
 */
#include "server/app/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

int take_stop_signals(bool hang_up_stops)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    if (hang_up_stops)
        sigaddset(&stop_signals, SIGHUP);
    else
        signal(SIGHUP, SIG_IGN);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &stop_signals, SFD_CLOEXEC);
}

int next_stop_signal(int signals)
{
    for (;;) {
        signalfd_siginfo info{};
        // Short or failed reads are retried.
        if (read(signals, &info, sizeof info) == sizeof info)
            return static_cast<int>(info.ssi_signo);
    }
}
