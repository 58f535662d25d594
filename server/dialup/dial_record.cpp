/*
 * Keeps the one dial record shared by the dial thread, the notifier, the requesters and the dial
 * page, and hands out its fields. Texts are read and written under the text lock, so a reader gets
 * a whole copy. Progress lines go out under the progress lock. Plain state is read straight from
 * the atomics.
 */
#include "server/dialup/dial_record.h"

#include "config/config.h"
#include "server/core/html.h"
#include "server/core/socket_io.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Never destroyed: connection threads still waiting for a dial may run on
// while the program exits, and they poll the record.
dial_record& record = *new dial_record;

// The source is read under the text lock, so a message that set_ras_message is writing is never
// copied half-written.
dial_text copy_text(const char* text)
{
    dial_text copy;
    std::lock_guard<std::mutex> guard(record.text_lock);
    snprintf(copy.text, sizeof copy.text, "%s", text);
    return copy;
}

}  // namespace

dial_record& dial_status()
{
    return record;
}

void set_ras_message(const char* text)
{
    std::lock_guard<std::mutex> guard(record.text_lock);
    snprintf(record.ras_message, sizeof record.ras_message, "%s", text);
}

void set_ras_address_text(const char* text)
{
    std::lock_guard<std::mutex> guard(record.text_lock);
    snprintf(record.ras_address_text, sizeof record.ras_address_text, "%s", text);
}

void send_progress(const char* format, ...)
{
    std::lock_guard<std::mutex> guard(record.progress_lock);
    if (record.progress_socket == no_socket)
        return;
    // A line longer than 511 characters is cut by vsnprintf.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    socket_send(record.progress_socket, line, strlen(line));
}

void set_progress_socket(socket_t s)
{
    std::lock_guard<std::mutex> guard(record.progress_lock);
    record.progress_socket = s;
}

uint32_t ras_address()
{
    return record.ras_address;
}

dial_text ras_message()
{
    return copy_text(record.ras_message);
}

dial_text ras_address_text()
{
    return copy_text(record.ras_address_text);
}

dial_page_text ras_message_html()
{
    dial_page_text page;
    escape_html(ras_message().text, page.text, sizeof page.text);
    return page;
}

bool ras_available()
{
    return record.ras_loaded;
}

link_state dial_state()
{
    return record.state;
}

bool external_link()
{
    return record.external_link;
}

bool dial_failed()
{
    return record.dial_failed;
}

int minutes_to_hang_up()
{
    // The dial thread adds ten idle ticks a minute; with hang_up_minutes 15 and 42 ticks this
    // gives 15 - 4 = 11.
    long long left = static_cast<long long>(get_config().hang_up_minutes) - record.idle_ticks / 10;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}
