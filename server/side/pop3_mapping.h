// The opening of the POP3 tunnel, before the destination is known.
//
// Several mail servers may sit behind one tunnel: the user name picks the
// server. So the tunnel greets the client itself and waits for its USER
// line; only then does it connect, swallow the real server's greeting and
// replay the USER line there. Readers of today ask CAPA first, and some
// other commands may come before USER; they are answered here, a few of
// them at most.
#pragma once

#include <cstddef>

constexpr char pop3_greeting[] = "+OK Brimlode pop3 tunnel ready\r\n";
// One line of the client, its line feed within these bytes.
constexpr size_t pop3_line_limit = 39;
// Lines before USER answered here; one more closes.
constexpr int pop3_lines_before_user = 5;

struct pop3_opening {
    int lines_answered;  // before USER
};

enum class pop3_next {
    answer_and_read,   // send *answer, read the next line
    answer_and_close,  // send *answer (QUIT's), close
    close,             // too many lines before USER, or an empty user name
    user,              // the USER line: map and connect
};

// What to do with one line of the client (its CR LF cut off); *answer is
// the text to send, or nullptr.
pop3_next pop3_take_line(pop3_opening& opening, const char* line, const char** answer);

// The user name of a USER line: everything after "USER ".
const char* pop3_user_name(const char* line);
