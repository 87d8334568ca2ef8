#pragma once

// The services of netd, started in the fuzzer's own process as netd starts
// them: the real sockets, transports and dispatch routines on their fixed
// ports. Binding those needs a network namespace of one's own (scripts/fuzz
// runs the targets in one).

#include <cstdint>
#include <string>

namespace files {
class PosixFiles;
}

namespace fuzz {

// Exports and files of the installation that the services' seeds name by handle.
inline constexpr const char* kKnownFiles[] = {"c:\\pub", "c:\\rw", "c:\\pub\\a.txt", "c:\\pub\\dir",
                                              "c:\\pub\\dir\\b.txt"};

// Once: the installation, the configuration and every service, NFS version
// 3 beside version 2 on netd's sockets. Ends the process when a service
// cannot start.
void start_services();
// Instead of start_services, and never with it in one process: NFS
// versions 2 and 3 (and MOUNT) as netsvc serves them, over the file layer
// with the host's own rules. Its handles are made from the files' inodes,
// new in every run, so that inputs name files by the stand-ins below.
// Answers the file layer they serve.
files::PosixFiles& start_posix_services();

// A stand-in of the 32 bytes of the handle of kKnownFiles[index] (below
// 10): start_posix_services' handles are new in every run, so the seeds
// carry these and the target puts the run's handles in their place.
std::string posix_stand_in(size_t index);
// Replaces every stand-in in `call` by the handle it stands for.
void put_posix_handles(std::string& call);

// Runs the server's passes until none serves anything.
void serve_all();

// A UDP socket of the fuzzer connected to a service port on loopback.
int datagram_client(uint16_t port);
// Reads and drops whatever has arrived on a socket.
void drain(int socket);

}  // namespace fuzz
