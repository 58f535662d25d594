/*
 * Runs a scripted FTP server on net_client's accept loop. serve_one sends the greeting, then
 * answers command lines one at a time, using script replies before the defaults. A 150 or 125
 * reply to LIST or RETR starts a transfer on the data connection set up by the last PASV (a
 * listener) or PORT (an address to connect to), followed by transfer_end. When a connection ends,
 * its command lines are appended to ftp.sessions under ftp.lock and ftp.changed is notified, which
 * is what ftp_session waits for.
 */
#include "tests/support/scripted_ftp.h"

#include "tests/support/net_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>

namespace {

// A safety limit only: a proxy that stays silent must not hang a test.
constexpr int wait_ms = 10000;

// Used for any verb the script does not answer; verbs found in neither map get a 502.
const std::map<std::string, std::string> default_replies = {
    {"USER", "331 Password required.\r\n"},
    {"PASS", "230 Logged in.\r\n"},
    {"SIZE", "550 Not a plain file.\r\n"},
    {"CWD", "250 Directory changed.\r\n"},
    {"TYPE", "200 Type set.\r\n"},
    {"PORT", "200 PORT command successful.\r\n"},
    {"LIST", "150 Here comes the listing.\r\n"},
    {"RETR", "150 Opening data connection.\r\n"},
    {"QUIT", "221 Goodbye.\r\n"},
};

// State of one control connection: at most one passive listener is open at a time, and commands
// collects every line received.
struct session {
    int control = -1;
    int passive_listener = -1;
    std::string active_host;
    uint16_t active_port = 0;
    std::string pending;  // received bytes not yet cut into lines
    std::vector<std::string> commands;
};

// The next command line without its line end; false when the peer closed.
bool next_command(session& s, std::string& line)
{
    for (;;) {
        // Lines end at LF, and a CR before it is dropped, so bare-LF commands are accepted too.
        size_t end = s.pending.find('\n');
        if (end != std::string::npos) {
            line = s.pending.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            s.pending.erase(0, end + 1);
            return true;
        }
        // A close, failure or silence of wait_ms ends the session.
        if (!receive_more(s.control, s.pending, wait_ms))
            return false;
    }
}

std::string answer_for(const ftp_script& script, const std::string& verb)
{
    auto own = script.replies.find(verb);
    if (own != script.replies.end())
        return own->second;
    auto standard = default_replies.find(verb);
    return standard != default_replies.end() ? standard->second : "502 Command not implemented.\r\n";
}

int open_data_connection(session& s, const ftp_script& script)
{
    // Passive mode takes precedence over a remembered PORT; the listener serves one transfer and
    // is then closed, so each transfer needs a new PASV.
    if (s.passive_listener >= 0) {
        int data = -1;
        if (wait_readable(s.passive_listener, wait_ms))
            data = accept(s.passive_listener, nullptr, nullptr);
        // The listener is closed even when no connection came, and -1 is then returned.
        close(s.passive_listener);
        s.passive_listener = -1;
        return data;
    }
    if (s.active_host.empty())
        return -1;
    // Active connections come from active_source, so a test can have the data connection arrive
    // from an address other than the control peer.
    return connect_to(s.active_host.c_str(), s.active_port, script.active_source.c_str());
}

void passive_answer(session& s, const ftp_script& script)
{
    if (s.passive_listener >= 0)
        close(s.passive_listener);
    s.passive_listener = listen_on("127.0.0.1", 0);
    // The port is split into high and low bytes as the 227 answer needs: port 50000 gives 195,80.
    uint16_t port = local_port(s.passive_listener);
    send_all(s.control, "227 Entering Passive Mode (" + script.passive_address + ","
                            + std::to_string(port >> 8) + "," + std::to_string(port & 0xff) + ").\r\n");
}

void remember_port(session& s, const std::string& argument)
{
    unsigned h1, h2, h3, h4, p1, p2;
    // A malformed argument leaves the earlier PORT target unchanged, and the reply is still sent.
    if (sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return;
    s.active_host = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "."
                    + std::to_string(h4);
    // p1 * 256 + p2: an argument ending in 4,1 gives port 1025.
    s.active_port = static_cast<uint16_t>(p1 * 256 + p2);
}

void serve_one(session& s, const ftp_script& script)
{
    if (!send_all(s.control, script.greeting))
        return;
    std::string line;
    while (next_command(s, line)) {
        s.commands.push_back(line);
        // The verb is the text before the first space (the whole line when there is none), and the
        // argument is everything after that space.
        std::string verb = line.substr(0, line.find(' '));
        std::string argument = verb.size() < line.size() ? line.substr(verb.size() + 1) : "";
        for (char& c : verb)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

        // Only the built-in PASV opens a listener; a scripted PASV reply goes through the general
        // path below.
        if (verb == "PASV" && script.replies.count("PASV") == 0) {
            passive_answer(s, script);
            continue;
        }
        // The PORT target is remembered whatever reply the script then gives.
        if (verb == "PORT")
            remember_port(s, argument);
        std::string answer = answer_for(script, verb);
        if (!send_all(s.control, answer))
            return;
        // Only preliminary replies start a transfer, so a scripted refusal such as a 550 never
        // opens a data connection.
        bool transfer = (verb == "LIST" || verb == "RETR")
                        && (answer.rfind("150", 0) == 0 || answer.rfind("125", 0) == 0);
        if (transfer) {
            int data = open_data_connection(s, script);
            if (data >= 0) {
                send_all(data, verb == "LIST" ? script.listing : script.file);
                // Stalling waits until the proxy sends on or closes the data connection, for at
                // most wait_ms.
                if (script.stall_data)
                    wait_readable(data, wait_ms);
                if (script.reset_data) {
                    // Linger on with a zero time makes the close below send a reset instead of an
                    // orderly end.
                    linger now{1, 0};
                    setsockopt(data, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                }
                close(data);
            }
            // transfer_end is sent even when no data connection could be made.
            send_all(s.control, script.transfer_end);
        }
        if (verb == "QUIT")
            return;
    }
}

void serve(scripted_ftp& ftp, int control)
{
    session s;
    s.control = control;
    serve_one(s, ftp.script);
    // Also closes a listener from a PASV that no transfer used.
    if (s.passive_listener >= 0)
        close(s.passive_listener);
    close(control);
    // The session is recorded only after both sockets are closed, so a test that sees it also sees
    // the connection ended.
    std::lock_guard<std::mutex> guard(ftp.lock);
    ftp.sessions.push_back(s.commands);
    ftp.changed.notify_all();
}

}  // namespace

bool start_ftp(scripted_ftp& ftp, const ftp_script& script)
{
    // The serving thread uses ftp by reference, so ftp must stay in place until stop_ftp has
    // joined the thread.
    ftp.script = script;
    ftp.sessions.clear();
    return start_serving(ftp.listener, ftp.port, ftp.thread, [&ftp](int control) { serve(ftp, control); });
}

void stop_ftp(scripted_ftp& ftp)
{
    stop_serving(ftp.listener, ftp.thread);
}

std::vector<std::string> ftp_session(scripted_ftp& ftp, size_t index)
{
    std::unique_lock<std::mutex> guard(ftp.lock);
    // The predicate covers spurious wakeups and sessions that ended before the wait began.
    ftp.changed.wait_for(guard, std::chrono::milliseconds(wait_ms),
                         [&] { return ftp.sessions.size() > index; });
    // After a time-out the size is checked again, so a missing session yields the marker instead
    // of an out-of-range index.
    return ftp.sessions.size() > index ? ftp.sessions[index] : std::vector<std::string>{"<no session>"};
}

size_t ftp_sessions(scripted_ftp& ftp)
{
    std::lock_guard<std::mutex> guard(ftp.lock);
    return ftp.sessions.size();
}
