// The stopping flag: set while the server goes down (and by the undo of a
// failed start); the client send step of the proxy and the gateways, and the
// relay loops of the side servers, give up when it is set.
#pragma once

bool server_stopping();
void set_server_stopping(bool stopping);
