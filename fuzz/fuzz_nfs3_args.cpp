// The argument decoders of NFS and MOUNT version 3 on any bytes: the first
// byte picks the procedure, the rest are its arguments. Whatever decodes must
// encode again to as many bytes as were taken, and those bytes must decode and
// encode to themselves: a field decoded into the wrong place, or not at all,
// shows there.

#include "nfs3/mount3_xdr.h"
#include "nfs3/nfs3_xdr.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// WRITE data beyond this is refused; smaller than the longest input so that
// both sides of the bound are reached.
constexpr u_int kDataCapacity = 2048;
unsigned char g_data[2][kDataCapacity];
char g_encoded[2][8192];

template <class T>
u_int encode(bool_t (*proc)(XDR*, T*), T* args, char* out) {
    XDR xdrs;
    xdrmem_create(&xdrs, out, sizeof g_encoded[0], XDR_ENCODE);
    if (!proc(&xdrs, args))
        __builtin_trap();
    u_int length = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    return length;
}

template <class T>
void check(bool_t (*proc)(XDR*, T*), const uint8_t* data, size_t size, T* args, T* again) {
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char*>(reinterpret_cast<const char*>(data)), static_cast<u_int>(size),
                  XDR_DECODE);
    bool decoded = proc(&xdrs, args);
    u_int taken = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    xdr_free(reinterpret_cast<xdrproc_t>(proc), reinterpret_cast<char*>(args));
    if (!decoded)
        return;
    u_int length = encode(proc, args, g_encoded[0]);
    if (length != taken)
        __builtin_trap();
    xdrmem_create(&xdrs, g_encoded[0], length, XDR_DECODE);
    if (!proc(&xdrs, again) || xdr_getpos(&xdrs) != length)
        __builtin_trap();
    xdr_destroy(&xdrs);
    if (encode(proc, again, g_encoded[1]) != length || std::memcmp(g_encoded[0], g_encoded[1], length) != 0)
        __builtin_trap();
}

template <class T>
void check(bool_t (*proc)(XDR*, T*), const uint8_t* data, size_t size) {
    auto args = std::make_unique<T>(), again = std::make_unique<T>();
    check(proc, data, size, args.get(), again.get());
}

void check_write(const uint8_t* data, size_t size) {
    auto args = std::make_unique<nfs3::WriteArgs>(), again = std::make_unique<nfs3::WriteArgs>();
    args->data = g_data[0];
    again->data = g_data[1];
    args->capacity = again->capacity = kDataCapacity;
    check(nfs3::xdr_writeargs, data, size, args.get(), again.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t* args = data + 1;
    size_t length = size - 1;
    switch (data[0] % 23) {
    case nfs3::PROC_GETATTR:
    case nfs3::PROC_READLINK:
    case nfs3::PROC_FSSTAT:
    case nfs3::PROC_FSINFO:
    case nfs3::PROC_PATHCONF:
        check(nfs3::xdr_handleargs, args, length);
        break;
    case nfs3::PROC_SETATTR:
        check(nfs3::xdr_setattrargs, args, length);
        break;
    case nfs3::PROC_LOOKUP:
    case nfs3::PROC_REMOVE:
    case nfs3::PROC_RMDIR:
        check(nfs3::xdr_diropargs, args, length);
        break;
    case nfs3::PROC_ACCESS:
        check(nfs3::xdr_accessargs, args, length);
        break;
    case nfs3::PROC_READ:
        check(nfs3::xdr_readargs, args, length);
        break;
    case nfs3::PROC_WRITE:
        check_write(args, length);
        break;
    case nfs3::PROC_CREATE:
        check(nfs3::xdr_createargs, args, length);
        break;
    case nfs3::PROC_MKDIR:
        check(nfs3::xdr_mkdirargs, args, length);
        break;
    case nfs3::PROC_SYMLINK:
        check(nfs3::xdr_symlinkargs, args, length);
        break;
    case nfs3::PROC_MKNOD:
        check(nfs3::xdr_mknodargs, args, length);
        break;
    case nfs3::PROC_RENAME:
        check(nfs3::xdr_renameargs, args, length);
        break;
    case nfs3::PROC_LINK:
        check(nfs3::xdr_linkargs, args, length);
        break;
    case nfs3::PROC_READDIR:
        check(nfs3::xdr_readdirargs, args, length);
        break;
    case nfs3::PROC_READDIRPLUS:
        check(nfs3::xdr_readdirplusargs, args, length);
        break;
    case nfs3::PROC_COMMIT:
        check(nfs3::xdr_commitargs, args, length);
        break;
    case 22:  // MOUNT's MNT and UMNT
        check(nfs3::xdr_mount_path, args, length);
        break;
    default:  // NULL has no arguments
        break;
    }
    return 0;
}
