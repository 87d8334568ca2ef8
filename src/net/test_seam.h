#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "net/net.h"

// What the socket layer offers its tests alone.

// Creates, binds and makes non-blocking an IPv4 socket (datagram or stream)
// and appends it to the list. Answers the socket, or -1 with net_last_error()
// set. A stream socket may be bound again while connections of an earlier run
// linger on its port.
int net_socket(int type, int protocol, const sockaddr_in& address);
int net_last_error();
// The listed sockets in list order: service sockets and open connections.
std::vector<int> net_sockets();
// The open connections, in list order.
std::vector<int> net_connections();
// Changes whenever the list changes, or what a socket waits for.
unsigned net_generation();
// Whether the loop waits for the socket to be writable, not readable: a
// held connection, whose calls wait unread until its replies drain.
bool net_waits_to_send(int socket);

// The clock of the idle and stall limits, in milliseconds (monotonic).
int64_t net_now_ms();
// Closes the connections that have been idle since before now_ms -
// NET_IDLE_LIMIT_MS; answers how many. net_serve_ready does this with the
// current time.
int net_close_idle(int64_t now_ms);
// Looks at the held connections: one whose replies went out or were
// acknowledged since the last look made progress at now_ms (and counts as
// active); one whose last progress, or its hold, was at or before now_ms -
// NET_STALL_LIMIT_MS is closed, with a reset. Answers how many. net_serve_ready
// does this with the current time.
int net_close_stalled(int64_t now_ms);
