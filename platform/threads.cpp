#include "platform/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <new>

namespace {

// Every thread of the server lives in plain procedures with fixed buffers on
// the heap; 256 KiB leaves ample room for the C library's name look-up.
// AddressSanitizer needs more for its red zones.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t stack_size = 1024 * 1024;
#else
constexpr size_t stack_size = 256 * 1024;
#endif

constexpr int raised_by = 5;
constexpr int unknown_nice = INT_MIN;

// On Linux the nice value belongs to the thread and a new thread inherits its
// creator's: a raised accept thread would pass its priority on to every
// connection thread it starts. Each thread therefore knows the normal value
// and sets its own.
thread_local int normal_nice = unknown_nice;

struct thread_start {
    void (*routine)(void*);
    void* argument;
    bool above_normal;
    int normal_nice;
    char name[16];
};

id_t own_thread_id()
{
    return static_cast<id_t>(syscall(SYS_gettid));
}

void* run_thread(void* p)
{
    thread_start start = *static_cast<thread_start*>(p);
    delete static_cast<thread_start*>(p);
    pthread_setname_np(pthread_self(), start.name);
    normal_nice = start.normal_nice;
    int wanted = start.above_normal ? start.normal_nice - raised_by : start.normal_nice;
    errno = 0;
    int now = getpriority(PRIO_PROCESS, own_thread_id());
    // Raising needs CAP_SYS_NICE; without it the thread keeps its priority.
    if (errno == 0 && now != wanted)
        setpriority(PRIO_PROCESS, own_thread_id(), wanted);
    start.routine(start.argument);
    return nullptr;
}

}  // namespace

bool start_thread(const char* name, void (*routine)(void*), void* argument, bool above_normal,
                  thread_id* joinable)
{
    if (normal_nice == unknown_nice) {
        // A thread that start_thread did not start (the main thread) runs at
        // the normal priority.
        errno = 0;
        int nice_now = getpriority(PRIO_PROCESS, own_thread_id());
        normal_nice = errno == 0 ? nice_now : 0;
    }
    thread_start* start = new (std::nothrow) thread_start{routine, argument, above_normal, normal_nice, {}};
    if (start == nullptr) {
        errno = ENOMEM;
        return false;
    }
    snprintf(start->name, sizeof start->name, "%s", name);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attributes,
                                joinable != nullptr ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, run_thread, start);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        delete start;
        errno = result;
        return false;
    }
    if (joinable != nullptr)
        *joinable = thread;
    return true;
}

void join_thread(thread_id thread)
{
    pthread_join(thread, nullptr);
}

void sleep_ms(unsigned milliseconds)
{
    timespec t{};
    t.tv_sec = milliseconds / 1000;
    t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void event_signal(auto_reset_event& event)
{
    {
        std::lock_guard<std::mutex> guard(event.lock);
        event.signalled = true;
    }
    event.changed.notify_one();
}

void event_reset(auto_reset_event& event)
{
    std::lock_guard<std::mutex> guard(event.lock);
    event.signalled = false;
}

bool event_wait(auto_reset_event& event, unsigned milliseconds)
{
    std::unique_lock<std::mutex> guard(event.lock);
    auto is_set = [&event] { return event.signalled; };
    if (milliseconds == wait_forever)
        event.changed.wait(guard, is_set);
    else if (!event.changed.wait_for(guard, std::chrono::milliseconds(milliseconds), is_set))
        return false;
    event.signalled = false;
    return true;
}
