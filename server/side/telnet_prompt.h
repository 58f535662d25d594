// The prompt of the telnet tunnel: the client types where to go.
//
// The client is a telnet program, so the bytes it sends mix what the user
// types with option negotiation (IAC ...). The prompt takes them one at a
// time: typed bytes make the line, negotiation bytes are kept and later
// handed to the destination, which is the one that really negotiates. Only
// the first word about ECHO is answered here, because the prompt offered to
// echo (IAC WILL ECHO) before anything else.
#pragma once

#include <cstddef>
#include <cstdint>

// What the tunnel sends first: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD,
// then the prompt text.
constexpr unsigned char telnet_offer[6] = {255, 251, 1, 255, 251, 3};
constexpr char telnet_prompt_text[] = "\r\nEnter : <host> [port] : ";

constexpr size_t telnet_line_limit = 98;          // typed characters; one more closes
constexpr size_t telnet_negotiation_limit = 1536; // kept negotiation bytes; more close
constexpr size_t telnet_name_limit = 63;          // a longer host name is refused
constexpr uint16_t telnet_default_port = 23;

enum class telnet_state : uint8_t { normal, after_iac, after_verb, after_cr };

struct telnet_prompt {
    char line[telnet_line_limit + 1];  // the typed line, terminated
    size_t line_length;
    unsigned char negotiation[telnet_negotiation_limit];  // for the destination, in order
    size_t negotiation_length;
    telnet_state state;
    unsigned char verb;                // WILL, WONT, DO or DONT after an IAC
    bool echo_settled;                 // the first word about ECHO was absorbed
    bool echoing;                      // the client said DO ECHO: typed bytes go back
};

enum class telnet_take {
    more,                  // go on reading
    line_ended,            // line holds what was typed
    line_too_long,         // the 99th character: close
    negotiation_too_long,  // more negotiation than can be kept: close
};

void telnet_prompt_begin(telnet_prompt& prompt);
// Takes one byte from the client; *echo says whether to send it back.
telnet_take telnet_prompt_take(telnet_prompt& prompt, unsigned char byte, bool* echo);

enum class telnet_destination_result {
    named,          // name and port as typed (port 23 when none)
    empty,          // nothing typed: the name is "telnet", port 23
    name_too_long,  // over telnet_name_limit characters
    bad_port,       // not a number from 1 to 65535, or more words after it
};

// Reads "<host> [port]" from a typed line into name (always terminated).
telnet_destination_result telnet_destination(const char* line, char (&name)[telnet_name_limit + 1],
                                             uint16_t* port);

// Text from the client or a configuration made fit to be shown on the
// client's terminal: every byte that is not printable ASCII becomes '?', so
// no escape sequence or telnet command is sent back. out is always
// terminated; a longer text is cut.
void terminal_safe_text(const char* text, char* out, size_t size);
