#pragma once

#include "nfs/nfs_xdr.h"

#include <string>
#include <string_view>

// What the NFS procedures share. Every procedure runs inside the dispatcher,
// with the caller of its request at hand (current_caller()).

// Turns a handle into its path: NFS_OK with `path` set, or the status to
// answer: NFSERR_NOENT for a number without entry, NFSERR_STALE when the
// handle's parent and name bytes do not match that entry (a handle of an
// earlier run, or a forged one) or its file was removed, NFSERR_ACCES when
// the path lies in no export that this caller may mount.
u_int nfs_resolve(const FileHandle& handle, std::string& path);
// Whether `path` lies in an export that this caller may mount.
bool nfs_may_reach(const std::string& path);
// Whether a name, put after a directory's path, names that directory or its
// parent: ".", "..", and every name that the file system cuts down to
// nothing (it drops trailing dots and blanks), the empty name included.
bool nfs_names_directory_itself(std::string_view name);
// Status of a failed file_getattr: 28 when only a number was missing.
u_int nfs_missing_status(int search_error, u_int otherwise);

// Decodes the arguments of the request being served; when they do not decode,
// traces `text` and answers GARBAGE_ARGS.
bool nfs_decode(SVCXPRT* transport, xdrproc_t decode, void* arguments, const char* text);
// Sends the result (tracing `text` when it cannot be sent), then frees the
// arguments.
void nfs_reply(SVCXPRT* transport, xdrproc_t encode, void* result, const char* text, xdrproc_t decode,
               void* arguments);

// The shared reply buffer, or nullptr after telling the operator "err <n>".
unsigned char* nfs_reply_buffer(int error_number);

void nfs_read(SVCXPRT* transport);
void nfs_readdir(SVCXPRT* transport);
void nfs_write(SVCXPRT* transport);
void nfs_create(SVCXPRT* transport);
void nfs_mkdir(SVCXPRT* transport);
void nfs_remove(SVCXPRT* transport, bool directory);
void nfs_rename(SVCXPRT* transport);
void nfs_setattr(SVCXPRT* transport);
