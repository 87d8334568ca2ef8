#pragma once

#include "core/request.h"
#include "files/file_layer.h"
#include "net/dispatch.h"
#include "nfs3/nfs3_xdr.h"
#include "nfs3service/nfs3service.h"

#include <string>
#include <string_view>

// What the version 3 procedures share. Each is a function of its decoded
// arguments, its result and the request, answering the status of its
// result; the dispatcher (nfs3service.cpp) decodes, replies and frees.

// The file layer the service runs on.
files::FileLayer& nfs3_files();

// The most data a READ reply may carry to the caller of `request`: the
// limit, and over datagrams what one datagram holds.
uint32_t nfs3_read_cap(const Request& request);

// The version 3 status of a file layer outcome: the numbers coincide; a
// platform's number that NFS has no name for is an I/O error.
u_int nfs3_status(files::Status status);

// The file of a handle, resolved once for the request: NFS3_OK, or the
// status to answer (BADHANDLE for a handle of no bytes, STALE for one that
// names no file, ACCES when the file lies in no export that the caller may
// mount).
u_int nfs3_resolve(const nfs3::Handle& handle, Request& request, files::FileRef& file);

nfs3::Fattr nfs3_fattr(const files::Attributes& attributes);
nfs3::Handle nfs3_handle(const files::Handle& handle);

// The attributes of a resolved file as post_op_attr: absent when they
// cannot be read.
void nfs3_post_op(const files::FileRef& file, nfs3::PostOpAttr& attributes);
// The same for a file that the request has changed: the handle resolved
// anew, since what a resolution read of the file may predate the change.
void nfs3_post_op_fresh(const nfs3::Handle& handle, Request& request, nfs3::PostOpAttr& attributes);

// A file or directory about to be changed: resolved, its attributes read
// into `attributes` and, as weak cache consistency data, into `wcc.before`.
// NFS3_OK or the status to answer.
u_int nfs3_resolve_for_change(const nfs3::Handle& handle, Request& request, files::FileRef& file,
                              files::Attributes& attributes, nfs3::WccData& wcc);
// The same for a directory a name is made in or removed from: NOTDIR for
// anything else.
u_int nfs3_resolve_dir_for_change(const nfs3::Handle& handle, Request& request, files::FileRef& dir,
                                  nfs3::WccData& wcc);
// After the change, successful or not: `wcc.after` from a fresh look, when
// the file was resolved at all.
void nfs3_wcc_after(const nfs3::Handle& handle, Request& request, nfs3::WccData& wcc);

// A name that a procedure makes or removes: NFS3_OK, ACCES for an empty one
// or one with a separator or a NUL (no single name), and for "." and "..",
// which always exist, `dots` (EXIST to make one, INVAL to remove one).
u_int nfs3_check_name(std::string_view name, u_int dots);

// What SETATTR, CREATE, MKDIR and SYMLINK ask to set.
files::Changes nfs3_changes(const nfs3::Sattr& attributes);
// Whether `changes` asks anything.
bool nfs3_changes_anything(const files::Changes& changes);

// The verifier of every WRITE and COMMIT reply until the process ends.
const nfs3::Verifier& nfs3_write_verifier();

// READ's result: its data is read from `file` straight into the reply as
// the reply is encoded.
struct Read3Reply : nfs3::ReadRes {
    files::FileRef file;
    uint64_t offset = 0;
    uint32_t wanted = 0;  // bytes to read; the file's size ends them anyway
    uint64_t size = 0;    // the file's size as the procedure found it
};
bool_t xdr_read3_reply(XDR* xdrs, Read3Reply* reply);

// READLINK's result: the link's target, kept here until it is encoded.
struct Readlink3Reply : nfs3::ReadlinkRes {
    std::string path;
};
bool_t xdr_readlink3_reply(XDR* xdrs, Readlink3Reply* reply);

// WRITE's arguments: its data lands in the service's own buffer.
struct Write3Args : nfs3::WriteArgs {};
bool_t xdr_write3_args(XDR* xdrs, Write3Args* args);

u_int nfs3_read(const nfs3::ReadArgs& args, Read3Reply& result, Request& request);
u_int nfs3_readlink(const nfs3::HandleArgs& args, Readlink3Reply& result, Request& request);
u_int nfs3_readdir(const nfs3::ReaddirArgs& args, nfs3::ReaddirRes& result, Request& request);
u_int nfs3_readdirplus(const nfs3::ReaddirplusArgs& args, nfs3::ReaddirRes& result, Request& request);

u_int nfs3_setattr(const nfs3::SetattrArgs& args, nfs3::WccRes& result, Request& request);
u_int nfs3_write(const Write3Args& args, nfs3::WriteRes& result, Request& request);
u_int nfs3_create(const nfs3::CreateArgs& args, nfs3::CreateRes& result, Request& request);
u_int nfs3_mkdir(const nfs3::MkdirArgs& args, nfs3::CreateRes& result, Request& request);
u_int nfs3_symlink(const nfs3::SymlinkArgs& args, nfs3::CreateRes& result, Request& request);
u_int nfs3_mknod(const nfs3::MknodArgs& args, nfs3::CreateRes& result, Request& request);
u_int nfs3_remove(const nfs3::DirOpArgs& args, nfs3::WccRes& result, Request& request);
u_int nfs3_rmdir(const nfs3::DirOpArgs& args, nfs3::WccRes& result, Request& request);
u_int nfs3_rename(const nfs3::RenameArgs& args, nfs3::RenameRes& result, Request& request);
u_int nfs3_link(const nfs3::LinkArgs& args, nfs3::LinkRes& result, Request& request);
u_int nfs3_commit(const nfs3::CommitArgs& args, nfs3::CommitRes& result, Request& request);
