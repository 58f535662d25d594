// The FTP gateway: ftp:// URLs answered as HTML listings and files.
#pragma once

struct http_request;

// Carries out the FTP conversation on the connected origin_socket and answers
// the browser; returns when the conversation is over.
void process_ftp(http_request* request);
