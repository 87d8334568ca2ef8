#pragma once

// A small NFS version 2 and MOUNT client over the stubs generated from the
// standard protocol definitions, answering plain values: a status of -1
// means that no reply came.

#include "harness.h"

extern "C" {
#include "mount.h"
#include "nfs_prot.h"
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nfs_client {

using Handle = std::string;  // the 32 bytes of a file handle

inline nfs_fh to_fh(const Handle& handle) {
    nfs_fh fh{};
    std::memcpy(fh.data, handle.data(), std::min<size_t>(handle.size(), NFS_FHSIZE));
    return fh;
}

// A little-endian 32-bit field of a handle, and a copy with one replaced.
inline uint32_t field(const Handle& handle, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(handle[offset + i])) << (8 * i);
    return value;
}

inline Handle with_field(Handle handle, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        handle[offset + i] = static_cast<char>(value >> (8 * i));
    return handle;
}

inline Handle with_name(Handle handle, const std::string& name) {
    for (size_t i = 0; i < 8; ++i)
        handle[24 + i] = i < name.size() ? name[i] : '\0';
    return handle;
}

struct Mounted {
    int status = -1;
    Handle handle;
};

// The transport a client speaks over.
enum class Over { udp, tcp };

inline CLIENT* rpc_client(Over over, unsigned short port, rpcprog_t program, rpcvers_t version, unsigned buffer_size,
                          const char* source) {
    if (over == Over::tcp)
        return tcp_client(port, program, version, source);
    return source ? udp_client_from(source, port, program, version, buffer_size)
                  : udp_client(port, program, version, buffer_size);
}

// MNT from 127.0.0.1, or from `source` when given.
inline Mounted mount(const std::string& path, const char* source = nullptr, Over over = Over::udp) {
    CLIENT* client = rpc_client(over, 1058, MOUNTPROG, MOUNTVERS, 400, source);
    Mounted answer;
    if (!client)
        return answer;
    char* argument = const_cast<char*>(path.c_str());
    fhstatus result{};
    if (call(client, MOUNTPROC_MNT, xdrfn(xdr_dirpath), &argument, xdrfn(xdr_fhstatus), &result) == RPC_SUCCESS) {
        answer.status = static_cast<int>(result.fhs_status);
        if (result.fhs_status == 0)
            answer.handle.assign(result.fhstatus_u.fhs_fhandle, FHSIZE);
    }
    clnt_destroy(client);
    return answer;
}

struct AttrReply {
    int status = -1;
    fattr attributes{};
};

struct DirOpReply {
    int status = -1;
    Handle handle;
    fattr attributes{};
};

struct ReadReply {
    int status = -1;
    fattr attributes{};
    std::string data;
};

struct DirEntry {
    uint32_t fileid = 0;
    std::string name;
    uint32_t cookie = 0;
};

struct ReaddirReply {
    int status = -1;
    std::vector<DirEntry> entries;
    bool eof = false;
};

struct StatfsReply {
    int status = -1;
    statfsokres fs{};
};

// Every field "leave unchanged".
inline sattr unchanged() {
    sattr s;
    std::memset(&s, 0xFF, sizeof s);
    return s;
}

class Client {
public:
    // From 127.0.0.1, or from another loopback address.
    explicit Client(const char* source = nullptr, Over over = Over::udp)
        : m_client(rpc_client(over, 2049, NFS_PROGRAM, NFS_VERSION, 8800, source)) {}
    ~Client() {
        if (m_client) {
            auth_destroy(m_client->cl_auth);  // the client leaves its credential to its owner
            clnt_destroy(m_client);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return m_client != nullptr; }
    void as_user(uid_t uid, gid_t gid) { use_auth_unix(m_client, uid, gid); }

    AttrReply getattr(const Handle& handle) {
        nfs_fh fh = to_fh(handle);
        attrstat result{};
        return attr_reply(NFSPROC_GETATTR, xdrfn(xdr_nfs_fh), &fh, result);
    }

    AttrReply setattr(const Handle& handle, const sattr& attributes) {
        sattrargs args{to_fh(handle), attributes};
        attrstat result{};
        return attr_reply(NFSPROC_SETATTR, xdrfn(xdr_sattrargs), &args, result);
    }

    DirOpReply lookup(const Handle& dir, const std::string& name) {
        diropargs args{to_fh(dir), const_cast<char*>(name.c_str())};
        return dirop_reply(NFSPROC_LOOKUP, xdrfn(xdr_diropargs), &args);
    }

    DirOpReply create(const Handle& dir, const std::string& name, const sattr& attributes = unchanged()) {
        createargs args{{to_fh(dir), const_cast<char*>(name.c_str())}, attributes};
        return dirop_reply(NFSPROC_CREATE, xdrfn(xdr_createargs), &args);
    }

    DirOpReply mkdir(const Handle& dir, const std::string& name) {
        createargs args{{to_fh(dir), const_cast<char*>(name.c_str())}, unchanged()};
        return dirop_reply(NFSPROC_MKDIR, xdrfn(xdr_createargs), &args);
    }

    int remove(const Handle& dir, const std::string& name) { return dirop_status(NFSPROC_REMOVE, dir, name); }
    int rmdir(const Handle& dir, const std::string& name) { return dirop_status(NFSPROC_RMDIR, dir, name); }

    int rename(const Handle& from_dir, const std::string& from, const Handle& to_dir, const std::string& to) {
        renameargs args{{to_fh(from_dir), const_cast<char*>(from.c_str())},
                        {to_fh(to_dir), const_cast<char*>(to.c_str())}};
        nfsstat result{};
        if (call(m_client, NFSPROC_RENAME, xdrfn(xdr_renameargs), &args, xdrfn(xdr_nfsstat), &result) != RPC_SUCCESS)
            return -1;
        return static_cast<int>(result);
    }

    ReadReply read(const Handle& handle, uint32_t offset, uint32_t count) {
        readargs args{to_fh(handle), offset, count, 0};
        readres result{};
        ReadReply answer;
        if (call(m_client, NFSPROC_READ, xdrfn(xdr_readargs), &args, xdrfn(xdr_readres), &result) != RPC_SUCCESS)
            return answer;
        answer.status = static_cast<int>(result.status);
        if (result.status == NFS_OK) {
            answer.attributes = result.readres_u.reply.attributes;
            answer.data.assign(result.readres_u.reply.data.data_val, result.readres_u.reply.data.data_len);
        }
        clnt_freeres(m_client, xdrfn(xdr_readres), reinterpret_cast<char*>(&result));
        return answer;
    }

    AttrReply write(const Handle& handle, uint32_t offset, const std::string& data) {
        writeargs args{};
        args.file = to_fh(handle);
        args.offset = offset;
        args.data.data_len = static_cast<u_int>(data.size());
        args.data.data_val = const_cast<char*>(data.data());
        attrstat result{};
        return attr_reply(NFSPROC_WRITE, xdrfn(xdr_writeargs), &args, result);
    }

    ReaddirReply readdir(const Handle& dir, uint32_t cookie, uint32_t count) {
        readdirargs args{};
        args.dir = to_fh(dir);
        put_cookie(args.cookie, cookie);
        args.count = count;
        readdirres result{};
        ReaddirReply answer;
        if (call(m_client, NFSPROC_READDIR, xdrfn(xdr_readdirargs), &args, xdrfn(xdr_readdirres), &result) !=
            RPC_SUCCESS)
            return answer;
        answer.status = static_cast<int>(result.status);
        if (result.status == NFS_OK) {
            for (::entry* e = result.readdirres_u.reply.entries; e; e = e->nextentry)
                answer.entries.push_back({e->fileid, e->name, get_cookie(e->cookie)});
            answer.eof = result.readdirres_u.reply.eof;
        }
        clnt_freeres(m_client, xdrfn(xdr_readdirres), reinterpret_cast<char*>(&result));
        return answer;
    }

    StatfsReply statfs(const Handle& handle) {
        nfs_fh fh = to_fh(handle);
        statfsres result{};
        StatfsReply answer;
        if (call(m_client, NFSPROC_STATFS, xdrfn(xdr_nfs_fh), &fh, xdrfn(xdr_statfsres), &result) != RPC_SUCCESS)
            return answer;
        answer.status = static_cast<int>(result.status);
        if (result.status == NFS_OK)
            answer.fs = result.statfsres_u.reply;
        return answer;
    }

    static void put_cookie(nfscookie cookie, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            cookie[i] = static_cast<char>(value >> (24 - 8 * i));
    }
    static uint32_t get_cookie(const nfscookie cookie) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(cookie[i]);
        return value;
    }

private:
    AttrReply attr_reply(rpcproc_t procedure, xdrproc_t in, void* args, attrstat& result) {
        AttrReply answer;
        if (call(m_client, procedure, in, args, xdrfn(xdr_attrstat), &result) != RPC_SUCCESS)
            return answer;
        answer.status = static_cast<int>(result.status);
        if (result.status == NFS_OK)
            answer.attributes = result.attrstat_u.attributes;
        return answer;
    }

    DirOpReply dirop_reply(rpcproc_t procedure, xdrproc_t in, void* args) {
        diropres result{};
        DirOpReply answer;
        if (call(m_client, procedure, in, args, xdrfn(xdr_diropres), &result) != RPC_SUCCESS)
            return answer;
        answer.status = static_cast<int>(result.status);
        if (result.status == NFS_OK) {
            answer.handle.assign(result.diropres_u.diropres.file.data, NFS_FHSIZE);
            answer.attributes = result.diropres_u.diropres.attributes;
        }
        return answer;
    }

    int dirop_status(rpcproc_t procedure, const Handle& dir, const std::string& name) {
        diropargs args{to_fh(dir), const_cast<char*>(name.c_str())};
        nfsstat result{};
        if (call(m_client, procedure, xdrfn(xdr_diropargs), &args, xdrfn(xdr_nfsstat), &result) != RPC_SUCCESS)
            return -1;
        return static_cast<int>(result);
    }

    CLIENT* m_client;
};

}  // namespace nfs_client
