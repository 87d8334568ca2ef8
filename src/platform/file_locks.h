#pragma once

#include <cstdint>

#include "platform/posix_fs.h"

// Byte-range locks of an open file description (the kernel's "OFD" locks):
// they belong to the description, not to the process, so that every
// description is an owner of its own. They conflict with the locks of every
// other description and with the classic process locks (fcntl F_SETLK) of
// any process, this one included. Closing the description's last
// descriptor lets all of them go.
//
// Ranges are `offset` and `length` bytes, length 0 running to the end of
// the file however long it grows; a range whose end lies past the largest
// offset the kernel knows (2^63 - 1) is taken as running to the end.
// Offsets past it cannot be locked (EOVERFLOW).
namespace plat {

// Opens the regular file of `node` anew for its locks alone: a description
// of its own, for reading and writing when the file and its file system
// allow it (only such a description takes exclusive locks), else for
// reading. Never waits (a lease held on the file answers EWOULDBLOCK).
// 0 or the errno of the failure.
int open_for_locks(const Node& node, Node& out, bool& writable);

enum class LockTaken { ok, conflict, error };

// Takes the range, shared or exclusive, without waiting: a lock of the
// description over part of it is replaced (upgraded, downgraded, split) as
// the kernel does for one owner. `error` is set with LockTaken::error.
LockTaken take_lock(const Node& open, uint64_t offset, uint64_t length, bool exclusive, int& error);
// Gives the range up; the description's locks outside it stay.
int release_lock(const Node& open, uint64_t offset, uint64_t length);

struct HeldLock {
    uint64_t offset = 0;
    uint64_t length = 0;  // 0: to the end of the file
    bool exclusive = false;
};
// The first lock of another owner that would conflict with taking the
// range: `found` and what it covers.
int conflicting_lock(const Node& open, uint64_t offset, uint64_t length, bool exclusive, bool& found,
                     HeldLock& held);

}  // namespace plat
