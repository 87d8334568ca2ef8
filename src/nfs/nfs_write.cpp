// The procedures that change files: WRITE, CREATE, MKDIR, REMOVE, RMDIR,
// RENAME and SETATTR. Each checks, in this order, the handle, the name and
// the caller's right to write there; a failed file call answers the
// C-runtime error number of the failure as the status.

#include "net/net.h"
#include "core/spool.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "nfs/fileio.h"
#include "inode/inode.h"
#include "nfs/nfs_proc.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/windir.h"

namespace {

// A name is one component of the directory it is given with, so it may not
// carry a separator, and it may not name the directory or its parent, not
// even in a form that the file system shortens to nothing: RMDIR of "..."
// would otherwise remove the directory it was given.
bool acceptable_name(std::string_view name) {
    return name.find_first_of("\\/:") == std::string_view::npos && !nfs_names_directory_itself(name);
}

bool may_write(const std::string& path, LinkRule last = LinkRule::follow) {
    return can_write(path, current_caller().address, last);
}

// What the procedures change, checked by the rules of the export that holds
// it on disk: a client may change only what it may write, never the
// directory of an export (nor one holding it) by REMOVE, RMDIR or RENAME, and
// never a control file of the spool directory, which is the server's.
enum class Change { make, write, take_away, rename_onto };

u_int change_allowed(const std::string& path, Change change) {
    LinkRule last = change == Change::take_away ? LinkRule::itself : LinkRule::follow;
    if (!may_write(path, last))
        return NFSERR_ACCES;
    if (change == Change::take_away && exps_holds_export_root(path))
        return NFSERR_ACCES;
    if (change != Change::take_away && spool_control_file(path))
        return NFSERR_ACCES;
    return NFS_OK;
}

// The directory's handle and the name, checked, give the path of the entry
// to change: NFS_OK, or the status to answer.
u_int entry_path(const DirOpArgs& args, std::string& dir, std::string& path, Change change) {
    u_int status = nfs_resolve(args.dir, dir);
    if (status != NFS_OK)
        return status;
    if (!acceptable_name(args.name.view()))
        return NFSERR_ACCES;
    path.assign(dir).append("\\").append(args.name.view());
    return change_allowed(path, change);
}

// Answers a new entry's handle and attributes, read back from the disk.
// When it cannot be found: `missing`, or with 0 the error of the search.
// The handle is that of the name as it now stands on disk: a new name as
// the client gave it, an existing one as it was already spelled.
u_int describe_new(const std::string& dir, std::string& path, DirOpRes& result, u_int missing) {
    std::string on_disk = plat::disk_name(path);
    if (!on_disk.empty())
        path.assign(dir).append("\\").append(on_disk);
    int error = 0;
    if (!file_getattr(path, result.attributes, &error)) {
        if (missing == 0)
            missing = error > 0 ? static_cast<u_int>(error) : NFSERR_NOENT;
        return nfs_missing_status(error, missing);
    }
    result.file = pntofh(path);
    return fh_number(result.file) == 0 ? NFSERR_NOSPC : NFS_OK;
}

// After a REMOVE or RMDIR: the table lets go of the file under the name the
// client gave and the one it had on disk, so that the file's number is never
// handed to whatever is made there next.
void forget_entry(uint32_t dir_number, std::string_view given, std::string_view on_disk) {
    inode_forget_child(dir_number, given);
    if (!on_disk.empty() && on_disk != given)
        inode_forget_child(dir_number, on_disk);
}

// The status of a failed platform call; never 0, which would tell the client
// that nothing failed.
u_int failed_call() {
    int error = plat::last_error();
    return error > 0 ? static_cast<u_int>(error) : NFSERR_IO;
}

}  // namespace

void nfs_write(SVCXPRT* transport) {
    static unsigned char data[NFS_DATA_MAX];
    WriteArgs args;
    args.data = data;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_writeargs), &args, "nfs_write: cannot decode"))
        return;
    static std::string path;
    AttrStat result;
    result.status = nfs_resolve(args.file, path);
    if (result.status == NFS_OK)
        result.status = change_allowed(path, Change::write);
    // beginoffset and totalcount tell nothing that offset and the data do not.
    if (result.status == NFS_OK)
        result.status = static_cast<u_int>(
            file_write(fh_number(args.file), args.offset, args.length, data, result.attributes));
    trace(">>> NFS_WRITE: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_attrstat), &result, "nfs_write: cannot reply", xdr_fn(xdr_nfs_writeargs),
              &args);
}

