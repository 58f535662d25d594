// Threads of the server: detached, with a modest stack, started from a plain
// procedure and its argument.
#pragma once

#include <pthread.h>

using thread_id = pthread_t;

// Starts routine(argument) on a new thread; false when the thread cannot be
// created. The thread is detached, or joinable when joinable is given. With
// above_normal its scheduling priority is raised where the process may do so
// (best effort, never a failure).
bool start_thread(void (*routine)(void*), void* argument, bool above_normal = false,
                  thread_id* joinable = nullptr);
void join_thread(thread_id thread);

// Ends the calling thread, which must have been started by start_thread.
[[noreturn]] void end_thread();

void sleep_ms(unsigned milliseconds);
