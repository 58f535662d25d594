// Threads of the server: detached, with a modest stack, started from a plain
// procedure and its argument.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

using thread_id = pthread_t;

// Starts routine(argument) on a new thread named name (at most 15
// characters show in /proc and in debuggers); false when the thread cannot be
// created. The thread is detached, or joinable when joinable is given. With
// above_normal its scheduling priority is raised where the process may do so
// (best effort, never a failure); every other thread runs at the process's
// normal priority, whatever priority the thread that started it has.
// A thread ends by returning from routine.
bool start_thread(const char* name, void (*routine)(void*), void* argument, bool above_normal = false,
                  thread_id* joinable = nullptr);
void join_thread(thread_id thread);

void sleep_ms(unsigned milliseconds);

// An auto-resetting event: a signal wakes one waiter, or the next one to
// wait when nobody waits yet; several signals before a wait count as one.
struct auto_reset_event {
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
};
constexpr unsigned wait_forever = ~0u;
void event_signal(auto_reset_event& event);
// Clears a signal that nobody took.
void event_reset(auto_reset_event& event);
// True when the event was signalled within milliseconds (wait_forever: no
// limit); the signal is then used up.
bool event_wait(auto_reset_event& event, unsigned milliseconds);
