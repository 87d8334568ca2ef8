#pragma once

#include "lockmgr/lock_manager.h"
#include "posixfiles/posix_files.h"

namespace files {

// The files under the lock manager's locks, reached through the host's file
// layer: a client's handle is resolved as the request's caller, who must be
// allowed to read the file (the export rules included), and each owner gets
// an open file description of the file for itself, opened by the service,
// whose locks are the host's own (plat::take_lock): they exclude the
// host's processes and every other owner's description.
//
// The description is opened for reading and writing, so that it can take
// exclusive locks; where the file or its file system refuses writing it is
// opened for reading, takes shared locks alone, and an exclusive request
// is answered rofs.
class PosixLockFiles final : public lockmgr::LockFiles {
public:
    explicit PosixLockFiles(PosixFiles& files) : files_(files) {}

    lockmgr::Status open(std::span<const unsigned char> handle, Request& request, lockmgr::FileId& file,
                         std::string& name, std::unique_ptr<lockmgr::LockDescription>& description) override;

private:
    PosixFiles& files_;
};

}  // namespace files
