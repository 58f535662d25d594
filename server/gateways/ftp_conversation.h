// The state of one FTP conversation and the steps that the gateway's files
// share. Each step answers success (true) or failure (false): failure means
// the conversation broke (a send, a reply or a socket call failed); a refusal
// by the server is a success that leaves the step's phase in place.
#pragma once

#include "platform/sockets.h"

#include <cstddef>
#include <cstdint>

struct connection_record;
struct http_request;

// Each step sets its code before its command and the code plus one once the
// server agreed; the code reached chooses the error page.
enum ftp_phase : uint32_t {
    phase_login = 16,
    phase_logged_in = 17,
    phase_quit_refused = 32,
    phase_quit_done = 33,
    phase_size = 48,
    phase_size_known = 49,
    phase_type = 64,
    phase_passive = 80,
    phase_passive_data = 81,
    phase_retrieve = 96,
    phase_retrieving = 97,
    phase_list = 112,
    phase_listing = 113,
    phase_cwd = 128,
    phase_directory = 129,
    phase_port = 144,
    phase_port_accepted = 145,
};

constexpr size_t ftp_reply_size = 512;          // a reply line keeps its first 511 bytes
constexpr size_t ftp_reply_line_limit = 65536;  // a longer one breaks the conversation

struct ftp_conversation {
    uint32_t phase = phase_login;
    int32_t reply = 0;         // code of the last reply; -1 when it could not be read
    int64_t size = -1;         // file size from SIZE; -1 unknown
    const char* path = "";     // the path as the commands carry it
    bool complete = false;     // a listing or file came whole: 226, and all SIZE said
    bool answered = false;     // the browser got an authentication answer: nothing more is said
    bool header_sent = false;  // the browser got the header of a file or listing
    bool control_broken = false;  // a reply could not be read: nothing more is said to the server
    bool server_silent = false;   // ... because the server kept silent past the time-out
    socket_t data_socket = no_socket;  // data connection, or in active mode the listener
    uint16_t passive_port = 0;
    char reply_buffer[ftp_reply_size];  // text of the last reply after its code
};

// Reads one reply from the control connection, skipping the lines before the
// last line of a multi-line reply. A line keeps its first 511 bytes; the rest
// of it is dropped. Answers the code, or -1 when the connection failed or
// closed, a line ran past ftp_reply_line_limit, or the reply did not end
// within the socket's receive time-out (the socket's last error is then 0);
// the reply text after the code is left in buffer (ftp_reply_size bytes). No
// byte after the reply is taken from the socket.
int ftp_read_reply(socket_t s, char* buffer);

// The code of a reply line without its line end, or -1 for a line that only
// belongs to a multi-line reply: "-" after the code, a leading blank, or no
// three digits followed by a blank or the end.
int ftp_reply_line_code(const char* line, size_t length);

// Sends one command; false when the send failed (error_code has the reason).
bool ftp_send(connection_record& connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Sends one command and reads the answer into the conversation; false when
// the send failed or the answer was unreadable.
bool ftp_command(connection_record& connection, ftp_conversation& ftp, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Reads a reply into the conversation; false when it was unreadable.
bool ftp_reply(connection_record& connection, ftp_conversation& ftp);

// Passive first, active when PASV is refused (ftp_data.cpp).
bool ftp_connect_data(connection_record& connection, ftp_conversation& ftp);
// In active mode, takes the server's connection on the listening socket.
// Refuses one from any address but the control connection's peer.
enum class data_accept { accepted, failed, foreign };
data_accept ftp_accept_data(connection_record& connection, ftp_conversation& ftp);
// Closes the data connection, or the listening socket, if open.
void ftp_close_data(ftp_conversation& ftp);

// The port of a 227 answer's text "...(h1,h2,h3,h4,p1,p2)": at least one
// character before "(", six numbers of 0 to 255. The address is checked but
// never used: data connections go to the control connection's peer.
bool parse_passive_reply(const char* text, uint16_t* port);

// TYPE A, LIST and the HTML page (ftp_listing.cpp).
bool ftp_list_directory(http_request* request, ftp_conversation& ftp);
