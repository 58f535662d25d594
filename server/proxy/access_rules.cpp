#include "server/proxy/access_rules.h"

#include "config/config.h"
#include "server/http/request.h"

#include <cstdio>
#include <cstring>

bool is_request_allowed(http_request* request)
{
    const config_record& config = get_config();
    if (config.access_enabled == 0 || config.access_rule_count == 0)
        return true;
    bool deny_list = config.access_deny != 0;

    // The URL without port: a pattern that holds one never matches. It is
    // no longer than a request line and its origin-form host; should it not
    // fit whole, its end might hold a denied pattern, so it is refused.
    char url[request_line_limit + 64];
    int length = snprintf(url, sizeof url, "%s://%s%s", request->scheme, request->host, request->path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof url)
        return false;
    const access_rule* rules = access_rules();
    for (uint32_t i = 0; i < config.access_rule_count; ++i)
        if (strstr(url, rules[i].url_pattern) != nullptr)
            return !deny_list;
    return deny_list;
}
