#include "platform/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

struct thread_start {
    void (*routine)(void*);
    void* argument;
    bool above_normal;
};

void* run_thread(void* p)
{
    thread_start start = *static_cast<thread_start*>(p);
    delete static_cast<thread_start*>(p);
    if (start.above_normal) {
        // On Linux the nice value belongs to the thread; lowering it needs
        // CAP_SYS_NICE, and without it the thread keeps normal priority.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5);
    }
    start.routine(start.argument);
    return nullptr;
}

}  // namespace

bool start_thread(void (*routine)(void*), void* argument, bool above_normal, thread_id* joinable)
{
    thread_start* start = new (std::nothrow) thread_start{routine, argument, above_normal};
    if (start == nullptr)
        return false;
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

void end_thread()
{
    pthread_exit(nullptr);
}

void sleep_ms(unsigned milliseconds)
{
    timespec t{};
    t.tv_sec = milliseconds / 1000;
    t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
