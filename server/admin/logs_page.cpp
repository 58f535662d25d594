// The logs page: "access.log" and "error.log" of the cache directory.
//
// Their lines hold URLs and User-Agent values that clients chose, so they
// are shown as text, not markup. A line is read in pieces of at most 2048
// characters and each piece is escaped whole into a buffer that holds it
// even when every character becomes an entity, so no entity is ever cut.
#include "config/config.h"
#include "server/admin/admin_pages.h"
#include "server/core/html.h"
#include "server/core/socket_io.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t piece_length = 2048;
constexpr size_t entity_size = 6;  // "&quot;"

// Sends the file's lines, up to the first failed send.
void send_log_file(socket_t s, const char* name)
{
    char path[512];
    int n = snprintf(path, sizeof path, "%s%s", get_config().cache_dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    // Never through a link: a page must not show a file from elsewhere.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    FILE* file = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        close(fd);
        return;
    }
    char piece[piece_length + 1];
    char escaped[piece_length * entity_size + 1];
    while (fgets(piece, sizeof piece, file) != nullptr) {
        size_t length = escape_html(piece, escaped, sizeof escaped);
        if (!socket_send(s, escaped, length))
            break;
    }
    fclose(file);
}

}  // namespace

bool serve_logs(http_request* request)
{
    socket_t s = request->connection.client_socket;
    if (!send_made_answer(s, "%s", plain_header_pre) || !send_text(s, "%s", background_line)
        || !send_text(s, "<H2>Logs</H2><HR>") || !send_text(s, "<H3>Access logs</H3>"))
        return true;
    send_log_file(s, "access.log");
    if (send_text(s, "<HR><H3>Error logs</H3>"))
        send_log_file(s, "error.log");
    return true;
}
