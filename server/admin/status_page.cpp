// The status page. The cache counters are read without the cache lock, so
// a page may mix values from before and after an update. All figures are computed in double precision; the small additions to the
// denominators keep the divisions defined on an empty cache.
#include "server/admin/status_page.h"

#include "config/config.h"
#include "platform/calendar.h"
#include "server/admin/admin_pages.h"
#include "server/cache/cache_status.h"
#include "server/cache/protocols.h"
#include "server/core/counters.h"
#include "server/core/socket_io.h"
#include "server/dialup/dial.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The rows of the tables, in the order shown, with their labels.
struct protocol_labels {
    // Pairs a protocol with its label in each table; the two labels differ only for ftp, whose
    // cache label ends in a blank.
    protocol_id protocol;
    const char* cache_label;  // the cache row pads "ftp" with one more blank
    const char* hit_label;
};

// Both tables list http, ftp and gopher in this order; an entry added here adds a row to each.
constexpr protocol_labels protocols[] = {
    {protocol_http, "http", "http"},
    {protocol_ftp, "ftp ", "ftp"},
    {protocol_gopher, "gopher", "gopher"},
};

// Every section sends this first, which closes the table before it and opens its own bordered one,
// so sections have to go out in sequence.
constexpr const char table_break[] = "</TABLE><P><TABLE BORDER=2>";

bool send_connections(socket_t s, const char* own_address)
{
    // client_table fills a local copy, so the loop reads a snapshot while connections come and go.
    // Slots with a count of zero are unused and skipped.
    client_count copy[client_table_size];
    client_table(copy);
    if (!send_text(s, "%s", table_break)
        || !send_text(s, "<TR><TD COLSPAN=2 ALIGN=CENTER><FONT SIZE=+1><B>Active Connections</B></FONT></TD></TR>")
        || !send_text(s, "<TR ALIGN=CENTER> <TD> From <TD> Number of Connections"))
        return false;
    for (const client_count& entry : copy) {
        if (entry.count == 0)
            continue;
        // The asking connection itself is left out.
        int32_t count = entry.count;
        // The status request is itself one connection from own_address. An address with 3
        // connections shows 2, and one whose only connection is this request is skipped.
        if (strcmp(entry.address, own_address) == 0) {
            if (count <= 1)
                continue;
            --count;
        }
        if (!send_text(s, "<TR ALIGN=CENTER> <TD> %s <TD> %d", entry.address, static_cast<int>(count)))
            return false;
    }
    // The total leaves out this request the same way: 5 active connections show as 4.
    return send_text(s, "<TR ALIGN=CENTER> <TD COLSPAN=2> Total Connections : <B>%d</B> ", active_connections() - 1);
}

bool send_cache_table(socket_t s, const cache_status& c)
{
    if (!send_text(s, "%s", table_break)
        || !send_text(s, "<TR><TD COLSPAN=6 ALIGN=CENTER><FONT SIZE=+1><B>Cache</B></FONT></TD></TR>")
        || !send_text(s, "<TR ALIGN=CENTER> <TD> Type <TD> Objects <BR> &nbsp; <TD> Objects <BR> [%%] <TD> Size "
                         "<br>[Bytes] <TD> Size <br>[%%] <TD> Average size <BR>[Bytes/Object] "))
        return false;
    // The totals become doubles so the shares are floating divisions. The 0.0001 in each
    // denominator turns an empty cache into 0.0% instead of a division by zero; with 25 of 100
    // objects, 100*25/100.0001 prints 25.0.
    double total_objects = c.total_objects;
    double total_bytes = c.total_bytes;
    for (const protocol_labels& labels : protocols) {
        // protocol_row_of gives member pointers into cache_status, so c.*p.objects and c.*p.bytes
        // pick this protocol's counters and one loop serves every row.
        const protocol_row& p = protocol_row_of(labels.protocol);
        double objects = c.*p.objects;
        double bytes = c.*p.bytes;
        if (!send_text(s, "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> %s <TD> %lu <TD> %.1f <TD> %lu <TD> %.1f <TD> %lu",
                       labels.cache_label, static_cast<unsigned long>(c.*p.objects),
                       100.0 * objects / (total_objects + 0.0001), static_cast<unsigned long>(c.*p.bytes),
                       100.0 * bytes / (total_bytes + 0.0001),
                       static_cast<unsigned long>(bytes / (objects + 0.0001))))
            return false;
    }
    // used is the share of cache_size_mb times 1048576 bytes. 52428800 bytes in a 100 MB cache
    // give 0.5, shown as 50.0% free and 50.0% used. The 0.000001 keeps a zero size from dividing
    // by zero.
    double used = total_bytes / ((get_config().cache_size_mb + 0.000001) * 1048576.0);
    // The Total row prints a fixed 100.0 in both share columns. Its average uses the same guarded
    // division as the rows.
    return send_text(s, "<TR ALIGN=RIGHT>  <TH ALIGN=CENTER> Total <TH> %lu <TH> %.1f <TH> %lu <TH> %.1f <TH> %lu",
                     static_cast<unsigned long>(c.total_objects), 100.0, static_cast<unsigned long>(c.total_bytes),
                     100.0, static_cast<unsigned long>(total_bytes / (total_objects + 0.0001)))
           && send_text(s,
                        "<TR ALIGN=center> <TD COLSPAN=6> Cache Size %d MB  : <B>%.1f</B> %% free, "
                        "<B>%.1f</B> %% used",
                        static_cast<int>(get_config().cache_size_mb), 100.0 * (1.0 - used), 100.0 * used);
}

