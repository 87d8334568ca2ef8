#pragma once

#include <netinet/in.h>

#include <string>

// How other hosts reach this one.
namespace net {

// The address, in dotted form, that this host's datagrams to `peer` carry
// as their source: how the peer knows this host. Empty when no route leads
// there. Asks the routing table only; nothing is sent.
std::string local_address_toward(const sockaddr_in& peer);

}  // namespace net