void nfs_create(SVCXPRT* transport) {
    CreateArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_createargs), &args, "nfs_creatargs: cannot decode"))
        return;
    static std::string dir, path;
    DirOpRes result;
    result.status = entry_path(args.where, dir, path, Change::make);
    // A wildcard would make the attribute search answer for some other
    // entry, as it would in LOOKUP.
    if (result.status == NFS_OK && args.where.name.view().find_first_of("*?") != std::string_view::npos)
        result.status = NFSERR_NOENT;
    if (result.status == NFS_OK) {
        readcache_drop(path);
        // Emptying a file that held data must be on the disk before the
        // reply, or a crash brings back data the client was told is gone. A
        // new or already empty file loses no data that way, and is spared a
        // flush that costs as much as a WRITE's.
        plat::FileStatus before;
        bool empties_data = plat::stat(path, before) && before.size > 0;
        // Made or emptied, and writable; the requested attributes are not
        // applied. An existing file that cannot be emptied (read-only, a
        // directory) is answered with the error, not with its attributes.
        int fd = plat::open(path, plat::open_readwrite | plat::open_create | plat::open_truncate);
        if (fd >= 0) {
            u_int flushed = empties_data ? static_cast<u_int>(file_flush(fd)) : NFS_OK;
            plat::close(fd);
            result.status = flushed != NFS_OK ? flushed : describe_new(dir, path, result, NFSERR_IO);
        } else {
            result.status = failed_call();
        }
    }
    trace(">>> NFS_CREATE: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_diropres), &result, "nfs_create: cannot reply", xdr_fn(xdr_nfs_createargs),
              &args);
}

void nfs_mkdir(SVCXPRT* transport) {
    // Only the directory and the name: the attributes after them are ignored
    // unread, so a call that leaves them out works as well.
    DirOpArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_diropargs), &args, "nfs_mkdir: cannot decode"))
        return;
    static std::string dir, path;
    DirOpRes result;
    result.status = entry_path(args, dir, path, Change::make);
    if (result.status == NFS_OK && !plat::mkdir(path))
        result.status = failed_call();
    if (result.status == NFS_OK)
        result.status = describe_new(dir, path, result, 0);
    trace(">>> NFS_MKDIR: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_diropres), &result, "nfs_mkdir: cannot reply", xdr_fn(xdr_nfs_diropargs),
              &args);
}

void nfs_remove(SVCXPRT* transport, bool directory) {
    DirOpArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_diropargs), &args, "nfs_remove: cannot decode args"))
        return;
    static std::string dir, path;
    u_int status = entry_path(args, dir, path, Change::take_away);
    if (status == NFS_OK) {
        // The table knows the file by its name on disk, which the client may
        // have spelled otherwise.
        std::string on_disk = plat::disk_name(path);
        bool removed;
        if (directory) {
            removed = plat::rmdir(path);
        } else {
            readcache_drop(path);
            removed = plat::remove(path);
        }
        if (!removed)
            status = failed_call();
        else
            forget_entry(fh_number(args.dir), args.name.view(), on_disk);
        // The C-runtime number of a directory that is not empty is no NFS
        // status; clients know NFSERR_NOTEMPTY.
        if (directory && status == plat::crt_enotempty)
            status = NFSERR_NOTEMPTY;
    }
    trace(directory ? ">>> NFS_RMDIR: %s\n" : ">>> NFS_REMOVE: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_stat), &status, "nfs_remove: cannot reply", xdr_fn(xdr_nfs_diropargs),
              &args);
}

