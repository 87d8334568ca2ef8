// The procedures that change files: SETATTR, WRITE, CREATE, MKDIR, SYMLINK,
// MKNOD, REMOVE, RMDIR, RENAME, LINK and COMMIT. Each answers the weak cache
// consistency data of what it changed: the attributes before the act, read
// just before it, and after it, read anew, whether the act succeeded or not.

#include "core/trace.h"
#include "nfs3service/nfs3_proc.h"

#include <array>
#include <cstring>
#include <limits>

namespace {

using namespace nfs3;

// Where WRITE's data lands as its call is decoded.
std::array<unsigned char, NFS3_DATA_MAX> g_write_data;

// A new entry's handle and its attributes as it now stands.
void describe(const files::FileRef& made, CreateRes& result, Request& request) {
    result.object = {TRUE, nfs3_handle(made.handle)};
    nfs3_post_op_fresh(result.object.handle, request, result.attributes);
}

files::Status apply_initial(const files::FileRef& made, const files::Changes& changes, Request& request) {
    if (!nfs3_changes_anything(changes))
        return files::Status::ok;
    return nfs3_files().change(made, changes, request);
}

// CREATE on a layer that cannot make files as version 3 asks, but can make
// them as version 2 does (an existing one emptied): the name looked up first.
files::Status create_plainly(const files::FileRef& dir, std::string_view name, const files::CreateHow& how,
                             Request& request, files::FileRef& made) {
    files::FileLayer& layer = nfs3_files();
    files::Status found = layer.lookup(dir, name, request, made);
    if (found == files::Status::ok) {
        files::Attributes a;
        if (how.mode == files::CreateHow::Mode::guarded || layer.attributes(made, a) != files::Status::ok ||
            a.type != files::Attributes::Type::regular)
            return files::Status::exist;
        // Unchecked: the file there is taken as it is, and only a size asked
        // for changes it.
        files::Changes size;
        size.set_size = how.initial.set_size;
        size.size = how.initial.size;
        return apply_initial(made, size, request);
    }
    if (found != files::Status::noent)
        return found;
    files::Status status = layer.create(dir, name, request, made);
    if (status == files::Status::ok)
        status = apply_initial(made, how.initial, request);
    return status;
}

uint64_t verifier_number(const Verifier& verifier) {
    uint64_t value = 0;
    for (unsigned char byte : verifier.bytes)
        value = value << 8 | byte;
    return value;
}

}  // namespace

bool_t xdr_write3_args(XDR* xdrs, Write3Args* args) {
    if (xdrs->x_op == XDR_DECODE) {
        args->data = g_write_data.data();
        args->capacity = static_cast<u_int>(g_write_data.size());
    }
    return xdr_writeargs(xdrs, args);
}

u_int nfs3_setattr(const SetattrArgs& args, WccRes& result, Request& request) {
    files::FileRef file;
    files::Attributes a;
    u_int status = nfs3_resolve_for_change(args.object, request, file, a, result.wcc);
    if (status == NFS3_OK && args.check_ctime) {
        // The guard: the change is made only to the file as the client last saw it.
        Time ctime = nfs3_fattr(a).ctime;
        if (ctime.seconds != args.guard_ctime.seconds || ctime.nseconds != args.guard_ctime.nseconds)
            status = NFS3ERR_NOT_SYNC;
    }
    const Sattr& s = args.attributes;
    if (status == NFS3_OK && ((s.set_atime == SET_TO_CLIENT_TIME && s.atime.nseconds >= 1000000000) ||
                              (s.set_mtime == SET_TO_CLIENT_TIME && s.mtime.nseconds >= 1000000000)))
        status = NFS3ERR_INVAL;
    if (status == NFS3_OK)
        status = nfs3_status(apply_initial(file, nfs3_changes(s), request));
    nfs3_wcc_after(args.object, request, result.wcc);
    trace(">>> NFS3_SETATTR: %s\n", file.where().c_str());
    return status;
}

