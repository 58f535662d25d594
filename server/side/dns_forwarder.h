// The DNS forwarder: queries that arrive on UDP port 53 go, unchanged, to the
// upstream server named by dns_server, and its answer, unchanged, back to the
// asker from the address that was asked. Messages are never parsed: each
// query has a socket of its own towards the upstream, so the answer that
// comes back on it is the answer to that query.
#pragma once

// Binds port 53 on all local addresses (a port that is taken fails the start,
// the reason in the error log) and starts receiving. The upstream is looked
// up anew at the first query after each start.
bool start_dns_forwarder();
// Closes the port. A query in flight ends when its answer comes, when its
// time-out passes, or when the server's sockets are shut down at the stop.
void stop_dns_forwarder();
