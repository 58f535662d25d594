// The cache content pages: the host directories of the cache, and the
// objects of one of them.
//
// The host directory comes from the URL, so it is taken only when it is a
// plain name of a directory directly inside the cache directory: no "/", no
// "..", no symbolic link, and nothing outside the cache is ever opened. Host
// names and URLs come from clients and are shown as text, not markup.
#include "config/config.h"
#include "platform/calendar.h"
#include "server/admin/admin_pages.h"
#include "server/cache/object_store.h"
#include "server/core/html.h"
#include "server/core/socket_io.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t entity_size = 6;  // "&quot;"
constexpr size_t host_directory_offset = 15;  // after "/admin/content/"

bool ends_with(const char* text, const char* end)
{
    size_t a = strlen(text);
    size_t b = strlen(end);
    return a >= b && strcmp(text + a - b, end) == 0;
}

// A field of the object record need not be terminated in a damaged file.
template <size_t N>
void escape_field(const char (&field)[N], char* out, size_t size)
{
    char text[N + 1];
    snprintf(text, sizeof text, "%.*s", static_cast<int>(N), field);
    escape_html(text, out, size);
}

// The host directory as an open descriptor, or -1 when the name is not a
// plain name of a directory inside the cache directory.
int open_host_directory(const char* name)
{
    if (name[0] == 0 || strcmp(name, ".") == 0 || strchr(name, '/') != nullptr
        || strstr(name, "..") != nullptr)
        return -1;
    char path[512];
    int n = snprintf(path, sizeof path, "%s%s", get_config().cache_dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return -1;
    return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Reads the record of one object file; false for anything that is not a
// complete object: a regular file that its writer finished, holding a whole
// record.
bool read_object(int directory, const char* name, object_info* info, struct stat* status)
{
    // Non-blocking, so that a planted pipe cannot hold the page.
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool read = fstat(fd, status) == 0 && S_ISREG(status->st_mode) && object_complete(*status)
                && pread(fd, info, sizeof *info, 0) == static_cast<ssize_t>(sizeof *info);
    close(fd);
    return read;
}

struct scheme_mark {
    const char* scheme;
    const char* mark;
};

constexpr scheme_mark scheme_marks[] = {
    {"HTTP", "<font COLOR=\"#FF0000\">* </font>"},
    {"FTP", "<font COLOR=\"#0000FF\">* </font>"},
    {"GOPHER", "<font COLOR=\"#60FF20\">* </font>"},
};

// One line of the list; false when a send failed.
bool send_object_line(socket_t s, const object_info& info, const struct stat& status)
{
    system_time stamp = object_stamp(status);
    // The minute's last digit names the scheme, not a time.
    if (!send_text(s, "%02d:%02d %02d/%02d/%4d %8lu   %3d    ", stamp.hour, stamp.minute - stamp.minute % 10,
                   stamp.day, stamp.month, stamp.year, static_cast<unsigned long>(status.st_size),
                   static_cast<int>(info.access_count)))
        return false;

    char scheme[sizeof info.scheme * entity_size + 1];
    char host[sizeof info.host * entity_size + 1];
    char path[sizeof info.path * entity_size + 1];
    escape_field(info.scheme, scheme, sizeof scheme);
    escape_field(info.host, host, sizeof host);
    escape_field(info.path, path, sizeof path);

    for (const scheme_mark& m : scheme_marks)
        if (strcasecmp(scheme, m.scheme) == 0 && !send_text(s, "%s", m.mark))
            return false;

    if (info.port != 0)
        return send_long_text(s, "<A HREF=\"%s://%s:%d%s\"> %s://%s:%d%s </A>\n", scheme, host,
                         static_cast<int>(info.port), path, scheme, host, static_cast<int>(info.port), path);
    return send_long_text(s, "<A HREF=\"%s://%s%s\"> %s://%s%s </A>\n", scheme, host, path, scheme, host, path);
}

}  // namespace

bool serve_host_list(http_request* request)
{
    socket_t s = request->connection.client_socket;
    if (!send_made_answer(s, "%s", plain_header_pre) || !send_text(s, "%s", background_line)
        || !send_text(s, "<H2>Cache content - DNS names</H2><HR>\n"))
        return true;
    DIR* cache = opendir(get_config().cache_dir);
    if (cache == nullptr)
        return true;
    while (const dirent* entry = readdir(cache)) {
        if (!ends_with(entry->d_name, ".dns"))
            continue;
        char host[sizeof entry->d_name];
        snprintf(host, sizeof host, "%s", entry->d_name);
        *strrchr(host, '.') = 0;
        char escaped_name[sizeof entry->d_name * entity_size + 1];
        char escaped_host[sizeof entry->d_name * entity_size + 1];
        escape_html(entry->d_name, escaped_name, sizeof escaped_name);
        escape_html(host, escaped_host, sizeof escaped_host);
        if (!send_long_text(s, "<A HREF=\"/admin/content/%s\">%s</A>\n", escaped_name, escaped_host))
            break;
    }
    closedir(cache);
    return true;
}

bool serve_object_list(http_request* request)
{
    socket_t s = request->connection.client_socket;
    system_time now = utc_now();
    if (!send_made_answer(s, "%s", plain_header_pre) || !send_text(s, "%s", background_line)
        || !send_text(s, "<H2>Cache content - Objects</H2>\n")
        || !send_text(s, "Current time : <B>%02d:%02d:%02d  %02d.%02d.%4d</B> GMT\n\n", now.hour,
                      now.minute, now.second, now.day, now.month, now.year)
        || !send_text(s, "Expire               size accessed    object<HR>"))
        return true;

    // The router sends only paths longer than "/admin/content" here.
    const char* name = strlen(request->path) > host_directory_offset
                           ? request->path + host_directory_offset
                           : "";
    int directory = open_host_directory(name);
    if (directory < 0)
        return true;
    DIR* listing = fdopendir(directory);
    if (listing == nullptr) {
        close(directory);
        return true;
    }
    while (const dirent* entry = readdir(listing)) {
        object_info info;
        struct stat status;
        if (!ends_with(entry->d_name, ".cch") || !read_object(directory, entry->d_name, &info, &status))
            continue;
        if (!send_object_line(s, info, status))
            break;
    }
    closedir(listing);
    return true;
}
