/*
 * Lookups into one table of the three protocols: by scheme, by protocol_id, or by the stamp digit
 * of an object file. Lookups by scheme or by id always return a row, with http's as the fallback.
 * The lookup by digit returns nullptr when no row has that digit.
 */
#include "server/cache/protocols.h"

#include "config/config.h"
#include "server/cache/cache_status.h"

#include <strings.h>

namespace {

// The rows stand in protocol_id order (http 0, ftp 1, gopher 2), so rows[id] is the row of id.
constexpr protocol_row rows[] = {
    {protocol_http, "http", 80, 1, &config_record::ttl_http_days, &config_record::max_http_object_kb,
     &cache_status::http_bytes, &cache_status::http_objects, &cache_status::http_hits, &cache_status::http_created},
    {protocol_ftp, "ftp", 21, 2, &config_record::ttl_ftp_days, &config_record::max_ftp_object_kb,
     &cache_status::ftp_bytes, &cache_status::ftp_objects, &cache_status::ftp_hits, &cache_status::ftp_created},
    {protocol_gopher, "gopher", 70, 3, &config_record::ttl_gopher_days, &config_record::max_gopher_object_kb,
     &cache_status::gopher_bytes, &cache_status::gopher_objects, &cache_status::gopher_hits,
     &cache_status::gopher_created},
};

}  // namespace

const protocol_row& protocol_of_scheme(const char* scheme)
{
    for (const protocol_row& row : rows)
        if (scheme != nullptr && strcasecmp(scheme, row.scheme) == 0)
            return row;
    // A null or unknown scheme, such as "wais", gets the http row.
    return rows[protocol_http];
}

const protocol_row& protocol_row_of(protocol_id id)
{
    // An id outside 0 to 2 also falls back to http.
    return rows[id >= protocol_http && id <= protocol_gopher ? id : protocol_http];
}

const protocol_row* protocol_of_digit(int digit)
{
    for (const protocol_row& row : rows)
        if (row.stamp_digit == digit)
            return &row;
    // Reached when no row has the digit, for example a stamp minute ending in 7.
    return nullptr;
}
