#pragma once

#include "core/request.h"
#include "files/file_layer.h"
#include "net/dispatch.h"
#include "nfs/nfs_xdr.h"

// What the NFS procedures share. Each is a function of its decoded
// arguments, its result and the request, answering the status of its
// result; the dispatcher (nfs.cpp) decodes, replies and frees.

// The file layer the service runs on.
files::FileLayer& nfs_files();

// The file of a handle, resolved once for the request: NFS_OK, or the
// status to answer (NFSERR_NOENT for a number without entry, NFSERR_STALE
// for a handle that names no file of this table, NFSERR_ACCES when the file
// lies in no export that the caller may mount).
u_int nfs_resolve(const FileHandle& handle, Request& request, files::FileRef& file);
// The attributes of a resolved file, in the version 2 form: NFS_OK or the
// status to answer.
u_int nfs_attributes(const files::FileRef& file, NfsAttr& attributes);
// The version 2 form of attributes: sizes and numbers past 32 bits stop at
// the largest there is rather than wrapping into small ones.
NfsAttr nfs_attr(const files::Attributes& attributes);

inline u_int nfs_status(files::Status status) { return static_cast<u_int>(status); }

// The shared reply buffer, or nullptr after telling the operator "err <n>".
unsigned char* nfs_reply_buffer(int error_number);

// READ's result: its data is read from `file` as the reply is encoded.
struct FileSource final : ReadSource {
    files::FileRef file;
    uint64_t offset = 0;
    u_int read(unsigned char* into, u_int count, u_int& got) override;
};
struct ReadReply : ReadRes {
    FileSource file;
};
bool_t xdr_nfs_read_reply(XDR* xdrs, ReadReply* reply);

u_int nfs_read(const ReadArgs& args, ReadReply& result, Request& request);
u_int nfs_readdir(const ReaddirArgs& args, ReaddirRes& result, Request& request);
u_int nfs_write(const WriteArgs& args, AttrStat& result, Request& request);
u_int nfs_create(const CreateArgs& args, DirOpRes& result, Request& request);
u_int nfs_mkdir(const DirOpArgs& args, DirOpRes& result, Request& request);
u_int nfs_remove(const DirOpArgs& args, StatusRes& result, Request& request);
u_int nfs_rmdir(const DirOpArgs& args, StatusRes& result, Request& request);
u_int nfs_rename(const RenameArgs& args, StatusRes& result, Request& request);
u_int nfs_setattr(const SattrArgs& args, AttrStat& result, Request& request);
