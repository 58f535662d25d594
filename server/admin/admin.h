// The administration pages under "/admin".
#pragma once

struct http_request;

// Whether path is "/admin" as a whole first segment ("/admin", "/admin/...",
// "/admin?..."), so that a site's "/admin.php" or "/administrator" is not.
bool is_admin_path(const char* path);
// The same for "/manager", which is sent on to "/admin".
bool is_manager_path(const char* path);

// Answers the request; the connection thread then ends the connection.
void serve_admin(http_request* request);
