#pragma once

#include <cstdint>

// The port mapper on UDP and TCP port 111, and the other services' ports.
// The other services listen on the ports of the table over both protocols
// as well, PCNFSD over UDP only.
constexpr uint16_t PMAP_PORT = 111;
constexpr uint16_t MOUNT_PORT = 1058;
constexpr uint16_t NFS_PORT = 2049;
constexpr uint16_t PCNFSD1_PORT = 746;
constexpr uint16_t PCNFSD2_PORT = 747;

// netd's: fixed answers from the table above, whatever protocol is asked
// for, no registrations, no DUMP.
int pmap_init();

// The service edition's, when the system runs no port mapper of its own:
// every answer from what the started services serve (net_served()), so it
// is truthful whatever started: GETPORT gives the port of a program,
// version and protocol served and 0 for the rest, DUMP lists every row, this
// service's own included. SET and UNSET are refused. 1 or 0.
int pmap_start_served();

// The system's port mapper (rpcbind).
// Whether one answers on port 111 of this host (a NULL call to loopback
// over TCP, which a host without one refuses at once).
bool pmap_system_running();
// Registers every row of net_served() with it, each program and version
// unregistered first (left from an earlier run that ended without doing it);
// false when one was refused. The rows are remembered for
// pmap_system_unregister, which takes every one of them back.
bool pmap_system_register();
void pmap_system_unregister();
