// Service mode. systemd stands where the service manager stood: the states
// start-pending, running, stop-pending and stopped become sd_notify STATUS=
// lines with READY=1 and STOPPING=1 at their moments, the stop control is
// SIGTERM, and what the failure message box said goes to the journal.
#include "server/app/service.h"

#include "platform/test_seams.h"
#include "server/app/server.h"
#include "server/app/start_failure.h"
#include "server/app/stop_signals.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr char unit_name[] = "Brimlode.service";
constexpr char unit_path_prefix[] = "/org/freedesktop/systemd1/unit/";
constexpr uint64_t bus_timeout_us = 5 * 1000 * 1000;

// The unit's ActiveState from systemd into state; "" when there is no
// system bus, no systemd on it, or no such unit loaded.
void ask_unit_state(char* state, size_t size)
{
    state[0] = 0;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return;
    sd_bus_set_method_call_timeout(bus, bus_timeout_us);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "GetUnit", &error, &reply, "s", unit_name)
            >= 0
        && sd_bus_message_read(reply, "o", &path) >= 0
        // Only a unit's object answers for its state, whatever else is on the bus.
        && strncmp(path, unit_path_prefix, sizeof unit_path_prefix - 1) == 0) {
        char* answer = nullptr;
        sd_bus_error_free(&error);
        if (sd_bus_get_property_string(bus, "org.freedesktop.systemd1", path, "org.freedesktop.systemd1.Unit",
                                       "ActiveState", &error, &answer)
            >= 0) {
            snprintf(state, size, "%s", answer);
            free(answer);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
}

// The text as one line for a STATUS= assignment, where a line break would
// start the next assignment: breaks and the blanks after them become one
// blank, other control bytes a "?".
void one_line(const char* text, char* line, size_t size)
{
    size_t n = 0;
    bool after_break = false;
    for (const char* c = text; *c != 0 && n + 1 < size; ++c) {
        if (*c == '\n') {
            if (n > 0 && line[n - 1] != ' ')
                line[n++] = ' ';
            after_break = true;
            continue;
        }
        if (after_break && *c == ' ')
            continue;
        after_break = false;
        line[n++] = static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f ? '?' : *c;
    }
    line[n] = 0;
}

// Each line to stderr, which systemd puts in the journal, marked as an error.
void journal_error(const char* text)
{
    for (const char* line = text; *line != 0;) {
        const char* end = strchr(line, '\n');
        int length = static_cast<int>(end != nullptr ? end - line : strlen(line));
        fprintf(stderr, SD_ERR "%.*s\n", length, line);
        if (end == nullptr)
            break;
        line = end + 1;
    }
    fflush(stderr);
}

// A start that did not come up: the window's caption and text in the
// journal, the same on one line as the unit's status.
int refuse_start(const char* text)
{
    journal_error("Brimlode can't start");
    journal_error(text);
    char line[1024];
    one_line(text, line, sizeof line);
    sd_notifyf(0, "STATUS=Brimlode can't start: %s", line);
    return 3;
}

}  // namespace

bool running_inside_service_unit()
{
    const char* seam = seam_unit();
    if (seam != nullptr)
        return strcmp(seam, unit_name) == 0;
    char* unit = nullptr;
    if (sd_pid_get_unit(0, &unit) < 0)
        return false;
    bool inside = strcmp(unit, unit_name) == 0;
    free(unit);
    return inside;
}

bool service_unit_active()
{
    char state[64];
    const char* seam = seam_unit_state();
    if (seam != nullptr)
        snprintf(state, sizeof state, "%s", seam);
    else
        ask_unit_state(state, sizeof state);
    // A unit on its way down lets go of the cache soon: that is not a
    // running service, and the program goes on as it would without one.
    for (const char* up : {"active", "activating", "reloading", "refreshing"})
        if (strcmp(state, up) == 0)
            return true;
    return false;
}

int run_service()
{
    int signals = take_stop_signals(false);
    if (signals < 0) {
        perror(SD_ERR "signalfd");
        return 3;
    }
    sd_notify(0, "STATUS=Brimlode is trying to start. Please wait ...");
    char text[1024];
    if (refuse_foreign_cache(text, sizeof text)) {
        close(signals);
        return refuse_start(text);
    }
    start_result started = start_server();
    if (started != start_result::started) {
        start_failure_text(started, text, sizeof text);
        close(signals);
        return refuse_start(text);
    }
    sd_notify(0, "READY=1\nSTATUS=Brimlode is running");

    next_stop_signal(signals);

    sd_notify(0, "STOPPING=1\nSTATUS=Brimlode is going down, Please wait ...");
    stop_server();
    sd_notify(0, "STATUS=Brimlode is stopped.");
    close(signals);
    return 0;
}

const char* service_running_text()
{
    return "Brimlode is already running as a service.\n\nUse systemctl to control Brimlode.";
}