void nfs_rename(SVCXPRT* transport) {
    RenameArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_renameargs), &args, "nfs_rename: cannot decode"))
        return;
    static std::string from_dir, to_dir, from, to;
    u_int status = nfs_resolve(args.from.dir, from_dir);
    if (status == NFS_OK)
        status = nfs_resolve(args.to.dir, to_dir);
    if (status == NFS_OK && (!acceptable_name(args.from.name.view()) || !acceptable_name(args.to.name.view())))
        status = NFSERR_ACCES;
    if (status == NFS_OK) {
        from.assign(from_dir).append("\\").append(args.from.name.view());
        to.assign(to_dir).append("\\").append(args.to.name.view());
        status = change_allowed(from, Change::take_away);
        if (status == NFS_OK)
            status = change_allowed(to, Change::rename_onto);
    }
    std::string from_on_disk;
    if (status == NFS_OK) {
        from_on_disk = plat::disk_name(from);
        readcache_drop(from);
    }
    // Never replaces an existing target (17), never crosses drives (18).
    if (status == NFS_OK && !plat::rename(from, to))
        status = failed_call();
    // The file keeps its number under its new name, so that handles from
    // before (an open file's, say) go on naming it and the old name, when
    // used again, names a new file.
    if (status == NFS_OK) {
        std::string_view from_name = from_on_disk.empty() ? args.from.name.view() : std::string_view(from_on_disk);
        std::string to_on_disk = plat::disk_name(to);
        std::string_view to_name = to_on_disk.empty() ? args.to.name.view() : std::string_view(to_on_disk);
        uint32_t from_dir_number = fh_number(args.from.dir), to_dir_number = fh_number(args.to.dir);
        if (from_name != args.from.name.view())
            inode_forget_child(from_dir_number, args.from.name.view());
        inode_move_child(from_dir_number, from_name, to_dir_number, to_name);
    }
    trace(">>> NFS_RENAME: %s to %s", from.c_str(), to.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_stat), &status, "nfs_rename: cannot reply", xdr_fn(xdr_nfs_renameargs),
              &args);
}

namespace {

// Only the owner's write bit has a counterpart here: the read-only attribute.
// Setting it this way also clears hidden, system and archive.
void apply_mode(const std::string& path, u_int mode) {
    readcache_drop(path);
    plat::set_attributes(path, (mode & 0200) ? plat::attr_normal : plat::attr_readonly);
}

// Cuts the file to `size` bytes or extends it with zero bytes, under the
// rule of every write: a read-only file is refused. Answers NFS_OK or the
// C-runtime number of the failure.
u_int apply_size(const std::string& path, u_int size) {
    readcache_drop(path);
    int fd = plat::open(path, plat::open_readwrite);
    if (fd < 0) {
        u_int status = failed_call();
        plat::message_box(plat::main_window(), path, "cannot open file in setattr");
        return status;
    }
    u_int status = plat::set_size(fd, size) ? NFS_OK : failed_call();
    // A size is data: a file cut short must not grow back after a crash.
    if (status == NFS_OK)
        status = static_cast<u_int>(file_flush(fd));
    plat::close(fd);
    return status;
}

// The time goes on an existing file that can be opened, as a time set
// through an open file would; a directory keeps its own.
void apply_write_time(const std::string& path, u_int seconds) {
    readcache_drop(path);
    int fd = plat::open(path, plat::open_read);
    if (fd >= 0) {
        plat::set_write_time(path, static_cast<int64_t>(seconds));
        plat::close(fd);
    }
}

}  // namespace

void nfs_setattr(SVCXPRT* transport) {
    SattrArgs args;
    if (!nfs_decode(transport, xdr_fn(xdr_nfs_sattrargs), &args, "nfs_setattr: cannot decode"))
        return;
    static std::string path;
    AttrStat result;
    result.status = nfs_resolve(args.file, path);
    if (result.status == NFS_OK && spool_control_file(path))
        result.status = NFSERR_ACCES;
    // A caller that may not write here is answered as if the change had been
    // made: with the attributes as they are. Failures of the mode and the
    // time are ignored the same way (the attributes in the reply tell what
    // took effect); a size that cannot be applied is answered with its error,
    // and what would have followed it is left undone.
    if (result.status == NFS_OK && may_write(path)) {
        const Sattr& s = args.attributes;
        // The size is written as any data is, so it goes between the two
        // directions of the mode: after the file was made writable, before
        // it is made read-only. The time comes last, so that changing the
        // size does not overwrite it.
        bool mode_set = s.mode != SATTR_UNSET;
        bool to_writable = mode_set && (s.mode & 0200);
        if (to_writable)
            apply_mode(path, s.mode);
        if (s.size != SATTR_UNSET)
            result.status = apply_size(path, s.size);
        // After a refused size nothing more is changed.
        if (result.status == NFS_OK && mode_set && !to_writable)
            apply_mode(path, s.mode);
        if (result.status == NFS_OK && s.mtime_seconds != SATTR_UNSET)
            apply_write_time(path, s.mtime_seconds);
        // uid, gid and atime have nowhere to go.
    }
    int error = 0;
    if (result.status == NFS_OK && !file_getattr(path, result.attributes, &error))
        result.status = nfs_missing_status(error, NFSERR_NOENT);
    trace(">>> NFS_SETATTR: %s\n", path.c_str());
    nfs_reply(transport, xdr_fn(xdr_nfs_attrstat), &result, "nfs_setattr: cannot reply", xdr_fn(xdr_nfs_sattrargs),
              &args);
}
