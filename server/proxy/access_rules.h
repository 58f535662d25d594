// The administrator's list of URL patterns, used as an allow or a deny list.
#pragma once

struct http_request;

// Whether the request may go on: the first pattern that occurs (case counts)
// in "scheme://host" + path decides; no match refuses on an allow list and
// allows on a deny list. Without restriction, or with an empty list, allowed.
bool is_request_allowed(http_request* request);
