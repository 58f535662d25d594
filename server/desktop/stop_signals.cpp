// A handler may run on any thread and may do almost nothing, so it writes
// the signal's number into a pipe; the GUI thread's event loop reads it.
#include "server/desktop/stop_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <memory>

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t signal_pipe_write = -1;
int signal_pipe_read = -1;
struct sigaction previous[std::size(stop_signals)];
std::unique_ptr<QSocketNotifier> notifier;

void on_signal(int number)
{
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a stop.
    [[maybe_unused]] ssize_t written = write(signal_pipe_write, &byte, 1);
    errno = saved;
}

}  // namespace

bool watch_stop_signals(std::function<void()> on_stop)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    signal_pipe_read = ends[0];
    signal_pipe_write = ends[1];
    notifier = std::make_unique<QSocketNotifier>(signal_pipe_read, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [on_stop] {
        unsigned char bytes[16];
        while (read(signal_pipe_read, bytes, sizeof bytes) > 0) {
        }
        on_stop();
    });
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(stop_signals); ++i)
        sigaction(stop_signals[i], &action, &previous[i]);
    return true;
}

void unwatch_stop_signals()
{
    if (signal_pipe_read < 0)
        return;
    for (size_t i = 0; i < std::size(stop_signals); ++i)
        sigaction(stop_signals[i], &previous[i], nullptr);
    notifier.reset();
    close(signal_pipe_read);
    close(signal_pipe_write);
    signal_pipe_read = -1;
    signal_pipe_write = -1;
}
