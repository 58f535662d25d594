// The dial thread and the notifier of the library's dials.
#pragma once

#include "platform/threads.h"

#include <cstdint>

// The notifier given to RasDialA: records the dial's end and sends its
// progress to the dial page.
void ras_dial_func(uint32_t message, uint32_t state, uint32_t error);

// Starts the thread over the functions in the record; false when it cannot.
bool start_dial_thread(thread_id* thread);
// Asks the thread to end (a link it dialled is hung up) and waits until it has.
void end_dial_thread(thread_id thread);