bool send_hit_table(socket_t s, const cache_status& c)
{
    if (!send_text(s, "%s", table_break)
        || !send_text(s, "<TR><TD COLSPAN=6 ALIGN=CENTER><FONT SIZE=+1><B>Hit/Miss Ratio</B></FONT></TD></TR>")
        || !send_text(s, "<TR ALIGN=CENTER> <TD> Type <TD> Hit <BR> &nbsp; <TD> Hit <BR> [%%]<TD> Miss <br>&nbsp "
                         "<TD> Miss <br>[%%]"))
        return false;
    // Each protocol's figures are shares of all requests, not of its own.
    double requests = static_cast<double>(c.hits) + static_cast<double>(c.created) + 0.001;
    // Misses are the created counts. Out of 100 requests overall, 30 http hits show 30.0% even if
    // http had only 40 requests.
    for (const protocol_labels& labels : protocols) {
        const protocol_row& p = protocol_row_of(labels.protocol);
        if (!send_text(s, "<TR ALIGN=RIGHT> <TD ALIGN=CENTER> %s <TD> %lu <TD> %.1f <TD> %lu <TD> %.1f",
                       labels.hit_label, static_cast<unsigned long>(c.*p.hits), 100.0 * (c.*p.hits) / requests,
                       static_cast<unsigned long>(c.*p.created), 100.0 * (c.*p.created) / requests))
            return false;
    }
    return send_text(s, "<TR ALIGN=RIGHT> <TH ALIGN=CENTER> Total <TH> %lu <TH> %.1f <TH> %lu <TH> %.1f",
                     static_cast<unsigned long>(c.hits), 100.0 * c.hits / requests,
                     static_cast<unsigned long>(c.created), 100.0 * c.created / requests);
}

// The two states without a link send one row each. Only a connected link adds its address and the
// time to hang up.
bool send_dial_rows(socket_t s)
{
    switch (dial_state()) {
    case link_state::not_connected: return send_text(s, "<TR ALIGN=CENTER> <TD> Dial-Up <TD> not connected ");
    case link_state::connecting: return send_text(s, "<TR ALIGN=CENTER> <TD> Dial-Up <TD> connecting ");
    case link_state::connected: break;
    }
    if (!send_text(s, "<TR ALIGN=CENTER> <TD> Dial-Up <TD> connected ")
        || !send_text(s, "<TR ALIGN=CENTER> <TD> RAS IP address <TD> %s ", ras_address_text().text))
        return false;
    // When external_link reports a link, this fixed text replaces minutes_to_hang_up.
    if (external_link())
        return send_text(s, "<TR ALIGN=CENTER> <TD> Time to hang up <TD>infinite (connection was <BR>established "
                            "out of Brimlode)");
    return send_text(s, "<TR ALIGN=CENTER> <TD> Time to hang up <TD> %d minutes.", minutes_to_hang_up());
}

bool send_misc_table(socket_t s, const cache_status& c)
{
    // Shown as day/month/year, then hours, minutes and seconds, each zero-padded.
    system_time start = cache_start_time();
    return send_text(s, "%s", table_break)
           && send_text(s, "<TR><TD COLSPAN=2 ALIGN=CENTER><FONT SIZE=+1><B>Misc</B></FONT></TD></TR>")
           && send_dial_rows(s)
           && send_text(s, "<TR ALIGN=CENTER> <TD> Start time <TD> %02d/%02d/%04d %02d:%02d:%02d ", start.day,
                        start.month, start.year, start.hour, start.minute, start.second)
           && send_text(s, "<TR ALIGN=CENTER> <TD> Garbage Count <TD> %lu", static_cast<unsigned long>(c.garbage_count))
           && send_text(s, "<TR ALIGN=CENTER> <TD> Last garbage took<TD> %lu minutes",
                        static_cast<unsigned long>(c.garbage_minutes))
           && send_text(s, "<TR ALIGN=CENTER> <TD> Version <TD> %s", version_text)
           && send_text(s, "</TABLE></CENTER>");
}

}  // namespace

// The && chain sends each section in order and stops at the first failed send. The result is
// discarded because a failed send only ends the page early.
void serve_status(http_request* request)
{
    socket_t s = request->connection.client_socket;
    const cache_status& c = cache_counters();
    (void)(send_made_answer(s, "%s", no_cache_header) && send_text(s, "%s", background_line)
           && send_text(s, "<CENTER><H2>Status</H2><HR><BR>") && send_connections(s, request->connection.client_address)
           && send_cache_table(s, c) && send_hit_table(s, c) && send_misc_table(s, c));
}
