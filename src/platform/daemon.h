#pragma once

#include <cstdint>
#include <span>
#include <string>

// What a headless service needs of the system beyond files and sockets: one
// running copy per installation, a wait on its descriptors, and the local
// time as its files show it.
namespace plat {

// An exclusive lock (flock) on the file at the drive-letter `path`, created
// when missing, held until unlock_installation or the end of the process.
// Taken: `fd` is the lock's descriptor, and the file holds this process's
// number for whoever finds it held. Held: another process has it, and
// `holder` is the number that process wrote (0 when unreadable). Failed: the
// file cannot be opened or locked; `error` is the system's error number
// (ENOENT when the path leads nowhere).
enum class InstallationLock { taken, held, failed };
InstallationLock lock_installation(const std::string& path, int& fd, long& holder, int& error);
void unlock_installation(int fd);

// Waits until one of `fds` is readable or `timeout_ms` passed (-1: no
// limit); `ready[i]` tells which. Answers how many are ready, 0 on timeout
// or when a signal cut the wait short.
int wait_readable(std::span<const int> fds, std::span<bool> ready, int timeout_ms);

// Raises the process's limit of open files to the most it may have (the
// hard limit) and answers the limit now in force.
uint64_t raise_open_file_limit();

// "2026-12-15 16:20:01": a time (seconds since 1970, UTC) in the local time
// zone.
std::string local_time_text(int64_t seconds);
// The current time in seconds since 1970.
int64_t now_seconds();

}  // namespace plat
