// The FTP gateway: ftp:// URLs answered as HTML listings and files.
#pragma once

struct connection_context;

// Carries out the FTP conversation on the connected origin_socket and answers
// the browser; ends the connection on every path.
[[noreturn]] void process_ftp(connection_context* connection);
