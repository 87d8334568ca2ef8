#pragma once

#include <netinet/in.h>
#include <string>

// Host names and dotted addresses, as the socket library of the original
// platform offered them. Addresses are in network byte order.
namespace plat {

// Reads dotted IPv4 text with the rules of inet_addr ("10.0.0.7", and the
// shorter and octal/hex forms it also takes). False when the text is not an
// address. "255.255.255.255" converts, although it is the value inet_addr
// answers for a failure.
bool dotted_ipv4(const std::string& text, in_addr_t& address);

// Looks a host name up with the system resolver and takes its first IPv4
// address. False when the name does not resolve to one.
bool resolve_ipv4(const std::string& name, in_addr_t& address);

}  // namespace plat