u_int nfs3_write(const Write3Args& args, WriteRes& result, Request& request) {
    files::FileRef file;
    files::Attributes a;
    u_int status = nfs3_resolve_for_change(args.file, request, file, a, result.wcc);
    if (status == NFS3_OK) {
        if (a.type == files::Attributes::Type::directory)
            status = NFS3ERR_ISDIR;
        else if (a.type != files::Attributes::Type::regular || args.count != args.length)
            status = NFS3ERR_INVAL;
        else if (args.offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - args.length)
            status = NFS3ERR_FBIG;
    }
    bool written = false;
    if (status == NFS3_OK) {
        files::Attributes after;
        files::Stability done = files::Stability::file_sync;
        status = nfs3_status(nfs3_files().write_stable(file, args.offset, args.data, args.length,
                                                       static_cast<files::Stability>(args.stable), request,
                                                       after, done));
        if (status == NFS3_OK) {
            written = true;
            result.wcc.after = {TRUE, nfs3_fattr(after)};
            result.count = args.length;
            result.committed = static_cast<u_int>(done) < args.stable ? args.stable : static_cast<u_int>(done);
            result.verifier = nfs3_write_verifier();
        }
    }
    if (!written)
        nfs3_wcc_after(args.file, request, result.wcc);
    trace(">>> NFS3_WRITE: %s\n", file.where().c_str());
    return status;
}

u_int nfs3_create(const CreateArgs& args, CreateRes& result, Request& request) {
    files::FileRef dir, made;
    u_int status = nfs3_resolve_dir_for_change(args.where.dir, request, dir, result.dir_wcc);
    if (status == NFS3_OK)
        status = nfs3_check_name(args.where.name.view(), NFS3ERR_EXIST);
    if (status == NFS3_OK) {
        files::CreateHow how;
        switch (args.mode) {
        case GUARDED:
            how.mode = files::CreateHow::Mode::guarded;
            break;
        case EXCLUSIVE:
            // Nothing to set: the client sets the attributes with a SETATTR
            // once the file is its own, since the layer may keep the
            // verifier in them until then.
            how.mode = files::CreateHow::Mode::exclusive;
            how.verifier = verifier_number(args.verifier);
            break;
        default:
            how.mode = files::CreateHow::Mode::unchecked;
            break;
        }
        if (args.mode != EXCLUSIVE)
            how.initial = nfs3_changes(args.attributes);
        files::Status made_status = nfs3_files().create_file(dir, args.where.name.view(), how, request, made);
        // Exclusive creation needs the layer's own: NOTSUPP tells the client
        // to create guarded instead.
        if (made_status == files::Status::notsupp && args.mode != EXCLUSIVE)
            made_status = create_plainly(dir, args.where.name.view(), how, request, made);
        status = nfs3_status(made_status);
    }
    if (status == NFS3_OK)
        describe(made, result, request);
    nfs3_wcc_after(args.where.dir, request, result.dir_wcc);
    trace(">>> NFS3_CREATE: %s\n", made.where().c_str());
    return status;
}

u_int nfs3_mkdir(const MkdirArgs& args, CreateRes& result, Request& request) {
    files::FileRef dir, made;
    u_int status = nfs3_resolve_dir_for_change(args.where.dir, request, dir, result.dir_wcc);
    if (status == NFS3_OK)
        status = nfs3_check_name(args.where.name.view(), NFS3ERR_EXIST);
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().make_directory(dir, args.where.name.view(), request, made));
    if (status == NFS3_OK) {
        files::Changes initial = nfs3_changes(args.attributes);
        initial.set_size = false;
        status = nfs3_status(apply_initial(made, initial, request));
    }
    if (status == NFS3_OK)
        describe(made, result, request);
    nfs3_wcc_after(args.where.dir, request, result.dir_wcc);
    trace(">>> NFS3_MKDIR: %s\n", made.where().c_str());
    return status;
}

u_int nfs3_symlink(const SymlinkArgs& args, CreateRes& result, Request& request) {
    files::FileRef dir, made;
    u_int status = nfs3_resolve_dir_for_change(args.where.dir, request, dir, result.dir_wcc);
    if (status == NFS3_OK)
        status = nfs3_check_name(args.where.name.view(), NFS3ERR_EXIST);
    if (status == NFS3_OK && args.target.length == 0)
        status = NFS3ERR_INVAL;
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().make_symlink(dir, args.where.name.view(), args.target.view(),
                                                       nfs3_changes(args.attributes), request, made));
    if (status == NFS3_OK)
        describe(made, result, request);
    nfs3_wcc_after(args.where.dir, request, result.dir_wcc);
    trace(">>> NFS3_SYMLINK: %s\n", made.where().c_str());
    return status;
}

