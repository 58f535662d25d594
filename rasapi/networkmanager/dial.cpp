/*
 * Runs a dial on its own thread. start_dial checks the caller's fixed-size fields, creates a
 * shared ras_link record, registers it for a handle and starts dial_thread with a dial_job that
 * holds the user name and password. The thread looks the entry name up as a NetworkManager profile
 * and may set the user name in memory only. It then starts nmcli connection up, naming /dev/fd/3
 * as the password file and handing the secret line to nmcli_start, and polls every 250 ms,
 * reporting each new progress state to the notifier. Record fields are written under link_lock()
 * and the notifier is called after the lock is released; the atomic stop flag, set by a hang-up,
 * silences further reports and ends the poll.
 */
#include "rasapi/networkmanager/dial.h"

#include "rasapi/networkmanager/link_table.h"
#include "rasapi/networkmanager/nm_vocabulary.h"
#include "rasapi/networkmanager/nm_queries.h"
#include "rasapi/networkmanager/nmcli_run.h"

#include <string.h>
#include <time.h>

#include <system_error>

namespace {

// nmcli's own wait for the activation; a modem can take its time.
constexpr int activation_wait_s = 90;
// How often the progress of an activation is looked at.
constexpr int progress_poll_ms = 250;

// Milliseconds on the monotonic clock, so changes to the wall clock cannot move the activation
// deadline; for example 5 s and 250000000 ns give 5250.
long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Overwrites the characters with explicit_bzero, which the compiler may not drop as a dead store,
// before clearing the string.
void wipe(std::string& secret)
{
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Everything the dial thread needs, moved into it by value. The record is shared with the handle
// table, so it outlives a hang-up that removes it while the thread still runs.
struct dial_job {
    std::shared_ptr<ras_link> record;
    RASDIALFUNC notifier;
    std::string user, password;
};

// Nothing is reported for a link that was hung up: its caller has moved on.
void notify(const dial_job& job, uint32_t state, uint32_t error)
{
    if (!job.record->stop.load())
        job.notifier(WM_RASDIALEVENT, state, error);
}

// Stores the words for RasGetErrorStringA and sets the record's error under the lock. It then
// reports the last progress state together with the error, so the caller sees at which step the
// dial ended. A hung-up link records neither words nor error.
void fail(const dial_job& job, const nm_failure& failure)
{
    if (job.record->stop.load())
        return;
    remember_words(failure.error, failure.words);
    uint32_t state;
    {
        std::lock_guard<std::mutex> hold(link_lock());
        job.record->error = failure.error;
        state = job.record->state;
    }
    notify(job, state, failure.error);
}

// How far NetworkManager has got with the profile, as a progress state (0
// when it cannot say), and the device it uses.
uint32_t progress(const ras_link& record, const std::string& uuid, const std::string& type, std::string& device)
{
    std::vector<nm_active> active;
    nm_failure ignored;
    if (!nm_active_connections(active, ignored, &record.stop))
        return 0;
    for (const nm_active& a : active) {
        if (a.uuid != uuid)
            continue;
        device = a.device;
        // A VPN's progress comes from its own VPN state, not from its device. Any other type needs
        // a device name, and without one nothing can be said yet.
        if (type == "vpn")
            return progress_of_vpn_state(nm_vpn_state(uuid, &record.stop));
        if (!device.empty())
            return progress_of_device_state(nm_device_state(device, &record.stop));
        return 0;
    }
    return 0;
}

bool has_line_break(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

void dial(dial_job& job)
{
    ras_link& record = *job.record;
    nm_failure failure;
    // Checked first because the password goes to nmcli as one property:password line, and a line
    // break would end that line early.
    if (has_line_break(job.password)) {
        failure.error = RAS_ERROR_INVALID_PARAMETER;
        failure.words = "The password holds a line break, which NetworkManager cannot be given.";
        fail(job, failure);
        return;
    }
    nm_profile profile;
    if (!nm_find_profile(record.name, profile, failure, &record.stop)) {
        fail(job, failure);
        return;
    }
    // Only profile types that find_link_kind knows are dialled. The type comes from nmcli's
    // output, so the message cuts it to 64 characters.
    const link_kind* kind = find_link_kind(profile.type);
    if (!kind) {
        failure.error = RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        failure.words = "The profile is of type " + profile.type.substr(0, 64) + ", which is no dial-up link.";
        fail(job, failure);
        return;
    }
    {
        // Stored once the profile is known, so hang_up and status queries can address the
        // connection by uuid; until then uuid stays empty.
        std::lock_guard<std::mutex> hold(link_lock());
        record.uuid = profile.uuid;
        record.type = profile.type;
    }
    // A user name is no secret and nmcli takes it no other way than as an
    // argument; it stays in memory only, so the profile on disk keeps its own.
    if (!job.user.empty() && kind->user_property) {
        nmcli_result set = nmcli_run(
            {"connection", "modify", "--temporary", "uuid", profile.uuid, kind->user_property, job.user}, nm_query_ms,
            &record.stop);
        // A failed modify ends the dial before the link is brought up, with nmcli's words as the
        // reason.
        if (set.status != 0) {
            nm_fail(set, failure);
            fail(job, failure);
            return;
        }
    }

    // --wait 90 makes nmcli itself give up on the activation after 90 seconds.
    std::vector<std::string> args{"--wait", std::to_string(activation_wait_s), "connection", "up", "uuid", profile.uuid};
    std::string secret;
    if (!job.password.empty() && kind->password_property) {
        // A single line, property name, colon, password, newline. It is built only when there is a
        // password and the kind has a property to hold it.
        secret = std::string(kind->password_property) + ":" + job.password + "\n";
        args.push_back("passwd-file");
        args.push_back("/dev/fd/3");
    }
    nmcli_process up;
    bool started = nmcli_start(up, args, secret);
    // Both copies of the password are cleared as soon as nmcli has started or failed to start, so
    // they do not stay in memory through the long wait.
    wipe(secret);
    wipe(job.password);
    if (!started) {
        nm_fail(nmcli_result{}, failure);
        fail(job, failure);
        return;
    }

    // Fifteen seconds past nmcli's own wait: (90 + 15) * 1000 = 105000 ms. nmcli normally ends
    // first and reports its own time-out, so this deadline only catches an nmcli that does not
    // end.
    long long deadline = now_ms() + (activation_wait_s + 15) * 1000LL;
    nmcli_result result;
    result.started = true;
    uint32_t shown = 0;
    bool ended = false;
    while (!record.stop.load()) {
        // Waits up to 250 ms for nmcli to exit; this wait also paces the progress queries below.
        if (nmcli_wait(up, progress_poll_ms, &result.status)) {
            ended = true;
            break;
        }
        if (now_ms() > deadline) {
            result.timed_out = true;
            break;
        }
        std::string device;
        // The queries take the stop flag so a hang-up cuts them short.
        uint32_t reached = progress(record, profile.uuid, profile.type, device);
        // Progress only goes forward, each step once.
        if (reached > shown && !record.stop.load()) {
            shown = reached;
            {
                std::lock_guard<std::mutex> hold(link_lock());
                record.state = reached;
                record.device = device;
            }
            notify(job, reached, 0);
        }
    }
    // Reached on every way out of the loop: exit, deadline or hang-up.
    nmcli_end(up);
    // A hung-up dial reports nothing, not even its failure.
    if (record.stop.load())
        return;
    if (ended && result.status == 0) {
        {
            std::lock_guard<std::mutex> hold(link_lock());
            record.state = RASCS_Connected;
        }
        notify(job, RASCS_Connected, 0);
        return;
    }
    // Without an exit the deadline passed and there is no exit status, so status is set to -1.
    // nm_fail checks timed_out before the status and reports RAS_ERROR_DIAL_FAILED.
    if (!ended)
        result.status = -1;
    // nmcli's output becomes the source of the failure words.
    result.output = std::move(up.output);
    nm_fail(result, failure);
    fail(job, failure);
}

// Takes the job by value so it owns the password, and wipes it again after the early returns of
// dial. It then clears dialling under the lock; connect_status reads that flag to decide whether
// to ask NetworkManager.
void dial_thread(dial_job job)
{
    dial(job);
    wipe(job.password);
    std::lock_guard<std::mutex> hold(link_lock());
    job.record->dialling = false;
}

}  // namespace

uint32_t start_dial(const RASDIALPARAMSA& params, RASDIALFUNC notifier, HRASCONN* connection)
{
    // strnlen stops at the field size. A field whose length equals its size therefore holds no
    // terminating zero and is refused.
    size_t name_length = strnlen(params.szEntryName, sizeof params.szEntryName);
    size_t user_length = strnlen(params.szUserName, sizeof params.szUserName);
    size_t password_length = strnlen(params.szPassword, sizeof params.szPassword);
    if (name_length == sizeof params.szEntryName || user_length == sizeof params.szUserName ||
        password_length == sizeof params.szPassword)
        return RAS_ERROR_INVALID_PARAMETER;

    auto record = std::make_shared<ras_link>();
    record->name.assign(params.szEntryName, name_length);
    // Set before the handle exists, so a status query made at once sees a dial under way.
    record->dialling = true;
    dial_job job{record, notifier, std::string(params.szUserName, user_length),
                 std::string(params.szPassword, password_length)};
    // add_link answers 0 when the table already holds its maximum number of records.
    HRASCONN handle = add_link(record);
    if (handle == 0) {
        wipe(job.password);
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
    // The handle is the caller's before the thread can report anything
    // about it.
    *connection = handle;
    bool started = true;
    {
        // The thread is stored under the lock. remove_link takes the thread out under the same
        // lock, so it cannot see the record between the thread starting and this store.
        std::lock_guard<std::mutex> hold(link_lock());
        try {
            record->thread = std::thread(dial_thread, std::move(job));
        } catch (const std::system_error&) {
            started = false;
        }
    }
    // When the thread could not start, the handle already given to the caller is withdrawn and the
    // caller's handle is set back to 0.
    if (!started) {
        wipe(job.password);
        remove_link(handle);
        *connection = 0;
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
    return RAS_SUCCESS;
}
