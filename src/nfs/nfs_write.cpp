// The procedures that change files: WRITE, CREATE, MKDIR, REMOVE, RMDIR,
// RENAME and SETATTR. The file layer checks the caller's right to make each
// change where it would land; a failed change answers the number of its
// failure as the status.

#include "core/trace.h"
#include "nfs/nfs_proc.h"

#include <cstring>

namespace {

// Answers a new entry's handle and attributes, as it now stands on disk;
// when it cannot be read back, `missing`.
u_int describe(const files::FileRef& made, DirOpRes& result, u_int missing) {
    if (nfs_attributes(made, result.attributes) != NFS_OK)
        return missing;
    std::memcpy(result.file.bytes, made.handle.bytes.data(), FHSIZE_BYTES);
    return NFS_OK;
}

}  // namespace

u_int nfs_write(const WriteArgs& args, AttrStat& result, Request& request) {
    files::FileRef file;
    u_int status = nfs_resolve(args.file, request, file);
    // beginoffset and totalcount tell nothing that offset and the data do not.
    files::Attributes after;
    if (status == NFS_OK)
        status = nfs_status(nfs_files().write(file, args.offset, args.data, args.length, request, after));
    if (status == NFS_OK)
        result.attributes = nfs_attr(after);
    trace(">>> NFS_WRITE: %s\n", file.path.c_str());
    return status;
}

u_int nfs_create(const CreateArgs& args, DirOpRes& result, Request& request) {
    files::FileRef dir, made;
    u_int status = nfs_resolve(args.where.dir, request, dir);
    if (status == NFS_OK)
        status = nfs_status(nfs_files().create(dir, args.where.name.view(), request, made));
    if (status == NFS_OK)
        status = describe(made, result, NFSERR_IO);
    trace(">>> NFS_CREATE: %s\n", made.path.c_str());
    return status;
}

u_int nfs_mkdir(const DirOpArgs& args, DirOpRes& result, Request& request) {
    files::FileRef dir, made;
    u_int status = nfs_resolve(args.dir, request, dir);
    if (status == NFS_OK)
        status = nfs_status(nfs_files().make_directory(dir, args.name.view(), request, made));
    if (status == NFS_OK)
        status = describe(made, result, NFSERR_NOENT);
    trace(">>> NFS_MKDIR: %s\n", made.path.c_str());
    return status;
}

u_int nfs_remove(const DirOpArgs& args, StatusRes&, Request& request) {
    files::FileRef dir;
    u_int status = nfs_resolve(args.dir, request, dir);
    if (status == NFS_OK)
        status = nfs_status(nfs_files().remove(dir, args.name.view(), request));
    trace(">>> NFS_REMOVE: %s\\%.*s\n", dir.path.c_str(), static_cast<int>(args.name.length), args.name.bytes);
    return status;
}

u_int nfs_rmdir(const DirOpArgs& args, StatusRes&, Request& request) {
    files::FileRef dir;
    u_int status = nfs_resolve(args.dir, request, dir);
    if (status == NFS_OK)
        status = nfs_status(nfs_files().remove_directory(dir, args.name.view(), request));
    trace(">>> NFS_RMDIR: %s\\%.*s\n", dir.path.c_str(), static_cast<int>(args.name.length), args.name.bytes);
    return status;
}

u_int nfs_rename(const RenameArgs& args, StatusRes&, Request& request) {
    files::FileRef from_dir, to_dir;
    u_int status = nfs_resolve(args.from.dir, request, from_dir);
    if (status == NFS_OK)
        status = nfs_resolve(args.to.dir, request, to_dir);
    if (status == NFS_OK)
        status = nfs_status(
            nfs_files().rename(from_dir, args.from.name.view(), to_dir, args.to.name.view(), request));
    trace(">>> NFS_RENAME: %s to %s", from_dir.path.c_str(), to_dir.path.c_str());
    return status;
}

u_int nfs_setattr(const SattrArgs& args, AttrStat& result, Request& request) {
    files::FileRef file;
    u_int status = nfs_resolve(args.file, request, file);
    if (status == NFS_OK) {
        // uid, gid and atime have nowhere to go.
        const Sattr& s = args.attributes;
        files::Changes changes;
        changes.set_mode = s.mode != SATTR_UNSET;
        changes.mode = s.mode;
        changes.set_size = s.size != SATTR_UNSET;
        changes.size = s.size;
        changes.set_mtime = s.mtime_seconds != SATTR_UNSET;
        changes.mtime = files::Time{static_cast<int64_t>(s.mtime_seconds), 0};
        status = nfs_status(nfs_files().change(file, changes, request));
    }
    // The attributes as the changes left them: the file looked at anew.
    if (status == NFS_OK)
        status = nfs_resolve(args.file, request, file);
    if (status == NFS_OK)
        status = nfs_attributes(file, result.attributes);
    trace(">>> NFS_SETATTR: %s\n", file.path.c_str());
    return status;
}
