#pragma once

#include <string>

// The system itself: which kind of Windows it stands in for, and programs
// started by name.
namespace plat {

// The console administers the service edition, which exists on Windows NT
// only. Linux offers what that edition needs, so the answer is always yes.
bool system_is_windows_nt();

// Starts the program at drive-letter path `path` with no arguments, detached:
// it runs on by itself, in a session of its own, after this process ends, and
// is never waited for. Its standard input is /dev/null; its output goes where
// this process's goes. Answers whether the program was started (false when
// the path names no executable file or it could not be run).
bool start_program_detached(const std::string& path);

}  // namespace plat
