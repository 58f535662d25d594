// The port tunnels: mail, news and telnet clients of the office reach their
// servers through fixed ports of the proxy machine, and the bytes are relayed
// to the destination at the same port.
//
//   SMTP   25   to mail_server               when mail_server is set
//   NNTP  119   to news_server               when news_server is set
//   telnet 23   to the host typed at a prompt when telnet_enabled is set
//   POP3  110   to mail_server, or the pop_mapping server of the user name
//
// Each tunnel is one TCP service; its destination is taken from the
// configuration at every start.
#pragma once

enum class tunnel_kind { smtp, nntp, telnet, pop3 };

// Whether the configuration asks for the tunnel.
bool tunnel_wanted(tunnel_kind kind);
// Listens on the tunnel's port; false (the reason in the error log) otherwise.
bool start_tunnel(tunnel_kind kind);
// Closes the listening socket; connections end through the stopping flag
// and the shutdown of their sockets.
void stop_tunnel(tunnel_kind kind);
