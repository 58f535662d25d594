// The Gopher gateway: gopher:// URLs answered as HTML menus and documents.
#pragma once

struct http_request;

// Sends the selector on the connected origin_socket and answers the browser;
// returns when the answer is over.
void process_gopher(http_request* request);
