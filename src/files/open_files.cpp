// The files the Windows file layer keeps open: the last five read, in slots
// taken in turn, and the one being written while WRITEs follow each other.

#include "files/windows_files.h"

#include <cstring>

#include "files/windows_rules.h"
#include "inode/inode.h"
#include "platform/errors.h"

namespace files {

namespace {
// A read slot keeps no file of a longer path, as it never did.
constexpr size_t kSlotPath = 259;
}  // namespace

void WindowsFiles::drop_read(uint64_t number) {
    for (ReadSlot& slot : read_)
        if (slot.fd >= 0 && slot.number == number) {
            plat::close(slot.fd);
            slot = ReadSlot{};
        }
}

void WindowsFiles::drop_read_child(const FileRef& dir, const plat::Entry& entry) {
    if (!entry || entry.missing() || entry.disk_name().empty())
        return;
    int64_t number = inode_lookup_child(static_cast<uint32_t>(dir.number), entry.disk_name());
    if (number > 0)
        drop_read(static_cast<uint64_t>(number));
}

void WindowsFiles::close_all() {
    for (ReadSlot& slot : read_)
        if (slot.fd >= 0) {
            plat::close(slot.fd);
            slot = ReadSlot{};
        }
    next_read_ = 0;
    close_written();
    for (Scan& scan : scans_)
        scan_forget(scan);
}

Status WindowsFiles::read(const FileRef& file, uint64_t offset, size_t count, unsigned char* buffer, size_t& got) {
    got = 0;
    plat::FileStatus st;
    if (!file.entry || !file.entry.status(st))
        return Status::noent;
    ReadSlot* slot = nullptr;
    for (ReadSlot& s : read_)
        if (s.fd >= 0 && s.number == file.number)
            slot = &s;
    // A slot's descriptor reads the file's present contents; only another
    // file at the place (replaced, or removed and made anew) needs a fresh open.
    if (slot && (slot->identity.device != st.identity.device || slot->identity.inode != st.identity.inode)) {
        plat::close(slot->fd);
        *slot = ReadSlot{};
        slot = nullptr;
    }
    int fd;
    bool kept = true;
    if (slot) {
        fd = slot->fd;
    } else {
        fd = file.entry.open(plat::open_read);
        if (fd < 0)
            return Status::io;
        plat::FileStatus opened;
        kept = file.path.size() <= kSlotPath && plat::fstat(fd, opened);
        if (kept) {
            ReadSlot& next = read_[next_read_];
            if (next.fd >= 0)
                plat::close(next.fd);
            next = ReadSlot{file.number, fd, opened.identity};
            next_read_ = (next_read_ + 1) % read_.size();
        }
    }
    int64_t n = plat::read_at(fd, buffer, count, offset);
    if (!kept)
        plat::close(fd);
    if (n < 0)
        return Status::io;
    got = static_cast<size_t>(n);
    return Status::ok;
}

void WindowsFiles::close_written() {
    if (written_.fd < 0)
        return;
    plat::close(written_.fd);
    written_ = WriteSlot{};
}

Status WindowsFiles::write(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length,
                           Request& request, Attributes& after) {
    if (!may_change(file.where(), request))
        return Status::acces;
    if (written_.fd < 0 || written_.number != file.number) {
        drop_read(file.number);
        close_written();
        if (!file.entry)
            return Status::noent;
        int fd = file.entry.open(plat::open_readwrite);
        if (fd < 0)
            return status_of(plat::last_error());
        written_ = WriteSlot{file.number, fd, drive_code(file.path)};
    }
    size_t done = 0;
    while (done < length) {
        // A short write (a full disk) reports its error at the next call.
        int64_t n = plat::write_at(written_.fd, data + done, length - done, offset + done);
        if (n < 0)
            return status_of(plat::last_error());
        if (n == 0)
            return Status::nospc;
        done += static_cast<size_t>(n);
    }
    // Answered only once on the disk: the client may forget what it wrote as
    // soon as the reply arrives.
    if (Status flushed = flush(written_.fd); flushed != Status::ok)
        return flushed;

    plat::FileStatus st;
    if (!plat::fstat(written_.fd, st))
        return Status::io;
    after = Attributes{};
    after.type = Attributes::Type::regular;
    after.mode = kModeFile;
    after.nlink = 1;
    after.size = st.size;
    after.used = st.size;
    after.blocksize = kBlockSize;
    after.rdev = static_cast<uint32_t>(written_.drive);
    after.fsid = static_cast<uint32_t>(written_.drive);
    after.fileid = file.number;
    // The reply carries the last access moved back by the hour adjustment,
    // as the server always answered a write.
    int64_t when = st.access_time - int64_t{hour_adjust_} * 3600;
    after.atime = after.mtime = after.ctime = Time{when, 0};
    return Status::ok;
}

}  // namespace files
