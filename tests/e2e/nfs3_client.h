#pragma once

// A small NFS version 3 client over the stubs rpcgen makes from
// nfs3_prot.x, and the service the tests of netsvc talk to, started in one
// place.

#include "harness.h"
#include "nfs_client.h"

extern "C" {
#include "nfs3_prot.h"
}

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nfs3_client {

using nfs_client::Over;
using Handle = std::string;  // a handle's bytes, of whatever length the server made it

// A view of a handle for a call: good while `handle` lives.
inline nfs_fh3 fh(const Handle& handle) {
    nfs_fh3 out{};
    out.data.data_len = static_cast<u_int>(handle.size());
    out.data.data_val = const_cast<char*>(handle.data());
    return out;
}

inline Handle handle_of(const nfs_fh3& handle) { return Handle(handle.data.data_val, handle.data.data_len); }

inline diropargs3 dirop(const Handle& dir, const std::string& name) {
    return diropargs3{fh(dir), const_cast<char*>(name.c_str())};
}

// Every field "leave unchanged".
inline sattr3 unchanged() {
    sattr3 s{};
    s.atime.set_it = DONT_CHANGE;
    s.mtime.set_it = DONT_CHANGE;
    return s;
}

inline sattr3 with_mode(uint32_t mode) {
    sattr3 s = unchanged();
    s.mode.set_it = TRUE;
    s.mode.set_mode3_u.mode = mode;
    return s;
}

// A decoded result, whose storage the library allocated, freed with it.
template <typename Result>
class Reply {
public:
    explicit Reply(xdrproc_t decode) : m_decode(decode) {}
    Reply(Reply&& other) noexcept : rpc(other.rpc), res(other.res), m_decode(other.m_decode) {
        other.rpc = RPC_FAILED;
        other.res = Result{};
    }
    Reply& operator=(Reply&&) = delete;
    ~Reply() {
        if (rpc == RPC_SUCCESS)
            xdr_free(m_decode, reinterpret_cast<char*>(&res));
    }
    // The NFS status, or -1 when no reply came (or it was no success of the RPC layer).
    int status() const { return rpc == RPC_SUCCESS ? static_cast<int>(res.status) : -1; }
    const Result* operator->() const { return &res; }

    enum clnt_stat rpc = RPC_FAILED;
    Result res{};

private:
    xdrproc_t m_decode;
};

class Client {
public:
    explicit Client(Over over = Over::udp)
        : m_client(over == Over::tcp ? tcp_client(2049, NFS_PROGRAM, NFS_V3)
                                     : udp_client(2049, NFS_PROGRAM, NFS_V3, 65507)) {}
    ~Client() {
        if (m_client) {
            auth_destroy(m_client->cl_auth);
            clnt_destroy(m_client);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return m_client != nullptr; }
    CLIENT* raw() const { return m_client; }
    void as_user(uid_t uid, gid_t gid) { use_auth_unix(m_client, uid, gid); }

    template <typename Result, typename Args>
    Reply<Result> call(rpcproc_t procedure, xdrproc_t in, const Args& args, xdrproc_t out, int timeout_ms = 5000) {
        Reply<Result> reply(out);
        reply.rpc = ::call(m_client, procedure, in, &args, out, &reply.res, timeout_ms);
        return reply;
    }

    enum clnt_stat null() {
        return ::call(m_client, NFSPROC3_NULL, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr);
    }
    Reply<GETATTR3res> getattr(const Handle& object) {
        GETATTR3args args{fh(object)};
        return call<GETATTR3res>(NFSPROC3_GETATTR, xdrfn(xdr_GETATTR3args), args, xdrfn(xdr_GETATTR3res));
    }
    // With the guard when `guard` is given.
    Reply<SETATTR3res> setattr(const Handle& object, const sattr3& attributes, const nfstime3* guard = nullptr) {
        SETATTR3args args{fh(object), attributes, {}};
        if (guard) {
            args.guard.check = TRUE;
            args.guard.sattrguard3_u.obj_ctime = *guard;
        }
        return call<SETATTR3res>(NFSPROC3_SETATTR, xdrfn(xdr_SETATTR3args), args, xdrfn(xdr_SETATTR3res));
    }
    Reply<LOOKUP3res> lookup(const Handle& dir, const std::string& name) {
        LOOKUP3args args{dirop(dir, name)};
        return call<LOOKUP3res>(NFSPROC3_LOOKUP, xdrfn(xdr_LOOKUP3args), args, xdrfn(xdr_LOOKUP3res));
    }
    Reply<ACCESS3res> access(const Handle& object, uint32_t bits) {
        ACCESS3args args{fh(object), bits};
        return call<ACCESS3res>(NFSPROC3_ACCESS, xdrfn(xdr_ACCESS3args), args, xdrfn(xdr_ACCESS3res));
    }
    Reply<READLINK3res> readlink(const Handle& link) {
        READLINK3args args{fh(link)};
        return call<READLINK3res>(NFSPROC3_READLINK, xdrfn(xdr_READLINK3args), args, xdrfn(xdr_READLINK3res));
    }
    Reply<READ3res> read(const Handle& file, uint64_t offset, uint32_t count) {
        READ3args args{fh(file), offset, count};
        return call<READ3res>(NFSPROC3_READ, xdrfn(xdr_READ3args), args, xdrfn(xdr_READ3res));
    }
    Reply<WRITE3res> write(const Handle& file, uint64_t offset, const std::string& data,
                           stable_how stable = FILE_SYNC) {
        WRITE3args args{fh(file), offset, static_cast<count3>(data.size()), stable,
                        {static_cast<u_int>(data.size()), const_cast<char*>(data.data())}};
        return call<WRITE3res>(NFSPROC3_WRITE, xdrfn(xdr_WRITE3args), args, xdrfn(xdr_WRITE3res));
    }
    Reply<CREATE3res> create(const Handle& dir, const std::string& name, createmode3 mode,
                             const sattr3& attributes = unchanged(), const std::string& verifier = "") {
        CREATE3args args{dirop(dir, name), {}};
        args.how.mode = mode;
        if (mode == EXCLUSIVE)
            std::memcpy(args.how.createhow3_u.verf, verifier.data(), std::min<size_t>(verifier.size(), 8));
        else
            args.how.createhow3_u.obj_attributes = attributes;
        return call<CREATE3res>(NFSPROC3_CREATE, xdrfn(xdr_CREATE3args), args, xdrfn(xdr_CREATE3res));
    }
    Reply<MKDIR3res> mkdir(const Handle& dir, const std::string& name, const sattr3& attributes = with_mode(0755)) {
        MKDIR3args args{dirop(dir, name), attributes};
        return call<MKDIR3res>(NFSPROC3_MKDIR, xdrfn(xdr_MKDIR3args), args, xdrfn(xdr_MKDIR3res));
    }
    Reply<SYMLINK3res> symlink(const Handle& dir, const std::string& name, const std::string& target) {
        SYMLINK3args args{dirop(dir, name), {unchanged(), const_cast<char*>(target.c_str())}};
        return call<SYMLINK3res>(NFSPROC3_SYMLINK, xdrfn(xdr_SYMLINK3args), args, xdrfn(xdr_SYMLINK3res));
    }
    Reply<MKNOD3res> mknod(const Handle& dir, const std::string& name, ftype3 type) {
        MKNOD3args args{dirop(dir, name), {}};
        args.what.type = type;
        if (type == NF3CHR || type == NF3BLK)
            args.what.mknoddata3_u.device.dev_attributes = unchanged();
        else if (type == NF3SOCK || type == NF3FIFO)
            args.what.mknoddata3_u.pipe_attributes = unchanged();
        return call<MKNOD3res>(NFSPROC3_MKNOD, xdrfn(xdr_MKNOD3args), args, xdrfn(xdr_MKNOD3res));
    }
    Reply<REMOVE3res> remove(const Handle& dir, const std::string& name) {
        REMOVE3args args{dirop(dir, name)};
        return call<REMOVE3res>(NFSPROC3_REMOVE, xdrfn(xdr_REMOVE3args), args, xdrfn(xdr_REMOVE3res));
    }
    Reply<RMDIR3res> rmdir(const Handle& dir, const std::string& name) {
        RMDIR3args args{dirop(dir, name)};
        return call<RMDIR3res>(NFSPROC3_RMDIR, xdrfn(xdr_RMDIR3args), args, xdrfn(xdr_RMDIR3res));
    }
    Reply<RENAME3res> rename(const Handle& from_dir, const std::string& from, const Handle& to_dir,
                             const std::string& to) {
        RENAME3args args{dirop(from_dir, from), dirop(to_dir, to)};
        return call<RENAME3res>(NFSPROC3_RENAME, xdrfn(xdr_RENAME3args), args, xdrfn(xdr_RENAME3res));
    }
    Reply<LINK3res> link(const Handle& file, const Handle& dir, const std::string& name) {
        LINK3args args{fh(file), dirop(dir, name)};
        return call<LINK3res>(NFSPROC3_LINK, xdrfn(xdr_LINK3args), args, xdrfn(xdr_LINK3res));
    }
    Reply<READDIR3res> readdir(const Handle& dir, uint64_t cookie, const char* verifier, uint32_t count) {
        READDIR3args args{fh(dir), cookie, {}, count};
        std::memcpy(args.cookieverf, verifier, NFS3_COOKIEVERFSIZE);
        return call<READDIR3res>(NFSPROC3_READDIR, xdrfn(xdr_READDIR3args), args, xdrfn(xdr_READDIR3res));
    }
    Reply<READDIRPLUS3res> readdirplus(const Handle& dir, uint64_t cookie, const char* verifier, uint32_t dircount,
                                       uint32_t maxcount) {
        READDIRPLUS3args args{fh(dir), cookie, {}, dircount, maxcount};
        std::memcpy(args.cookieverf, verifier, NFS3_COOKIEVERFSIZE);
        return call<READDIRPLUS3res>(NFSPROC3_READDIRPLUS, xdrfn(xdr_READDIRPLUS3args), args,
                                     xdrfn(xdr_READDIRPLUS3res));
    }
    Reply<FSSTAT3res> fsstat(const Handle& root) {
        FSSTAT3args args{fh(root)};
        return call<FSSTAT3res>(NFSPROC3_FSSTAT, xdrfn(xdr_FSSTAT3args), args, xdrfn(xdr_FSSTAT3res));
    }
    Reply<FSINFO3res> fsinfo(const Handle& root) {
        FSINFO3args args{fh(root)};
        return call<FSINFO3res>(NFSPROC3_FSINFO, xdrfn(xdr_FSINFO3args), args, xdrfn(xdr_FSINFO3res));
    }
    Reply<PATHCONF3res> pathconf(const Handle& object) {
        PATHCONF3args args{fh(object)};
        return call<PATHCONF3res>(NFSPROC3_PATHCONF, xdrfn(xdr_PATHCONF3args), args, xdrfn(xdr_PATHCONF3res));
    }
    Reply<COMMIT3res> commit(const Handle& file, uint64_t offset = 0, uint32_t count = 0) {
        COMMIT3args args{fh(file), offset, count};
        return call<COMMIT3res>(NFSPROC3_COMMIT, xdrfn(xdr_COMMIT3args), args, xdrfn(xdr_COMMIT3res));
    }

private:
    CLIENT* m_client;
};

// How the service is set up before it starts (and again before a reload).
struct Settings {
    bool nfs3 = true;          // "Support NFS3"
    bool nlm = true;           // "Support NLM"
    int max_read_kb = 0;       // "Maximum Read", 0 for the default
    int max_write_kb = 0;      // "Maximum Write"
    std::string more_exports;  // lines of the exports file after the export's own
    std::string passwd;        // the user number mapping file ("" for none)
};

// The server under test: netsvc, the service edition that ships, on a test
// installation with one read/write export that anyone may write to, whose
// directory and root handle it gives. Everything the tests know of how it
// starts is here.
class Server {
public:
    explicit Server(const Settings& settings = {}) {
        m_export = std::filesystem::canonical(m_install.drive_c()) / "export";
        std::filesystem::create_directories(m_export);
        // Callers act as themselves on the host: without a credential (or
        // as user 0) they are nobody, who must be able to work here.
        std::filesystem::permissions(m_export, std::filesystem::perms::all);
        configure(settings);
    }

    // Starts netsvc, waits until its mount service answers, then mounts the
    // export.
    bool start() {
        m_program = std::make_unique<Netsvc>(m_install);
        if (!m_program->wait_ready())
            return false;
        nfs_client::Mounted root = nfs_client::mount("c:/export");
        m_root = root.handle;
        return root.status == 0;
    }

    // Writes the registry, the exports file and the mapping file as `settings`
    // says; the service takes them at its next start or reload.
    void configure(const Settings& settings) {
        m_install.write_windir(
            "registry.reg",
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\r\n"
            "\"Installation Directory\"=\"c:\\\\velta\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Arvo-NFS Server]\r\n"
            "\"Support NFS3\"=" + dword(settings.nfs3 ? 1 : 0) + "\r\n\"Support PCNFSD\"=" + dword(0) +
                "\r\n\"Support NLM\"=" + dword(settings.nlm ? 1 : 0) +
                "\r\n\"Maximum Read\"=" + dword(settings.max_read_kb) + "\r\n\"Maximum Write\"=" +
                dword(settings.max_write_kb) + "\r\n");
        m_install.write_c("velta/exports", "c:\\export;1  \r\n" + settings.more_exports);
        m_install.write_windir("system32/drivers/etc/passwd", settings.passwd);
    }
    // Makes the service read its configuration again; true once it has.
    bool reload() {
        size_t before = reloads();
        ::kill(m_program->pid(), SIGHUP);
        for (int i = 0; i < 100; ++i) {
            if (reloads() > before)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // SIGTERM; true when it ended cleanly.
    bool stop() { return m_program->stop() == 0; }

    Program& program() { return *m_program; }
    const TestInstall& install() const { return m_install; }
    const Handle& root() const { return m_root; }
    // The export's directory on the host.
    const std::filesystem::path& export_dir() const { return m_export; }

private:
    static std::string dword(int value) {
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(value));
        return text;
    }
    size_t reloads() const {
        size_t count = 0;
        for (const std::string& line : m_program->stderr_lines())
            count += line.find("configuration read again") != std::string::npos ? 1 : 0;
        return count;
    }

    TestInstall m_install;
    std::filesystem::path m_export;
    std::unique_ptr<Netsvc> m_program;
    Handle m_root;
};

}  // namespace nfs3_client
