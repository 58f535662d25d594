// The status and statistics page.
#pragma once

struct http_request;

// Sends the status page for "/admin/status".
void serve_status(http_request* request);
