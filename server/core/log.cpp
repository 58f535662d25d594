// Logging. Every writer on every thread formats its line inside the log lock,
// and each entry is flushed at once, so that the administration pages and an
// administrator's "tail -f" see whole lines.
#include "server/core/log.h"

#include "config/config.h"
#include "platform/calendar.h"
#include "server/core/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex log_lock;
FILE* error_log = nullptr;
FILE* access_log = nullptr;
std::atomic<bool> error_log_indication{false};

// An error message is cut at 599 characters, as administrators know it.
char format_buffer[600];

const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

bool access_logging()
{
    return access_log != nullptr && get_config().log_access != 0;
}

// A log file of the cache directory, opened for writing without following a
// link, and only when it is a regular file with no other name: the server
// runs as root, and a link planted under a log's name must not make it
// truncate or fill a file elsewhere. Non-blocking while it opens, so that a
// planted pipe cannot hold the start. nullptr on failure.
FILE* open_log_file(const char* path, bool append)
{
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    int fd = open(path, flags, 0644);
    if (fd < 0)
        return nullptr;
    struct stat status;
    FILE* file = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1
        && (append || ftruncate(fd, 0) == 0) && fcntl(fd, F_SETFL, flags & O_APPEND) == 0)
        file = fdopen(fd, append ? "a" : "w");
    if (file == nullptr)
        close(fd);
    return file;
}

bool is_log_control(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Text that a client chose (its request, a destination it named): control
// bytes are written as \xNN, so that no line can be broken, forged or made
// to hide part of itself in a terminal. Tab stays, as it is common and
// harmless.
void put_client_text(FILE* file, const char* text)
{
    for (const char* p = text; *p != 0; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_log_control(c))
            fprintf(file, "\\x%02X", c);
        else
            fputc(c, file);
    }
}

// Every access-log line begins "who - - [dd/mm/yyyy hh:mm:ss]", in local time.
void write_access_prefix(const char* who)
{
    system_time t = local_now();
    fprintf(access_log, "%s - - [%02d/%02d/%04d %02d:%02d:%02d]", who, t.day, t.month, t.year,
            t.hour, t.minute, t.second);
}

}  // namespace

bool log_init()
{
    const config_record& config = get_config();
    char path[300];

    std::lock_guard<std::mutex> guard(log_lock);
    error_log_indication = false;
    if (config.cache_dir[0] == 0)
        return false;

    // mkdir() wants the directory without its trailing "/".
    snprintf(path, sizeof path, "%s", config.cache_dir);
    size_t length = strlen(path);
    if (length > 1 && path[length - 1] == '/')
        path[length - 1] = 0;
    mkdir(path, 0755);

    snprintf(path, sizeof path, "%serror.log", config.cache_dir);
    error_log = open_log_file(path, false);
    if (error_log == nullptr)
        return false;
    error_log_indication = true;

    if (config.log_access) {
        snprintf(path, sizeof path, "%saccess.log", config.cache_dir);
        access_log = open_log_file(path, true);
        if (access_log == nullptr) {
            fprintf(error_log, "Error; log_init() : can't open/create file : %s", path);
            fclose(error_log);
            error_log = nullptr;
            return false;
        }
    }
    return true;
}

void close_logs()
{
    std::lock_guard<std::mutex> guard(log_lock);
    if (error_log != nullptr)
        fclose(error_log);
    if (access_log != nullptr)
        fclose(access_log);
    error_log = nullptr;
    access_log = nullptr;
}

bool error_log_opened()
{
    return error_log_indication;
}

void write_error(const connection_record* connection, const char* format, ...)
{
    const request_details* request = connection != nullptr ? connection->request : nullptr;
    // Requests that were never parsed, or carry no error code, leave no trace.
    if (request != nullptr && (request->host == nullptr || connection->error_code == 0))
        return;

    std::lock_guard<std::mutex> guard(log_lock);
    if (error_log == nullptr)
        return;

    va_list arguments;
    va_start(arguments, format);
    vsnprintf(format_buffer, sizeof format_buffer, format, arguments);
    va_end(arguments);
    fputs(format_buffer, error_log);

    if (request != nullptr) {
        fputs("\n! ", error_log);
        put_client_text(error_log, text_or_empty(request->method));
        fputc(' ', error_log);
        put_client_text(error_log, text_or_empty(request->scheme));
        fputs("://", error_log);
        put_client_text(error_log, request->host);
        put_client_text(error_log, text_or_empty(request->path));
        fprintf(error_log, "\n! Error code %d\n", static_cast<int>(connection->error_code));
        if (request->user_agent != nullptr) {
            fputs("! User-Agent: ", error_log);
            put_client_text(error_log, request->user_agent);
            fputs("\r\n", error_log);
        }
        fputs("***************************************************************\n", error_log);
    }
    fflush(error_log);
}

void write_access_line(const connection_record* connection)
{
    // Every client is logged: there is no unlogged address prefix.
    const request_details* request = connection->request;
    std::lock_guard<std::mutex> guard(log_lock);
    if (!access_logging() || request == nullptr)
        return;
    write_access_prefix(connection->client_address);
    fputs(" \"", access_log);
    put_client_text(access_log, text_or_empty(request->method));
    fputc(' ', access_log);
    put_client_text(access_log, text_or_empty(request->scheme));
    fputs("://", access_log);
    put_client_text(access_log, text_or_empty(request->host));
    put_client_text(access_log, text_or_empty(request->path));
    fputs("\"\n", access_log);
    fflush(access_log);
}

void write_tunnel_line(const char* client_address, const char* host, int port)
{
    std::lock_guard<std::mutex> guard(log_lock);
    if (!access_logging())
        return;
    write_access_prefix(client_address);
    fputs(" \"Tunnel to ", access_log);
    put_client_text(access_log, host);
    fprintf(access_log, ":%d\"\n", port);
    fflush(access_log);
}

void write_socks_line(const char* client_address, const char* destination, int port)
{
    std::lock_guard<std::mutex> guard(log_lock);
    if (!access_logging())
        return;
    write_access_prefix(client_address);
    fputs(" \"socks to ", access_log);
    put_client_text(access_log, destination);
    fprintf(access_log, ":%d\"\n", port);
    fflush(access_log);
}

void log_message(const char* text)
{
    std::lock_guard<std::mutex> guard(log_lock);
    if (!access_logging())
        return;
    write_access_prefix("Message");
    fprintf(access_log, " %s\n", text);
    fflush(access_log);
}

void escape_log_text(const char* text, char* out, size_t size)
{
    if (size == 0)
        return;
    size_t used = 0;
    for (const char* p = text; *p != 0; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        size_t need = is_log_control(c) ? 4 : 1;
        if (used + need >= size)
            break;
        if (need == 4)
            snprintf(out + used, 5, "\\x%02X", c);
        else
            out[used] = static_cast<char>(c);
        used += need;
    }
    out[used] = 0;
}
