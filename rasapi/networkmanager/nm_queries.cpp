/*
 * Asks NetworkManager questions by running nmcli in terse mode with escaping, then splitting its
 * output with the terse helpers. Every query has a time-out, and the ones used while dialling also
 * take the link's stop flag so a hang-up cuts them short. The queries that answer with bool turn a
 * nonzero exit into an nm_failure through nm_fail, which chooses the error number and the words.
 * The two state queries answer -1 instead. Lines with the wrong number of fields or an empty name
 * are skipped, not treated as errors.
 */
#include "rasapi/networkmanager/nm_queries.h"

#include "rasapi/networkmanager/nm_vocabulary.h"
#include "rasapi/networkmanager/nmcli_run.h"
#include "rasapi/networkmanager/nmcli_terse.h"
#include "rasapi/rasapi.h"

namespace {

constexpr int service_check_ms = 5000;

}  // namespace

void nm_fail(const nmcli_result& run, nm_failure& failure)
{
    // The words come from nmcli's output first, bounded by nm_words_limit, and are replaced only
    // where a case needs its own text.
    failure.words = failure_words(run.output, nm_words_limit);
    // Checked in this order: not started, then timed out, then the exit status. A run that exited
    // with no output still gets words naming its status, for example exit status 4.
    if (!run.started) {
        failure.error = RAS_ERROR_SERVICE_NOT_ACTIVE;
        failure.words = "nmcli could not be started: is NetworkManager's command-line client installed?";
    } else if (run.timed_out) {
        failure.error = RAS_ERROR_DIAL_FAILED;
        if (failure.words.empty())
            failure.words = "nmcli did not answer in time.";
    } else {
        failure.error = error_of_failure(run.status, failure.words);
        if (failure.words.empty())
            failure.words = "nmcli failed without saying why (exit status " + std::to_string(run.status) + ").";
    }
}

bool nm_running()
{
    // A shorter time-out than the other queries: 5 s.
    nmcli_result run = nmcli_run({"-t", "-f", "RUNNING", "general"}, service_check_ms);
    if (run.status != 0)
        return false;
    std::vector<std::string_view> lines = terse_lines(run.output);
    // Only the first line counts, and only when it is exactly running.
    return !lines.empty() && lines[0] == "running";
}

bool nm_profiles(std::vector<nm_profile>& profiles, nm_failure& failure)
{
    nmcli_result run = nmcli_run({"-t", "--escape", "yes", "-f", "NAME,UUID,TYPE", "connection", "show"}, nm_query_ms);
    if (run.status != 0) {
        nm_fail(run, failure);
        return false;
    }
    for (std::string_view line : terse_lines(run.output)) {
        std::vector<std::string> f = terse_fields(line);
        // A line that does not split into exactly three fields, or has no name, is skipped.
        if (f.size() != 3 || f[0].empty())
            continue;
        profiles.push_back({std::move(f[0]), std::move(f[1]), std::move(f[2])});
    }
    return true;
}

bool nm_active_connections(std::vector<nm_active>& active, nm_failure& failure, const std::atomic<bool>* stop)
{
    nmcli_result run = nmcli_run(
        {"-t", "--escape", "yes", "-f", "NAME,UUID,TYPE,DEVICE,STATE", "connection", "show", "--active"}, nm_query_ms, stop);
    if (run.status != 0) {
        nm_fail(run, failure);
        return false;
    }
    for (std::string_view line : terse_lines(run.output)) {
        std::vector<std::string> f = terse_fields(line);
        // Both name and uuid must be present; the device may be empty.
        if (f.size() != 5 || f[0].empty() || f[1].empty())
            continue;
        active.push_back({std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]), std::move(f[4])});
    }
    return true;
}

bool nm_find_profile(const std::string& name, nm_profile& profile, nm_failure& failure,
                     const std::atomic<bool>* stop)
{
    nmcli_result run = nmcli_run({"-t", "--escape", "yes", "-f", "connection.id,connection.uuid,connection.type",
                                  "connection", "show", "id", name},
                                 nm_query_ms, stop);
    if (run.status != 0) {
        nm_fail(run, failure);
        return false;
    }
    // Several profiles of that name: nmcli lists each; the first is taken.
    if (!terse_value(run.output, "connection.uuid", profile.uuid) || profile.uuid.empty() ||
        !terse_value(run.output, "connection.type", profile.type)) {
        // nmcli succeeded, but a profile without uuid or type cannot be dialled, so this is still
        // a failure. Half the word limit leaves room for the fixed prefix.
        failure.error = RAS_ERROR_DIAL_FAILED;
        failure.words = "nmcli's description of the profile lacks its identity: " +
                        failure_words(run.output, nm_words_limit / 2);
        return false;
    }
    profile.name = name;
    return true;
}

int nm_device_state(const std::string& device, const std::atomic<bool>* stop)
{
    nmcli_result run =
        nmcli_run({"-t", "--escape", "yes", "-f", "GENERAL.STATE", "device", "show", device}, nm_query_ms, stop);
    std::string value;
    if (run.status != 0 || !terse_value(run.output, "GENERAL.STATE", value))
        return -1;
    // leading_number takes the number at the start of the value.
    return leading_number(value);
}

int nm_vpn_state(const std::string& uuid, const std::atomic<bool>* stop)
{
    nmcli_result run = nmcli_run({"-t", "--escape", "yes", "-f", "VPN.VPN-STATE", "connection", "show", "uuid", uuid},
                                 nm_query_ms, stop);
    std::string value;
    if (run.status != 0 || !terse_value(run.output, "VPN.VPN-STATE", value))
        return -1;
    return leading_number(value);
}

bool nm_address(const std::string& uuid, std::string& address, nm_failure& failure)
{
    // Cleared first, so a connection without an address, or with a value that is not IPv4 text,
    // answers true with an empty address. projection then reports
    // RAS_ERROR_PROJECTION_NOT_COMPLETE.
    address.clear();
    nmcli_result run =
        nmcli_run({"-t", "--escape", "yes", "-f", "IP4.ADDRESS", "connection", "show", "uuid", uuid}, nm_query_ms);
    if (run.status != 0) {
        nm_fail(run, failure);
        return false;
    }
    std::string value;
    if (terse_value(run.output, "IP4.ADDRESS", value) && !ipv4_text(value, address))
        address.clear();
    return true;
}
