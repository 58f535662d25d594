// The dial-up manager's shared record: written by the dial thread, the
// library's notifier, the requesters and the dial page, each field an atomic
// or under a lock of its own.
#pragma once

#include "platform/sockets.h"
#include "platform/threads.h"
#include "server/dialup/dial.h"
#include "server/dialup/ras_library.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct dial_record {
    std::atomic<HRASCONN> ras_connection{0};  // the link dialled or up; 0: none
    std::atomic<uint32_t> ras_address{0};      // network order, 0 until known
    std::atomic<uint32_t> idle_ticks{0};
    std::atomic<link_state> state{link_state::not_connected};
    std::atomic<bool> ras_loaded{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> hang_up_requested{false};
    std::atomic<bool> dial_failed{false};
    std::atomic<bool> external_link{false};

    std::mutex text_lock;
    char ras_message[512] = {};
    char ras_address_text[20] = {};

    // Held while a progress line is sent, so that the dial page's socket is
    // never written after the page took it back.
    std::mutex progress_lock;
    socket_t progress_socket = no_socket;

    auto_reset_event dial_event;
    // Wakes the dial thread's pauses at the stop.
    auto_reset_event stop_event;

    // Bound at load, unchanged until the thread has ended.
    ras_functions ras{};
};

dial_record& dial_status();

void set_ras_message(const char* text);
void set_ras_address_text(const char* text);
// Sends a progress line to the dial page that asked for the dial, if any.
void send_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
