// The configuration page: the settings in force, as read at start-up. Every
// line holds at most one setting text of at most 255 characters, so each
// fits send_text's 300 bytes; the page is cut short at the first failed send.
#include "config/config.h"
#include "server/admin/admin_pages.h"
#include "server/core/socket_io.h"
#include "server/http/made_answer.h"
#include "server/http/request.h"

#include <cstring>

namespace {

// Any nonzero flag shows as "yes".
const char* yes_no(uint32_t value)
{
    return value != 0 ? "yes" : "no";
}

// The && chain stops at the first failed send and returns false, so the page stops there too.
bool send_general_and_cache(socket_t s, const config_record& c)
{
    return send_text(s, "<BR><H3> General </H3>")
           && send_text(s, "Log access : <B>%s</B>\n", yes_no(c.log_access))
           && send_text(s, "Secure Interfaces : <B>%s</B>\n", c.secure_interfaces)
           && send_text(s, "<HR><BR><H3> Cache </H3>")
           && send_text(s, "Cache size : <B>%lu</B> MB\n", static_cast<unsigned long>(c.cache_size_mb))
           && send_text(s, "Maximum size of http objects in cache   : <B>%lu</B> kB\n",
                        static_cast<unsigned long>(c.max_http_object_kb))
           && send_text(s, "Maximum size of ftp objects in cache    : <B>%lu</B> kB\n",
                        static_cast<unsigned long>(c.max_ftp_object_kb))
           && send_text(s, "Maximum size of gopher objects in cache : <B>%lu</B> kB\n",
                        static_cast<unsigned long>(c.max_gopher_object_kb))
           && send_text(s, "Cache enabled : <B>%s</B>\n", yes_no(c.cache_enabled))
           && send_text(s, "Continue loading aborted objects : <B>%s</B>\n", yes_no(c.continue_aborted))
           && send_text(s, "Keep aborted objects : <B>%s</B>\n", yes_no(c.keep_aborted));
}

bool send_network(socket_t s, const config_record& c)
{
    // A failed send in the fixed lines ends the section before the POP mappings.
    if (!send_text(s, "<HR><H3> Network </H3>") || !send_text(s, "Port : <B>%d</B>\n", c.proxy_port)
        || !send_text(s, "Mail server : <B>%s</B>\n", c.mail_server)
        || !send_text(s, "News server : <B>%s</B>\n", c.news_server))
        return false;
    // The heading is sent only when there is at least one mapping.
    if (c.pop_mapping_count != 0) {
        if (!send_text(s, "Mapping usernames to POP servers\n"))
            return false;
        // Bounded by both the count and max_list_records, so a count above the list's capacity
        // shows only its first max_list_records entries.
        for (uint32_t i = 0; i < c.pop_mapping_count && i < max_list_records; ++i)
            if (!send_text(s, "    <B>%-14s</B> at <B>%s</B>\n", pop_mappings()[i].pop_user,
                           pop_mappings()[i].pop_server))
                return false;
    }
    // Whether this tail succeeds is the section's result.
    return send_text(s, "Telnet      : <B>%s</B>\n", yes_no(c.telnet_enabled))
           && send_text(s, "Use SOCKS   : <B>%s</B>\n", yes_no(c.use_socks))
           && send_text(s, "DNS server  : <B>%s</B>\n", c.dns_server)
           && send_text(s, "SOCKS port  : <B>%u</B>\n", static_cast<unsigned>(c.socks_port));
}

bool send_ttl(socket_t s, const config_record& c)
{
    if (!send_text(s, "<HR><H3> TTL </H3>")
        || !send_text(s, "Default time-to-live for http objects   : <B>%lu</B> days\n",
                      static_cast<unsigned long>(c.ttl_http_days))
        || !send_text(s, "Default time-to-live for ftp objects    : <B>%lu</B> days\n",
                      static_cast<unsigned long>(c.ttl_ftp_days))
        || !send_text(s, "Default time-to-live for gopher objects : <B>%lu</B> days\n",
                      static_cast<unsigned long>(c.ttl_gopher_days)))
        return false;
    // Same pattern as the mappings: a heading only when rules exist, then at most max_list_records
    // lines.
    if (c.ttl_rule_count != 0) {
        if (!send_text(s, "TTLs based on URL :\n"))
            return false;
        for (uint32_t i = 0; i < c.ttl_rule_count && i < max_list_records; ++i)
            if (!send_text(s, "<B>%6lu</B> days for <B>%s</B>\n", static_cast<unsigned long>(ttl_rules()[i].ttl_days),
                           ttl_rules()[i].url_pattern))
                return false;
    }
    return true;
}

bool send_access_and_dial(socket_t s, const config_record& c)
{
    if (!send_text(s, "<HR><H3> Access restriction </H3>")
        || !send_text(s, "Type : <B>%s</B>\n", c.access_deny == 0 ? "allow" : "deny"))
        return false;
    // Unlike the other lists there is no heading, so zero rules simply shows no lines.
    for (uint32_t i = 0; i < c.access_rule_count && i < max_list_records; ++i)
        if (!send_text(s, "<B>%s</B>\n", access_rules()[i].url_pattern))
            return false;

    if (!send_text(s, "<HR><H3> Dial </H3>"))
        return false;
    // A dial entry of exactly "(none)" means no dialling is configured, so the autodial and
    // hang-up lines are left out.
    if (strcmp(c.dial_entry, "(none)") == 0)
        return send_text(s, "Connection name : (none)\n");
    return send_text(s, "Connection name  : <B>%s</B>\n", c.dial_entry)
           && send_text(s, "Autodial enabled : <B>%s</B>\n", yes_no(c.autodial_enabled))
           && send_text(s, "Hang Up after    : <B>%u</B> minutes\n", static_cast<unsigned>(c.hang_up_minutes));
}

}  // namespace

// The sections go out in order and stop at the first failed send. The chain's result is discarded,
// and returning true tells the router the request was answered either way.
bool serve_configuration(http_request* request)
{
    socket_t s = request->connection.client_socket;
    const config_record& c = get_config();
    (void)(send_made_answer(s, "%s", no_cache_header_pre) && send_text(s, "%s", background_line)
           && send_text(s, "<H2>Configuration</H2><HR>") && send_general_and_cache(s, c)
           && send_network(s, c) && send_ttl(s, c) && send_access_and_dial(s, c));
    return true;
}