// Devices, sockets and pipes are not made: the RFC lets a server decline them.
u_int nfs3_mknod(const MknodArgs& args, CreateRes& result, Request& request) {
    files::FileRef dir;
    u_int status = nfs3_resolve_dir_for_change(args.where.dir, request, dir, result.dir_wcc);
    if (status == NFS3_OK)
        status = nfs3_check_name(args.where.name.view(), NFS3ERR_EXIST);
    if (status == NFS3_OK) {
        switch (args.type) {
        case NF3CHR:
        case NF3BLK:
        case NF3SOCK:
        case NF3FIFO:
            status = NFS3ERR_NOTSUPP;
            break;
        default:
            status = NFS3ERR_BADTYPE;
            break;
        }
    }
    nfs3_wcc_after(args.where.dir, request, result.dir_wcc);
    return status;
}

namespace {
// REMOVE and RMDIR: the name taken away from its directory by `take_away`.
u_int take_name_away(const DirOpArgs& args, WccRes& result, Request& request,
                     files::Status (files::FileLayer::*take_away)(const files::FileRef&, std::string_view, Request&),
                     const char* procedure) {
    files::FileRef dir;
    u_int status = nfs3_resolve_dir_for_change(args.dir, request, dir, result.wcc);
    if (status == NFS3_OK)
        status = nfs3_check_name(args.name.view(), NFS3ERR_INVAL);
    if (status == NFS3_OK)
        status = nfs3_status((nfs3_files().*take_away)(dir, args.name.view(), request));
    nfs3_wcc_after(args.dir, request, result.wcc);
    trace(">>> %s: %s\\%.*s\n", procedure, dir.where().c_str(), static_cast<int>(args.name.length), args.name.bytes);
    return status;
}
}  // namespace

u_int nfs3_remove(const DirOpArgs& args, WccRes& result, Request& request) {
    return take_name_away(args, result, request, &files::FileLayer::remove, "NFS3_REMOVE");
}

u_int nfs3_rmdir(const DirOpArgs& args, WccRes& result, Request& request) {
    return take_name_away(args, result, request, &files::FileLayer::remove_directory, "NFS3_RMDIR");
}

u_int nfs3_rename(const RenameArgs& args, RenameRes& result, Request& request) {
    files::FileRef from_dir, to_dir;
    u_int status = nfs3_resolve_dir_for_change(args.from.dir, request, from_dir, result.from_dir_wcc);
    u_int to_status = nfs3_resolve_dir_for_change(args.to.dir, request, to_dir, result.to_dir_wcc);
    if (status == NFS3_OK)
        status = to_status;
    if (status == NFS3_OK)
        status = nfs3_check_name(args.from.name.view(), NFS3ERR_INVAL);
    if (status == NFS3_OK)
        status = nfs3_check_name(args.to.name.view(), NFS3ERR_INVAL);
    if (status == NFS3_OK)
        status = nfs3_status(
            nfs3_files().rename(from_dir, args.from.name.view(), to_dir, args.to.name.view(), request));
    nfs3_wcc_after(args.from.dir, request, result.from_dir_wcc);
    nfs3_wcc_after(args.to.dir, request, result.to_dir_wcc);
    trace(">>> NFS3_RENAME: %s to %s\n", from_dir.where().c_str(), to_dir.where().c_str());
    return status;
}

u_int nfs3_link(const LinkArgs& args, LinkRes& result, Request& request) {
    files::FileRef file, dir;
    u_int status = nfs3_resolve(args.file, request, file);
    u_int dir_status = nfs3_resolve_dir_for_change(args.link.dir, request, dir, result.link_dir_wcc);
    if (status == NFS3_OK)
        status = dir_status;
    if (status == NFS3_OK)
        status = nfs3_check_name(args.link.name.view(), NFS3ERR_EXIST);
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().make_link(file, dir, args.link.name.view(), request));
    nfs3_post_op_fresh(args.file, request, result.file_attributes);
    nfs3_wcc_after(args.link.dir, request, result.link_dir_wcc);
    trace(">>> NFS3_LINK: %s\n", file.where().c_str());
    return status;
}

u_int nfs3_commit(const CommitArgs& args, CommitRes& result, Request& request) {
    files::FileRef file;
    files::Attributes a;
    u_int status = nfs3_resolve_for_change(args.file, request, file, a, result.wcc);
    if (status == NFS3_OK && a.type == files::Attributes::Type::directory)
        status = NFS3ERR_ISDIR;
    if (status == NFS3_OK)
        status = nfs3_status(nfs3_files().commit(file, args.offset, args.count));
    if (status == NFS3_OK)
        result.verifier = nfs3_write_verifier();
    nfs3_wcc_after(args.file, request, result.wcc);
    trace(">>> NFS3_COMMIT: %s\n", file.where().c_str());
    return status;
}
