#pragma once

#include <netinet/in.h>

#include <string>

// What this host is called, as other hosts reach it.
namespace net {

// This host's name (gethostname), "localhost" when it has none.
std::string local_host_name();

// The address, in dotted form, that this host's datagrams to `peer` carry
// as their source: how the peer knows this host. Empty when no route leads
// there. Asks the routing table only; nothing is sent.
std::string local_address_toward(const sockaddr_in& peer);

}  // namespace net
