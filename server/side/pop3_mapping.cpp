#include "server/side/pop3_mapping.h"

#include <strings.h>

namespace {

// Commands are words of four letters in any case, ended by a blank or the
// end of the line.
bool is_command(const char* line, const char* command)
{
    return strncasecmp(line, command, 4) == 0 && (line[4] == 0 || line[4] == ' ');
}

}  // namespace

pop3_next pop3_take_line(pop3_opening& opening, const char* line, const char** answer)
{
    *answer = nullptr;
    if (is_command(line, "USER"))
        return pop3_user_name(line)[0] != 0 ? pop3_next::user : pop3_next::close;
    if (is_command(line, "QUIT")) {
        *answer = "+OK\r\n";
        return pop3_next::answer_and_close;
    }
    if (opening.lines_answered >= pop3_lines_before_user)
        return pop3_next::close;
    ++opening.lines_answered;
    *answer = is_command(line, "CAPA") ? "+OK\r\nUSER\r\n.\r\n" : "-ERR USER first\r\n";
    return pop3_next::answer_and_read;
}

const char* pop3_user_name(const char* line)
{
    for (int i = 0; i < 5; ++i)
        if (line[i] == 0)
            return line + i;
    return line + 5;
}
