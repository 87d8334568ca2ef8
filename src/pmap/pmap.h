#pragma once

#include <cstdint>

// The port mapper: fixed answers on UDP and TCP port 111, no registrations.
// The other services listen on the ports of the table over both protocols
// as well, PCNFSD over UDP only.
constexpr uint16_t PMAP_PORT = 111;
constexpr uint16_t MOUNT_PORT = 1058;
constexpr uint16_t NFS_PORT = 2049;
constexpr uint16_t PCNFSD1_PORT = 746;
constexpr uint16_t PCNFSD2_PORT = 747;

int pmap_init();
