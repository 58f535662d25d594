// Threads of the server: detached, with a modest stack, started from a plain
// procedure and its argument.
#pragma once

#include <pthread.h>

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
