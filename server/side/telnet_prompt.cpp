/*
 * Feeds the client's bytes in one call each, splitting them into a typed line and a kept copy of
 * the option negotiation, then parses that line into a host name and port. telnet_prompt_begin
 * must run first, since the state field carries the position inside an IAC command, or after a CR,
 * from one call to the next.
 */
#include "server/side/telnet_prompt.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char iac = 255;
constexpr unsigned char will = 251;
constexpr unsigned char dont = 254;
constexpr unsigned char do_verb = 253;
constexpr unsigned char option_echo = 1;
constexpr unsigned char carriage_return = '\r';
constexpr unsigned char line_feed = '\n';
constexpr unsigned char backspace = 8;
constexpr unsigned char del = 127;

// Appends a byte to the negotiation for the destination; when the buffer is full the byte is
// dropped and false makes the caller close.
bool keep(telnet_prompt& prompt, unsigned char byte)
{
    if (prompt.negotiation_length >= telnet_negotiation_limit)
        return false;
    prompt.negotiation[prompt.negotiation_length++] = byte;
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

void telnet_prompt_begin(telnet_prompt& prompt)
{
    memset(&prompt, 0, sizeof prompt);
    prompt.state = telnet_state::normal;
}

telnet_take telnet_prompt_take(telnet_prompt& prompt, unsigned char byte, bool* echo)
{
    *echo = false;
    // Any byte after a CR ends the line, and it is neither echoed nor stored.
    if (prompt.state == telnet_state::after_cr) {
        // The LF or NUL that ends a line in the telnet way.
        prompt.state = telnet_state::normal;
        return telnet_take::line_ended;
    }
    // IAC IAC is a data byte of 255 and ends the command.
    if (byte == iac && prompt.state != telnet_state::after_iac) {
        // An IAC that arrives right after an IAC goes to the after_iac case below, where it is
        // kept and the state returns to normal.
        prompt.state = telnet_state::after_iac;
        return keep(prompt, byte) ? telnet_take::more : telnet_take::negotiation_too_long;
    }
    switch (prompt.state) {
    case telnet_state::after_iac:
        // Only WILL, WONT, DO and DONT (251 to 254) take an option byte, so IAC NOP leaves two
        // kept bytes and IAC DO ECHO leaves three.
        prompt.state = byte >= will && byte <= dont ? telnet_state::after_verb : telnet_state::normal;
        prompt.verb = byte;
        return keep(prompt, byte) ? telnet_take::more : telnet_take::negotiation_too_long;
    case telnet_state::after_verb:
        prompt.state = telnet_state::normal;
        if (byte == option_echo && !prompt.echo_settled) {
            // The answer to our WILL ECHO stays here: the IAC and the verb go.
            prompt.echo_settled = true;
            // The verb was kept by an earlier call, because a failed keep returns before
            // after_verb is set.
            prompt.negotiation_length -= 2;
            if (prompt.verb == do_verb)
                prompt.echoing = true;
            return telnet_take::more;
        }
        return keep(prompt, byte) ? telnet_take::more : telnet_take::negotiation_too_long;
    case telnet_state::normal:
    case telnet_state::after_cr:
        break;
    }

    *echo = prompt.echoing;
    if (byte == carriage_return) {
        prompt.state = telnet_state::after_cr;
        return telnet_take::more;
    }
    if (byte == line_feed)
        return telnet_take::line_ended;
    // DEL is what most terminals send for the backspace key.
    if (byte == backspace || byte == del) {
        if (prompt.line_length > 0)
            prompt.line[--prompt.line_length] = 0;
        return telnet_take::more;
    }
    // NUL means nothing on a telnet line, and would end the text early.
    if (byte == 0)
        return telnet_take::more;
    // line holds telnet_line_limit characters plus the terminator, so the 99th character is
    // refused rather than stored.
    if (prompt.line_length >= telnet_line_limit) {
        *echo = false;
        return telnet_take::line_too_long;
    }
    prompt.line[prompt.line_length++] = static_cast<char>(byte);
    prompt.line[prompt.line_length] = 0;
    return telnet_take::more;
}

telnet_destination_result telnet_destination(const char* line, char (&name)[telnet_name_limit + 1], uint16_t* port)
{
    name[0] = 0;
    *port = telnet_default_port;
    const char* p = line;
    while (is_blank(*p))
        ++p;
    const char* word = p;
    while (*p != 0 && !is_blank(*p))
        ++p;
    size_t length = static_cast<size_t>(p - word);
    if (length == 0) {
        snprintf(name, sizeof name, "telnet");
        return telnet_destination_result::empty;
    }
    if (length > telnet_name_limit)
        return telnet_destination_result::name_too_long;
    memcpy(name, word, length);
    name[length] = 0;

    while (is_blank(*p))
        ++p;
    if (*p == 0)
        return telnet_destination_result::named;
    unsigned long number = 0;
    const char* digits = p;
    // Testing number <= 65535 bounds the value: "99999" is read whole and rejected, while
    // "1000000" stops at 100000 with a digit left, so whole is false.
    while (*p >= '0' && *p <= '9' && number <= 65535) {
        number = number * 10 + static_cast<unsigned long>(*p - '0');
        ++p;
    }
    bool whole = p > digits && (*p == 0 || is_blank(*p));
    while (is_blank(*p))
        ++p;
    if (!whole || *p != 0 || number < 1 || number > 65535)
        return telnet_destination_result::bad_port;
    *port = static_cast<uint16_t>(number);
    return telnet_destination_result::named;
}

void terminal_safe_text(const char* text, char* out, size_t size)
{
    if (size == 0)
        return;
    size_t n = 0;
    for (; text[n] != 0 && n + 1 < size; ++n) {
        unsigned char c = static_cast<unsigned char>(text[n]);
        // Only 0x20 to 0x7E pass, so ESC and bytes 0x80 and up become '?'; with size 4, "abcdef"
        // becomes "abc".
        out[n] = c >= ' ' && c < del ? static_cast<char>(c) : '?';
    }
    out[n] = 0;
}
