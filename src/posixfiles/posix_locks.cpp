#include "posixfiles/posix_locks.h"

#include "platform/credentials.h"
#include "platform/file_locks.h"

namespace files {

namespace {

class Description final : public lockmgr::LockDescription {
public:
    Description(plat::Node open, bool writable) : open_(std::move(open)), writable_(writable) {}

    bool take(lockmgr::Range range, bool exclusive) override {
        int error = 0;
        return plat::take_lock(open_, range.offset, range.length, exclusive, error) == plat::LockTaken::ok;
    }

    void release(lockmgr::Range range) override { plat::release_lock(open_, range.offset, range.length); }

    bool conflicting(lockmgr::Range range, bool exclusive, lockmgr::Range& held, bool& held_exclusive) override {
        bool found = false;
        plat::HeldLock lock;
        if (plat::conflicting_lock(open_, range.offset, range.length, exclusive, found, lock) != 0 || !found)
            return false;
        held = lockmgr::Range{lock.offset, lock.length};
        held_exclusive = lock.exclusive;
        return true;
    }

    bool writable() const override { return writable_; }

private:
    plat::Node open_;
    bool writable_;
};

}  // namespace

lockmgr::Status PosixLockFiles::open(std::span<const unsigned char> handle, Request& request, lockmgr::FileId& file,
                                     std::string& name, std::unique_ptr<lockmgr::LockDescription>& description) {
    FileRef ref;
    switch (files_.resolve(handle, request, ref)) {
    case Status::ok:
        break;
    case Status::stale:
    case Status::badhandle:
    case Status::noent:
        return lockmgr::Status::stale_fh;
    case Status::acces:
    case Status::perm:
        return lockmgr::Status::denied;
    default:
        return lockmgr::Status::failed;
    }
    if (!ref.node)
        return lockmgr::Status::stale_fh;
    // Only stored data is locked: not a directory, a device or a fifo.
    if (ref.node->type() != plat::NodeType::regular)
        return lockmgr::Status::denied;
    uint32_t granted = 0;
    if (files_.check_access(ref, access::read, request, granted) != Status::ok || !(granted & access::read))
        return lockmgr::Status::denied;
    if (!files_.export_name(ref, request, name))
        return lockmgr::Status::stale_fh;
    // The service's own description, opened as the service: the caller's
    // identity the checks above took on goes first.
    plat::act_as_service();
    plat::Node open;
    bool writable = false;
    if (plat::open_for_locks(*ref.node, open, writable) != 0)
        return lockmgr::Status::failed;
    file = lockmgr::FileId{open.status().device, open.status().inode};
    description = std::make_unique<Description>(std::move(open), writable);
    return lockmgr::Status::granted;
}

}  // namespace files
