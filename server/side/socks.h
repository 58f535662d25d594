// The SOCKS server: SOCKS 4 CONNECT and BIND, and the 4a form of CONNECT
// that names the destination host, on socks_port.
#pragma once

// Listens on socks_port on all local addresses; false, the reason in the
// error log, when that fails.
bool start_socks();
// Closes the listening socket. Running relays end through the stop of the
// sockets and the stopping flag.
void stop_socks();
