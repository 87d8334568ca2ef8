// NFS and MOUNT version 3 on the wire, against the code rpcgen makes from the
// protocol's definitions (tests/e2e/nfs3_prot.x): every procedure's arguments
// as that code encodes them, decoded by the server's codec; the codec's
// results decoded by that code; malformed arguments refused; READDIR's and
// READDIRPLUS's byte limits at their edges.

#include "nfs3/mount3_xdr.h"
#include "nfs3/nfs3_xdr.h"

#include "nfs3_prot.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<char>;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// ---- encoding and decoding ---------------------------------------------------

template <class T>
Bytes encode(bool_t (*proc)(XDR*, T*), T* value, size_t room = 256 * 1024) {
    Bytes out(room);
    XDR xdrs;
    xdrmem_create(&xdrs, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    bool ok = proc(&xdrs, value);
    out.resize(ok ? xdr_getpos(&xdrs) : 0);
    xdr_destroy(&xdrs);
    EXPECT_TRUE(ok) << "encoding failed";
    return out;
}

// True when `proc` decodes all of `wire` and no more.
template <class T>
bool decode(bool_t (*proc)(XDR*, T*), const Bytes& wire, T* value) {
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char*>(wire.data()), static_cast<u_int>(wire.size()), XDR_DECODE);
    bool ok = proc(&xdrs, value) && xdr_getpos(&xdrs) == wire.size();
    xdr_destroy(&xdrs);
    return ok;
}

// A record the reference decoded, freed with it.
template <class Ref>
class Reference {
  public:
    Reference(bool_t (*proc)(XDR*, Ref*), const Bytes& wire) : proc_(proc) { ok_ = decode(proc, wire, &value_); }
    ~Reference() { xdr_free(reinterpret_cast<xdrproc_t>(proc_), reinterpret_cast<char*>(&value_)); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    bool ok() const { return ok_; }
    const Ref* operator->() const { return &value_; }
    const Ref& operator*() const { return value_; }

  private:
    bool_t (*proc_)(XDR*, Ref*);
    Ref value_{};
    bool ok_ = false;
};

// Decodes the results the codec encoded with the reference.
template <class Ours, class Ref>
void check_results(bool_t (*ours_proc)(XDR*, Ours*), Ours ours, bool_t (*ref_proc)(XDR*, Ref*),
                   const std::function<void(const std::type_identity_t<Ref>&)>& check) {
    Reference<Ref> reference(ref_proc, encode(ours_proc, &ours));
    ASSERT_TRUE(reference.ok()) << "the reference cannot decode the codec's results";
    check(*reference);
}

// What the malformed-input tests take from a procedure's row: its arguments
// as the reference encodes them and the codec's decoder of them.
struct Wire {
    Bytes bytes;
    std::function<bool(const Bytes&)> decode;
};

template <class Ours>
std::function<bool(const Bytes&)> decoder(bool_t (*proc)(XDR*, Ours*), const Ours& prototype = {}) {
    return [proc, prototype](const Bytes& wire) {
        auto ours = std::make_unique<Ours>(prototype);
        bool ok = decode(proc, wire, ours.get());
        xdr_free(reinterpret_cast<xdrproc_t>(proc), reinterpret_cast<char*>(ours.get()));
        return ok;
    };
}

// Arguments the reference encodes, decoded by the codec into `ours`, which is
// also encoded again and must give the same bytes.
template <class Ref, class Ours>
Wire from_reference(bool_t (*ref_proc)(XDR*, Ref*), Ref ref, bool_t (*ours_proc)(XDR*, Ours*), Ours& ours) {
    Ours prototype = ours;
    Bytes wire = encode(ref_proc, &ref);
    EXPECT_TRUE(decode(ours_proc, wire, &ours)) << "the codec cannot decode the reference's arguments";
    Ours again = ours;
    EXPECT_EQ(encode(ours_proc, &again), wire) << "the codec encodes the arguments otherwise";
    return {wire, decoder(ours_proc, prototype)};
}

// Hand-made XDR, for what the reference refuses to encode.
struct Xdr {
    Bytes bytes;
    Xdr& word(uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>(value >> shift));
        return *this;
    }
    Xdr& hyper(uint64_t value) { return word(static_cast<uint32_t>(value >> 32)).word(static_cast<uint32_t>(value)); }
    Xdr& fixed(const std::string& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.resize(bytes.size() + (4 - data.size() % 4) % 4, '\0');
        return *this;
    }
    Xdr& counted(const std::string& data) { return word(static_cast<uint32_t>(data.size())).fixed(data); }
};

// ---- sample records --------------------------------------------------------

std::string pattern(size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(seed * 37 + i * 11);
    return bytes;
}

std::string g_file = pattern(64, 1);  // the longest a handle may be
std::string g_dir = pattern(28, 2);
std::string g_other_dir = pattern(13, 3);  // needs padding
char g_name[] = "report.txt";
char g_other_name[] = "r\xc3\xa9sum\xc3\xa9 2024";

nfs_fh3 ref_fh(std::string& bytes) {
    nfs_fh3 handle{};
    handle.data.data_len = static_cast<u_int>(bytes.size());
    handle.data.data_val = bytes.data();
    return handle;
}

nfs3::Handle our_fh(const std::string& bytes) {
    nfs3::Handle handle;
    handle.length = static_cast<u_int>(bytes.size());
    std::memcpy(handle.bytes, bytes.data(), bytes.size());
    return handle;
}

diropargs3 ref_dirop(std::string& dir, char* name) { return {ref_fh(dir), name}; }

void expect_handle(const nfs3::Handle& ours, const nfs_fh3& ref) {
    ASSERT_EQ(ours.length, ref.data.data_len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ours.bytes), ours.length),
              std::string(ref.data.data_val, ref.data.data_len));
}

void expect_dirop(const nfs3::DirOpArgs& ours, const diropargs3& ref) {
    expect_handle(ours.dir, ref.dir);
    EXPECT_EQ(ours.name.view(), ref.name);
    EXPECT_EQ(ours.name.bytes[ours.name.length], '\0');
}

sattr3 ref_sattr() {
    sattr3 s{};
    s.mode.set_it = TRUE;
    s.mode.set_mode3_u.mode = 0640;
    s.uid.set_it = FALSE;
    s.gid.set_it = TRUE;
    s.gid.set_gid3_u.gid = 100;
    s.size.set_it = TRUE;
    s.size.set_size3_u.size = 5 * kGiB + 3;
    s.atime.set_it = SET_TO_SERVER_TIME;
    s.mtime.set_it = SET_TO_CLIENT_TIME;
    s.mtime.set_mtime_u.mtime = {1700000000, 999999999};
    return s;
}

// The other arms: only the owner and the access time, from the client.
sattr3 ref_other_sattr() {
    sattr3 s{};
    s.uid.set_it = TRUE;
    s.uid.set_uid3_u.uid = 4000000000u;
    s.atime.set_it = SET_TO_CLIENT_TIME;
    s.atime.set_atime_u.atime = {12, 34};
    s.mtime.set_it = DONT_CHANGE;
    return s;
}

void expect_sattr(const nfs3::Sattr& ours, const sattr3& ref) {
    EXPECT_EQ(ours.set_mode, ref.mode.set_it);
    if (ref.mode.set_it) {
        EXPECT_EQ(ours.mode, ref.mode.set_mode3_u.mode);
    }
    EXPECT_EQ(ours.set_uid, ref.uid.set_it);
    if (ref.uid.set_it) {
        EXPECT_EQ(ours.uid, ref.uid.set_uid3_u.uid);
    }
    EXPECT_EQ(ours.set_gid, ref.gid.set_it);
    if (ref.gid.set_it) {
        EXPECT_EQ(ours.gid, ref.gid.set_gid3_u.gid);
    }
    EXPECT_EQ(ours.set_size, ref.size.set_it);
    if (ref.size.set_it) {
        EXPECT_EQ(ours.size, ref.size.set_size3_u.size);
    }
    EXPECT_EQ(ours.set_atime, static_cast<u_int>(ref.atime.set_it));
    if (ref.atime.set_it == SET_TO_CLIENT_TIME) {
        EXPECT_EQ(ours.atime.seconds, ref.atime.set_atime_u.atime.seconds);
        EXPECT_EQ(ours.atime.nseconds, ref.atime.set_atime_u.atime.nseconds);
    }
    EXPECT_EQ(ours.set_mtime, static_cast<u_int>(ref.mtime.set_it));
    if (ref.mtime.set_it == SET_TO_CLIENT_TIME) {
        EXPECT_EQ(ours.mtime.seconds, ref.mtime.set_mtime_u.mtime.seconds);
        EXPECT_EQ(ours.mtime.nseconds, ref.mtime.set_mtime_u.mtime.nseconds);
    }
}

nfs3::Fattr our_fattr(uint64_t fileid, uint32_t type = nfs3::NF3REG) {
    nfs3::Fattr a;
    a.type = type;
    a.mode = 0100644 & 07777;
    a.nlink = 2;
    a.uid = 1000;
    a.gid = 4294967294u;
    a.size = 5 * kGiB + 7;
    a.used = 5 * kGiB + 4096;
    a.rdev = {8, 1};
    a.fsid = 0x1122334455667788u;
    a.fileid = fileid;
    a.atime = {1700000001, 1};
    a.mtime = {1700000002, 2};
    a.ctime = {1700000003, 999999999};
    return a;
}

void expect_time(const nfstime3& ref, const nfs3::Time& ours) {
    EXPECT_EQ(ref.seconds, ours.seconds);
    EXPECT_EQ(ref.nseconds, ours.nseconds);
}

void expect_fattr(const fattr3& ref, const nfs3::Fattr& ours) {
    EXPECT_EQ(static_cast<u_int>(ref.type), ours.type);
    EXPECT_EQ(ref.mode, ours.mode);
    EXPECT_EQ(ref.nlink, ours.nlink);
    EXPECT_EQ(ref.uid, ours.uid);
    EXPECT_EQ(ref.gid, ours.gid);
    EXPECT_EQ(ref.size, ours.size);
    EXPECT_EQ(ref.used, ours.used);
    EXPECT_EQ(ref.rdev.specdata1, ours.rdev.major);
    EXPECT_EQ(ref.rdev.specdata2, ours.rdev.minor);
    EXPECT_EQ(ref.fsid, ours.fsid);
    EXPECT_EQ(ref.fileid, ours.fileid);
    expect_time(ref.atime, ours.atime);
    expect_time(ref.mtime, ours.mtime);
    expect_time(ref.ctime, ours.ctime);
}

nfs3::PostOpAttr our_post_op(uint64_t fileid, uint32_t type = nfs3::NF3REG) { return {TRUE, our_fattr(fileid, type)}; }

void expect_post_op(const post_op_attr& ref, const nfs3::PostOpAttr& ours) {
    ASSERT_EQ(ref.attributes_follow, ours.follows);
    if (ours.follows)
        expect_fattr(ref.post_op_attr_u.attributes, ours.attributes);
}

// Both attribute sets present, and both absent.
nfs3::WccData our_wcc(uint64_t fileid) {
    nfs3::WccData wcc;
    wcc.before = {TRUE, {3 * kGiB + 1, {1600000000, 5}, {1600000001, 6}}};
    wcc.after = our_post_op(fileid, nfs3::NF3DIR);
    return wcc;
}
const nfs3::WccData kNoWcc{};

void expect_wcc(const wcc_data& ref, const nfs3::WccData& ours) {
    ASSERT_EQ(ref.before.attributes_follow, ours.before.follows);
    if (ours.before.follows) {
        EXPECT_EQ(ref.before.pre_op_attr_u.attributes.size, ours.before.attributes.size);
        expect_time(ref.before.pre_op_attr_u.attributes.mtime, ours.before.attributes.mtime);
        expect_time(ref.before.pre_op_attr_u.attributes.ctime, ours.before.attributes.ctime);
    }
    expect_post_op(ref.after, ours.after);
}

nfs3::Verifier verifier(const char (&text)[9]) {
    nfs3::Verifier v;
    std::memcpy(v.bytes, text, 8);
    return v;
}

void expect_verifier(const char* ref, const nfs3::Verifier& ours) {
    EXPECT_EQ(std::string(ref, 8), std::string(reinterpret_cast<const char*>(ours.bytes), 8));
}

// CREATE, MKDIR, SYMLINK and MKNOD answer alike; `Res` is the reference's
// record, `resok` and `resfail` pick its arms.
template <class Res, class Ok, class Fail>
void check_create_results(bool_t (*ref_proc)(XDR*, Res*), Ok resok, Fail resfail) {
    nfs3::CreateRes ok;
    ok.object = {TRUE, our_fh(g_file)};
    ok.attributes = our_post_op(77);
    ok.dir_wcc = our_wcc(2);
    check_results(nfs3::xdr_createres, ok, ref_proc, [&](const Res& r) {
        ASSERT_EQ(r.status, NFS3_OK);
        ASSERT_TRUE(resok(r).obj.handle_follows);
        expect_handle(ok.object.handle, resok(r).obj.post_op_fh3_u.handle);
        expect_post_op(resok(r).obj_attributes, ok.attributes);
        expect_wcc(resok(r).dir_wcc, ok.dir_wcc);
    });
    // A server that made the object but cannot tell its handle says so.
    nfs3::CreateRes no_handle;
    no_handle.dir_wcc = our_wcc(2);
    check_results(nfs3::xdr_createres, no_handle, ref_proc, [&](const Res& r) {
        ASSERT_EQ(r.status, NFS3_OK);
        EXPECT_FALSE(resok(r).obj.handle_follows);
        EXPECT_FALSE(resok(r).obj_attributes.attributes_follow);
    });
    nfs3::CreateRes fail;
    fail.status = nfs3::NFS3ERR_EXIST;
    fail.object = ok.object;  // not sent
    fail.dir_wcc = our_wcc(2);
    check_results(nfs3::xdr_createres, fail, ref_proc, [&](const Res& r) {
        ASSERT_EQ(r.status, NFS3ERR_EXIST);
        expect_wcc(resfail(r).dir_wcc, fail.dir_wcc);
    });
}

// SETATTR, REMOVE and RMDIR answer one wcc_data either way; `wcc_of` picks it
// from the reference's record.
template <class Res, class Pick>
void check_wcc_results(bool_t (*ref_proc)(XDR*, Res*), u_int failure, Pick wcc_of) {
    for (u_int status : {u_int{nfs3::NFS3_OK}, failure}) {
        for (const nfs3::WccData& wcc : {our_wcc(9), kNoWcc}) {
            nfs3::WccRes result{status, wcc};
            check_results(nfs3::xdr_wccres, result, ref_proc, [&](const Res& r) {
                ASSERT_EQ(static_cast<u_int>(r.status), status);
                expect_wcc(wcc_of(r), wcc);
            });
        }
    }
}

// ---- the procedures --------------------------------------------------------

struct Procedure {
    const char* name;
    // Decodes the reference's arguments, checks them and answers them for the
    // malformed-input tests.
    std::function<Wire()> arguments;
    std::function<void()> results;
};

void PrintTo(const Procedure& procedure, std::ostream* out) { *out << procedure.name; }

// A handle alone: GETATTR, READLINK, FSSTAT, FSINFO, PATHCONF.
template <class Args>
Wire handle_arguments(bool_t (*ref_proc)(XDR*, Args*)) {
    Args ref{ref_fh(g_file)};
    nfs3::HandleArgs ours;
    Wire wire = from_reference(ref_proc, ref, nfs3::xdr_handleargs, ours);
    expect_handle(ours.object, *reinterpret_cast<const nfs_fh3*>(&ref));
    return wire;
}

unsigned char g_write_buffer[65536 + 1024];
nfs3::WriteArgs write_prototype() {
    nfs3::WriteArgs args;
    args.data = g_write_buffer;
    args.capacity = sizeof g_write_buffer;
    return args;
}

const std::vector<nfs3::DirEntry>& sample_entries() {
    static const std::vector<nfs3::DirEntry> entries = [] {
        std::vector<nfs3::DirEntry> list(3);
        list[0] = {2, ".", 1, our_post_op(2, nfs3::NF3DIR), {TRUE, our_fh(g_dir)}};
        list[1] = {0x8000000000000003u, g_other_name, 0x0102030405060708u, our_post_op(3), {TRUE, our_fh(g_file)}};
        list[2] = {4, "no-attributes", 3, {}, {}};
        return list;
    }();
    return entries;
}

const Procedure kNfsProcedures[] = {
    {"GETATTR", [] { return handle_arguments(xdr_GETATTR3args); },
     [] {
         nfs3::GetattrRes ok;
         ok.attributes = our_fattr(0xFFFFFFFF00000001u, nfs3::NF3LNK);
         check_results<nfs3::GetattrRes, GETATTR3res>(nfs3::xdr_getattrres, ok, xdr_GETATTR3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             expect_fattr(r.GETATTR3res_u.resok.obj_attributes, ok.attributes);
         });
         nfs3::GetattrRes fail{nfs3::NFS3ERR_STALE, ok.attributes};
         check_results<nfs3::GetattrRes, GETATTR3res>(nfs3::xdr_getattrres, fail, xdr_GETATTR3res,
                                                      [&](auto& r) { EXPECT_EQ(r.status, NFS3ERR_STALE); });
     }},
    {"SETATTR",
     [] {
         Wire wire;
         for (bool_t check : {TRUE, FALSE}) {
             for (sattr3 attributes : {ref_sattr(), ref_other_sattr()}) {
                 SETATTR3args ref{ref_fh(g_file), attributes, {}};
                 ref.guard.check = check;
                 ref.guard.sattrguard3_u.obj_ctime = {1700000003, 999999999};
                 nfs3::SetattrArgs ours;
                 wire = from_reference(xdr_SETATTR3args, ref, nfs3::xdr_setattrargs, ours);
                 expect_handle(ours.object, ref.object);
                 expect_sattr(ours.attributes, ref.new_attributes);
                 EXPECT_EQ(ours.check_ctime, check);
                 if (check)
                     expect_time(ref.guard.sattrguard3_u.obj_ctime, ours.guard_ctime);
             }
         }
         return wire;
     },
     [] {
         check_wcc_results(xdr_SETATTR3res, nfs3::NFS3ERR_NOT_SYNC, [](const SETATTR3res& r) -> auto& {
             return r.status == NFS3_OK ? r.SETATTR3res_u.resok.obj_wcc : r.SETATTR3res_u.resfail.obj_wcc;
         });
     }},
    {"LOOKUP",
     [] {
         LOOKUP3args ref{ref_dirop(g_dir, g_other_name)};
         nfs3::DirOpArgs ours;
         Wire wire = from_reference(xdr_LOOKUP3args, ref, nfs3::xdr_diropargs, ours);
         expect_dirop(ours, ref.what);
         return wire;
     },
     [] {
         nfs3::LookupRes ok{nfs3::NFS3_OK, our_fh(g_other_dir), our_post_op(5), our_post_op(2, nfs3::NF3DIR)};
         check_results<nfs3::LookupRes, LOOKUP3res>(nfs3::xdr_lookupres, ok, xdr_LOOKUP3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             expect_handle(ok.object, r.LOOKUP3res_u.resok.object);
             expect_post_op(r.LOOKUP3res_u.resok.obj_attributes, ok.object_attributes);
             expect_post_op(r.LOOKUP3res_u.resok.dir_attributes, ok.dir_attributes);
         });
         nfs3::LookupRes fail = ok;
         fail.status = nfs3::NFS3ERR_NOENT;
         check_results<nfs3::LookupRes, LOOKUP3res>(nfs3::xdr_lookupres, fail, xdr_LOOKUP3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_NOENT);
             expect_post_op(r.LOOKUP3res_u.resfail.dir_attributes, fail.dir_attributes);
         });
     }},
    {"ACCESS",
     [] {
         ACCESS3args ref{ref_fh(g_file), ACCESS3_READ | ACCESS3_LOOKUP | ACCESS3_EXECUTE};
         nfs3::AccessArgs ours;
         Wire wire = from_reference(xdr_ACCESS3args, ref, nfs3::xdr_accessargs, ours);
         expect_handle(ours.object, ref.object);
         EXPECT_EQ(ours.access, nfs3::ACCESS_READ | nfs3::ACCESS_LOOKUP | nfs3::ACCESS_EXECUTE);
         return wire;
     },
     [] {
         nfs3::AccessRes ok{nfs3::NFS3_OK, our_post_op(6), nfs3::ACCESS_READ | nfs3::ACCESS_MODIFY};
         check_results<nfs3::AccessRes, ACCESS3res>(nfs3::xdr_accessres, ok, xdr_ACCESS3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             expect_post_op(r.ACCESS3res_u.resok.obj_attributes, ok.attributes);
             EXPECT_EQ(r.ACCESS3res_u.resok.access, ACCESS3_READ | ACCESS3_MODIFY);
         });
         nfs3::AccessRes fail{nfs3::NFS3ERR_STALE, {}, 0};
         check_results<nfs3::AccessRes, ACCESS3res>(nfs3::xdr_accessres, fail, xdr_ACCESS3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_STALE);
             EXPECT_FALSE(r.ACCESS3res_u.resfail.obj_attributes.attributes_follow);
         });
     }},
    {"READLINK", [] { return handle_arguments(xdr_READLINK3args); },
     [] {
         nfs3::ReadlinkRes ok{nfs3::NFS3_OK, our_post_op(7, nfs3::NF3LNK), "../lib/libexample.so.1"};
         check_results<nfs3::ReadlinkRes, READLINK3res>(nfs3::xdr_readlinkres, ok, xdr_READLINK3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             expect_post_op(r.READLINK3res_u.resok.symlink_attributes, ok.attributes);
             EXPECT_STREQ(r.READLINK3res_u.resok.data, "../lib/libexample.so.1");
         });
         nfs3::ReadlinkRes fail{nfs3::NFS3ERR_INVAL, our_post_op(7), "not sent"};
         check_results<nfs3::ReadlinkRes, READLINK3res>(nfs3::xdr_readlinkres, fail, xdr_READLINK3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_INVAL);
             expect_post_op(r.READLINK3res_u.resfail.symlink_attributes, fail.attributes);
         });
     }},
    {"READ",
     [] {
         READ3args ref{ref_fh(g_file), 5 * kGiB + 1, 65536};
         nfs3::ReadArgs ours;
         Wire wire = from_reference(xdr_READ3args, ref, nfs3::xdr_readargs, ours);
         expect_handle(ours.file, ref.file);
         EXPECT_EQ(ours.offset, 5 * kGiB + 1);
         EXPECT_EQ(ours.count, 65536u);
         return wire;
     },
     [] {
         static const unsigned char data[] = "0123456789";
         for (uint32_t count : {10u, 0u}) {
             nfs3::ReadRes ok{nfs3::NFS3_OK, our_post_op(8), count, count == 0, data};
             check_results<nfs3::ReadRes, READ3res>(nfs3::xdr_readres, ok, xdr_READ3res, [&](auto& r) {
                 ASSERT_EQ(r.status, NFS3_OK);
                 const READ3resok& resok = r.READ3res_u.resok;
                 expect_post_op(resok.file_attributes, ok.attributes);
                 EXPECT_EQ(resok.count, count);
                 EXPECT_EQ(resok.eof, count == 0);
                 ASSERT_EQ(resok.data.data_len, count);
                 EXPECT_EQ(std::string(resok.data.data_val, count), std::string("0123456789", count));
             });
         }
         nfs3::ReadRes fail{nfs3::NFS3ERR_IO, our_post_op(8), 10, TRUE, data};
         check_results<nfs3::ReadRes, READ3res>(nfs3::xdr_readres, fail, xdr_READ3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_IO);
             expect_post_op(r.READ3res_u.resfail.file_attributes, fail.attributes);
         });
     }},
    {"WRITE",
     [] {
         std::string data = pattern(3001, 9);
         WRITE3args ref{ref_fh(g_file), 4 * kGiB + 512, 3001, FILE_SYNC, {3001, data.data()}};
         nfs3::WriteArgs ours = write_prototype();
         Wire wire = from_reference(xdr_WRITE3args, ref, nfs3::xdr_writeargs, ours);
         expect_handle(ours.file, ref.file);
         EXPECT_EQ(ours.offset, 4 * kGiB + 512);
         EXPECT_EQ(ours.count, 3001u);
         EXPECT_EQ(ours.stable, nfs3::FILE_SYNC);
         EXPECT_EQ(ours.data, g_write_buffer);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(ours.data), ours.length), data);
         return wire;
     },
     [] {
         nfs3::WriteRes ok{nfs3::NFS3_OK, our_wcc(10), 3001, nfs3::DATA_SYNC, verifier("boot0001")};
         check_results<nfs3::WriteRes, WRITE3res>(nfs3::xdr_writeres, ok, xdr_WRITE3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             const WRITE3resok& resok = r.WRITE3res_u.resok;
             expect_wcc(resok.file_wcc, ok.wcc);
             EXPECT_EQ(resok.count, 3001u);
             EXPECT_EQ(resok.committed, DATA_SYNC);
             expect_verifier(resok.verf, ok.verifier);
         });
         nfs3::WriteRes fail{nfs3::NFS3ERR_NOSPC, our_wcc(10), 0, nfs3::UNSTABLE, {}};
         check_results<nfs3::WriteRes, WRITE3res>(nfs3::xdr_writeres, fail, xdr_WRITE3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_NOSPC);
             expect_wcc(r.WRITE3res_u.resfail.file_wcc, fail.wcc);
         });
     }},
    {"CREATE",
     [] {
         Wire wire;
         for (createmode3 mode : {UNCHECKED, GUARDED, EXCLUSIVE}) {
             CREATE3args ref{ref_dirop(g_dir, g_name), {}};
             ref.how.mode = mode;
             if (mode == EXCLUSIVE)
                 std::memcpy(ref.how.createhow3_u.verf, "\x01verify\xff", 8);
             else
                 ref.how.createhow3_u.obj_attributes = ref_sattr();
             nfs3::CreateArgs ours;
             wire = from_reference(xdr_CREATE3args, ref, nfs3::xdr_createargs, ours);
             expect_dirop(ours.where, ref.where);
             EXPECT_EQ(ours.mode, static_cast<u_int>(mode));
             if (mode == EXCLUSIVE)
                 expect_verifier(ref.how.createhow3_u.verf, ours.verifier);
             else
                 expect_sattr(ours.attributes, ref.how.createhow3_u.obj_attributes);
         }
         return wire;
     },
     [] {
         check_create_results(
             xdr_CREATE3res, [](const CREATE3res& r) -> auto& { return r.CREATE3res_u.resok; },
             [](const CREATE3res& r) -> auto& { return r.CREATE3res_u.resfail; });
     }},
    {"MKDIR",
     [] {
         MKDIR3args ref{ref_dirop(g_other_dir, g_other_name), ref_other_sattr()};
         nfs3::MkdirArgs ours;
         Wire wire = from_reference(xdr_MKDIR3args, ref, nfs3::xdr_mkdirargs, ours);
         expect_dirop(ours.where, ref.where);
         expect_sattr(ours.attributes, ref.attributes);
         return wire;
     },
     [] {
         check_create_results(
             xdr_MKDIR3res, [](const MKDIR3res& r) -> auto& { return r.MKDIR3res_u.resok; },
             [](const MKDIR3res& r) -> auto& { return r.MKDIR3res_u.resfail; });
     }},
    {"SYMLINK",
     [] {
         char target[] = "../../shared/target of the link";
         SYMLINK3args ref{ref_dirop(g_dir, g_name), {ref_sattr(), target}};
         nfs3::SymlinkArgs ours;
         Wire wire = from_reference(xdr_SYMLINK3args, ref, nfs3::xdr_symlinkargs, ours);
         expect_dirop(ours.where, ref.where);
         expect_sattr(ours.attributes, ref.symlink.symlink_attributes);
         EXPECT_EQ(ours.target.view(), target);
         return wire;
     },
     [] {
         check_create_results(
             xdr_SYMLINK3res, [](const SYMLINK3res& r) -> auto& { return r.SYMLINK3res_u.resok; },
             [](const SYMLINK3res& r) -> auto& { return r.SYMLINK3res_u.resfail; });
     }},
    {"MKNOD",
     [] {
         Wire wire;
         for (ftype3 type : {NF3CHR, NF3BLK, NF3SOCK, NF3FIFO, NF3REG, NF3DIR, NF3LNK}) {
             MKNOD3args ref{ref_dirop(g_dir, g_name), {}};
             ref.what.type = type;
             if (type == NF3CHR || type == NF3BLK)
                 ref.what.mknoddata3_u.device = {ref_sattr(), {136, 4}};
             else if (type == NF3SOCK || type == NF3FIFO)
                 ref.what.mknoddata3_u.pipe_attributes = ref_other_sattr();
             nfs3::MknodArgs ours;
             wire = from_reference(xdr_MKNOD3args, ref, nfs3::xdr_mknodargs, ours);
             expect_dirop(ours.where, ref.where);
             EXPECT_EQ(ours.type, static_cast<u_int>(type));
             if (type == NF3CHR || type == NF3BLK) {
                 expect_sattr(ours.attributes, ref.what.mknoddata3_u.device.dev_attributes);
                 EXPECT_EQ(ours.device.major, 136u);
                 EXPECT_EQ(ours.device.minor, 4u);
             } else if (type == NF3SOCK || type == NF3FIFO) {
                 expect_sattr(ours.attributes, ref.what.mknoddata3_u.pipe_attributes);
             }
             if (type == NF3CHR)
                 break;  // the row's wire: a device, the longest arm
         }
         return wire;
     },
     [] {
         check_create_results(
             xdr_MKNOD3res, [](const MKNOD3res& r) -> auto& { return r.MKNOD3res_u.resok; },
             [](const MKNOD3res& r) -> auto& { return r.MKNOD3res_u.resfail; });
     }},
    {"REMOVE",
     [] {
         REMOVE3args ref{ref_dirop(g_dir, g_other_name)};
         nfs3::DirOpArgs ours;
         Wire wire = from_reference(xdr_REMOVE3args, ref, nfs3::xdr_diropargs, ours);
         expect_dirop(ours, ref.object);
         return wire;
     },
     [] {
         check_wcc_results(xdr_REMOVE3res, nfs3::NFS3ERR_ACCES, [](const REMOVE3res& r) -> auto& {
             return r.status == NFS3_OK ? r.REMOVE3res_u.resok.dir_wcc : r.REMOVE3res_u.resfail.dir_wcc;
         });
     }},
    {"RMDIR",
     [] {
         RMDIR3args ref{ref_dirop(g_other_dir, g_name)};
         nfs3::DirOpArgs ours;
         Wire wire = from_reference(xdr_RMDIR3args, ref, nfs3::xdr_diropargs, ours);
         expect_dirop(ours, ref.object);
         return wire;
     },
     [] {
         check_wcc_results(xdr_RMDIR3res, nfs3::NFS3ERR_NOTEMPTY, [](const RMDIR3res& r) -> auto& {
             return r.status == NFS3_OK ? r.RMDIR3res_u.resok.dir_wcc : r.RMDIR3res_u.resfail.dir_wcc;
         });
     }},
    {"RENAME",
     [] {
         RENAME3args ref{ref_dirop(g_dir, g_name), ref_dirop(g_other_dir, g_other_name)};
         nfs3::RenameArgs ours;
         Wire wire = from_reference(xdr_RENAME3args, ref, nfs3::xdr_renameargs, ours);
         expect_dirop(ours.from, ref.from);
         expect_dirop(ours.to, ref.to);
         return wire;
     },
     [] {
         for (u_int status : {u_int{nfs3::NFS3_OK}, u_int{nfs3::NFS3ERR_XDEV}}) {
             nfs3::RenameRes result{status, our_wcc(2), kNoWcc};
             check_results<nfs3::RenameRes, RENAME3res>(nfs3::xdr_renameres, result, xdr_RENAME3res, [&](auto& r) {
                 ASSERT_EQ(static_cast<u_int>(r.status), status);
                 if (status == nfs3::NFS3_OK) {
                     expect_wcc(r.RENAME3res_u.resok.fromdir_wcc, result.from_dir_wcc);
                     expect_wcc(r.RENAME3res_u.resok.todir_wcc, result.to_dir_wcc);
                 } else {
                     expect_wcc(r.RENAME3res_u.resfail.fromdir_wcc, result.from_dir_wcc);
                     expect_wcc(r.RENAME3res_u.resfail.todir_wcc, result.to_dir_wcc);
                 }
             });
         }
     }},
    {"LINK",
     [] {
         LINK3args ref{ref_fh(g_file), ref_dirop(g_dir, g_other_name)};
         nfs3::LinkArgs ours;
         Wire wire = from_reference(xdr_LINK3args, ref, nfs3::xdr_linkargs, ours);
         expect_handle(ours.file, ref.file);
         expect_dirop(ours.link, ref.link);
         return wire;
     },
     [] {
         for (u_int status : {u_int{nfs3::NFS3_OK}, u_int{nfs3::NFS3ERR_MLINK}}) {
             nfs3::LinkRes result{status, our_post_op(11), our_wcc(2)};
             check_results<nfs3::LinkRes, LINK3res>(nfs3::xdr_linkres, result, xdr_LINK3res, [&](auto& r) {
                 ASSERT_EQ(static_cast<u_int>(r.status), status);
                 if (status == nfs3::NFS3_OK) {
                     expect_post_op(r.LINK3res_u.resok.file_attributes, result.file_attributes);
                     expect_wcc(r.LINK3res_u.resok.linkdir_wcc, result.link_dir_wcc);
                 } else {
                     expect_post_op(r.LINK3res_u.resfail.file_attributes, result.file_attributes);
                     expect_wcc(r.LINK3res_u.resfail.linkdir_wcc, result.link_dir_wcc);
                 }
             });
         }
     }},
    {"READDIR",
     [] {
         READDIR3args ref{ref_fh(g_dir), 0xFEDCBA9876543210u, {}, 4096};
         std::memcpy(ref.cookieverf, "cookie\x00\x01", 8);
         nfs3::ReaddirArgs ours;
         Wire wire = from_reference(xdr_READDIR3args, ref, nfs3::xdr_readdirargs, ours);
         expect_handle(ours.dir, ref.dir);
         EXPECT_EQ(ours.cookie, 0xFEDCBA9876543210u);
         expect_verifier(ref.cookieverf, ours.cookieverf);
         EXPECT_EQ(ours.count, 4096u);
         return wire;
     },
     [] {
         nfs3::ReaddirRes ok;
         ok.dir_attributes = our_post_op(2, nfs3::NF3DIR);
         ok.cookieverf = verifier("verifier");
         ok.entries = sample_entries();
         ok.eof = TRUE;
         ok.maxcount = 4096;
         check_results<nfs3::ReaddirRes, READDIR3res>(nfs3::xdr_readdirres, ok, xdr_READDIR3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             const READDIR3resok& resok = r.READDIR3res_u.resok;
             expect_post_op(resok.dir_attributes, ok.dir_attributes);
             expect_verifier(resok.cookieverf, ok.cookieverf);
             const entry3* entry = resok.reply.entries;
             for (const nfs3::DirEntry& expected : sample_entries()) {
                 ASSERT_NE(entry, nullptr);
                 EXPECT_EQ(entry->fileid, expected.fileid);
                 EXPECT_EQ(entry->name, expected.name);
                 EXPECT_EQ(entry->cookie, expected.cookie);
                 entry = entry->nextentry;
             }
             EXPECT_EQ(entry, nullptr);
             EXPECT_TRUE(resok.reply.eof);
         });
         nfs3::ReaddirRes fail = ok;
         fail.status = nfs3::NFS3ERR_BAD_COOKIE;
         check_results<nfs3::ReaddirRes, READDIR3res>(nfs3::xdr_readdirres, fail, xdr_READDIR3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_BAD_COOKIE);
             expect_post_op(r.READDIR3res_u.resfail.dir_attributes, fail.dir_attributes);
         });
     }},
    {"READDIRPLUS",
     [] {
         READDIRPLUS3args ref{ref_fh(g_dir), 7, {}, 1024, 32768};
         std::memcpy(ref.cookieverf, "\xff\xfe\xfd\xfc\x00\x00\x00\x01", 8);
         nfs3::ReaddirplusArgs ours;
         Wire wire = from_reference(xdr_READDIRPLUS3args, ref, nfs3::xdr_readdirplusargs, ours);
         expect_handle(ours.dir, ref.dir);
         EXPECT_EQ(ours.cookie, 7u);
         expect_verifier(ref.cookieverf, ours.cookieverf);
         EXPECT_EQ(ours.dircount, 1024u);
         EXPECT_EQ(ours.maxcount, 32768u);
         return wire;
     },
     [] {
         nfs3::ReaddirRes ok;
         ok.dir_attributes = our_post_op(2, nfs3::NF3DIR);
         ok.cookieverf = verifier("verifier");
         ok.entries = sample_entries();
         ok.eof = TRUE;
         ok.maxcount = 32768;
         ok.dircount = 1024;
         check_results<nfs3::ReaddirRes, READDIRPLUS3res>(
             nfs3::xdr_readdirplusres, ok, xdr_READDIRPLUS3res, [&](auto& r) {
                 ASSERT_EQ(r.status, NFS3_OK);
                 const READDIRPLUS3resok& resok = r.READDIRPLUS3res_u.resok;
                 expect_post_op(resok.dir_attributes, ok.dir_attributes);
                 expect_verifier(resok.cookieverf, ok.cookieverf);
                 const entryplus3* entry = resok.reply.entries;
                 for (const nfs3::DirEntry& expected : sample_entries()) {
                     ASSERT_NE(entry, nullptr);
                     EXPECT_EQ(entry->fileid, expected.fileid);
                     EXPECT_EQ(entry->name, expected.name);
                     EXPECT_EQ(entry->cookie, expected.cookie);
                     expect_post_op(entry->name_attributes, expected.attributes);
                     ASSERT_EQ(entry->name_handle.handle_follows, expected.handle.follows);
                     if (expected.handle.follows)
                         expect_handle(expected.handle.handle, entry->name_handle.post_op_fh3_u.handle);
                     entry = entry->nextentry;
                 }
                 EXPECT_EQ(entry, nullptr);
                 EXPECT_TRUE(resok.reply.eof);
             });
         nfs3::ReaddirRes fail = ok;
         fail.status = nfs3::NFS3ERR_NOTDIR;
         check_results<nfs3::ReaddirRes, READDIRPLUS3res>(nfs3::xdr_readdirplusres, fail, xdr_READDIRPLUS3res,
                                                          [&](auto& r) {
                                                              ASSERT_EQ(r.status, NFS3ERR_NOTDIR);
                                                              expect_post_op(
                                                                  r.READDIRPLUS3res_u.resfail.dir_attributes,
                                                                  fail.dir_attributes);
                                                          });
     }},
    {"FSSTAT", [] { return handle_arguments(xdr_FSSTAT3args); },
     [] {
         nfs3::FsstatRes ok{nfs3::NFS3_OK, our_post_op(2, nfs3::NF3DIR), 100 * kGiB, 40 * kGiB, 35 * kGiB,
                            6000000, 5000000, 4999999, 0};
         check_results<nfs3::FsstatRes, FSSTAT3res>(nfs3::xdr_fsstatres, ok, xdr_FSSTAT3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             const FSSTAT3resok& resok = r.FSSTAT3res_u.resok;
             expect_post_op(resok.obj_attributes, ok.attributes);
             EXPECT_EQ(resok.tbytes, 100 * kGiB);
             EXPECT_EQ(resok.fbytes, 40 * kGiB);
             EXPECT_EQ(resok.abytes, 35 * kGiB);
             EXPECT_EQ(resok.tfiles, 6000000u);
             EXPECT_EQ(resok.ffiles, 5000000u);
             EXPECT_EQ(resok.afiles, 4999999u);
             EXPECT_EQ(resok.invarsec, 0u);
         });
         nfs3::FsstatRes fail{nfs3::NFS3ERR_IO, {}};
         check_results<nfs3::FsstatRes, FSSTAT3res>(nfs3::xdr_fsstatres, fail, xdr_FSSTAT3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_IO);
             EXPECT_FALSE(r.FSSTAT3res_u.resfail.obj_attributes.attributes_follow);
         });
     }},
    {"FSINFO", [] { return handle_arguments(xdr_FSINFO3args); },
     [] {
         nfs3::FsinfoRes ok;
         ok.attributes = our_post_op(2, nfs3::NF3DIR);
         ok.rtmax = 65536, ok.rtpref = 65536, ok.rtmult = 4096;
         ok.wtmax = 32768, ok.wtpref = 32768, ok.wtmult = 512;
         ok.dtpref = 8192;
         ok.maxfilesize = 0x7FFFFFFFFFFFFFFFu;
         ok.time_delta = {0, 1};
         ok.properties = nfs3::FSF_LINK | nfs3::FSF_SYMLINK | nfs3::FSF_HOMOGENEOUS | nfs3::FSF_CANSETTIME;
         check_results<nfs3::FsinfoRes, FSINFO3res>(nfs3::xdr_fsinfores, ok, xdr_FSINFO3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             const FSINFO3resok& resok = r.FSINFO3res_u.resok;
             expect_post_op(resok.obj_attributes, ok.attributes);
             EXPECT_EQ(resok.rtmax, 65536u);
             EXPECT_EQ(resok.rtpref, 65536u);
             EXPECT_EQ(resok.rtmult, 4096u);
             EXPECT_EQ(resok.wtmax, 32768u);
             EXPECT_EQ(resok.wtpref, 32768u);
             EXPECT_EQ(resok.wtmult, 512u);
             EXPECT_EQ(resok.dtpref, 8192u);
             EXPECT_EQ(resok.maxfilesize, 0x7FFFFFFFFFFFFFFFu);
             expect_time(resok.time_delta, ok.time_delta);
             EXPECT_EQ(resok.properties, FSF3_LINK | FSF3_SYMLINK | FSF3_HOMOGENEOUS | FSF3_CANSETTIME);
         });
         nfs3::FsinfoRes fail;
         fail.status = nfs3::NFS3ERR_STALE;
         fail.attributes = ok.attributes;
         check_results<nfs3::FsinfoRes, FSINFO3res>(nfs3::xdr_fsinfores, fail, xdr_FSINFO3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_STALE);
             expect_post_op(r.FSINFO3res_u.resfail.obj_attributes, fail.attributes);
         });
     }},
    {"PATHCONF", [] { return handle_arguments(xdr_PATHCONF3args); },
     [] {
         nfs3::PathconfRes ok{nfs3::NFS3_OK, our_post_op(2, nfs3::NF3DIR), 65000, 255, TRUE, FALSE, FALSE, TRUE};
         check_results<nfs3::PathconfRes, PATHCONF3res>(nfs3::xdr_pathconfres, ok, xdr_PATHCONF3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             const PATHCONF3resok& resok = r.PATHCONF3res_u.resok;
             expect_post_op(resok.obj_attributes, ok.attributes);
             EXPECT_EQ(resok.linkmax, 65000u);
             EXPECT_EQ(resok.name_max, 255u);
             EXPECT_TRUE(resok.no_trunc);
             EXPECT_FALSE(resok.chown_restricted);
             EXPECT_FALSE(resok.case_insensitive);
             EXPECT_TRUE(resok.case_preserving);
         });
         nfs3::PathconfRes fail;
         fail.status = nfs3::NFS3ERR_BADHANDLE;
         check_results<nfs3::PathconfRes, PATHCONF3res>(nfs3::xdr_pathconfres, fail, xdr_PATHCONF3res,
                                                        [&](auto& r) { ASSERT_EQ(r.status, NFS3ERR_BADHANDLE); });
     }},
    {"COMMIT",
     [] {
         COMMIT3args ref{ref_fh(g_file), 6 * kGiB, 1048576};
         nfs3::CommitArgs ours;
         Wire wire = from_reference(xdr_COMMIT3args, ref, nfs3::xdr_commitargs, ours);
         expect_handle(ours.file, ref.file);
         EXPECT_EQ(ours.offset, 6 * kGiB);
         EXPECT_EQ(ours.count, 1048576u);
         return wire;
     },
     [] {
         nfs3::CommitRes ok{nfs3::NFS3_OK, our_wcc(12), verifier("boot0002")};
         check_results<nfs3::CommitRes, COMMIT3res>(nfs3::xdr_commitres, ok, xdr_COMMIT3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3_OK);
             expect_wcc(r.COMMIT3res_u.resok.file_wcc, ok.wcc);
             expect_verifier(r.COMMIT3res_u.resok.verf, ok.verifier);
         });
         nfs3::CommitRes fail{nfs3::NFS3ERR_IO, our_wcc(12), {}};
         check_results<nfs3::CommitRes, COMMIT3res>(nfs3::xdr_commitres, fail, xdr_COMMIT3res, [&](auto& r) {
             ASSERT_EQ(r.status, NFS3ERR_IO);
             expect_wcc(r.COMMIT3res_u.resfail.file_wcc, fail.wcc);
         });
     }},
};

char g_export[] = "/c/exported dir";

const Procedure kMountProcedures[] = {
    {"MNT",
     [] {
         nfs3::Path ours;
         Wire wire = from_reference(xdr_dirpath3, static_cast<char*>(g_export), nfs3::xdr_mount_path, ours);
         EXPECT_EQ(ours.view(), g_export);
         return wire;
     },
     [] {
         nfs3::MountRes ok;
         ok.handle = our_fh(g_file);
         ok.flavor_count = 2;
         ok.flavors[0] = AUTH_UNIX;
         ok.flavors[1] = AUTH_NONE;
         check_results<nfs3::MountRes, mountres3>(nfs3::xdr_mountres, ok, xdr_mountres3, [&](auto& r) {
             ASSERT_EQ(r.fhs_status, MNT3_OK);
             const mountres3_ok& info = r.mountres3_u.mountinfo;
             EXPECT_EQ(std::string(info.fhandle.fhandle3_val, info.fhandle.fhandle3_len), g_file);
             ASSERT_EQ(info.auth_flavors.auth_flavors_len, 2u);
             EXPECT_EQ(info.auth_flavors.auth_flavors_val[0], AUTH_UNIX);
             EXPECT_EQ(info.auth_flavors.auth_flavors_val[1], AUTH_NONE);
         });
         nfs3::MountRes fail = ok;
         fail.status = nfs3::MNT3ERR_ACCES;
         check_results<nfs3::MountRes, mountres3>(nfs3::xdr_mountres, fail, xdr_mountres3,
                                                  [&](auto& r) { EXPECT_EQ(r.fhs_status, MNT3ERR_ACCES); });
     }},
    {"DUMP", nullptr,
     [] {
         const nfs3::MountEntry lines[] = {{"client.example", "/c/exported dir"}, {"10.0.0.7", "/d"}};
         for (size_t count : {size_t{2}, size_t{0}}) {
             std::span<const nfs3::MountEntry> list(lines, count);
             check_results<std::span<const nfs3::MountEntry>, mountlist3>(
                 nfs3::xdr_mountlist, list, xdr_mountlist3, [&](auto& r) {
                     const mountbody3* body = r;
                     for (const nfs3::MountEntry& line : list) {
                         ASSERT_NE(body, nullptr);
                         EXPECT_EQ(body->ml_hostname, line.host);
                         EXPECT_EQ(body->ml_directory, line.directory);
                         body = body->ml_next;
                     }
                     EXPECT_EQ(body, nullptr);
                 });
         }
     }},
    {"UMNT",
     [] {
         nfs3::Path ours;
         char root[] = "/";
         Wire wire = from_reference(xdr_dirpath3, static_cast<char*>(root), nfs3::xdr_mount_path, ours);
         EXPECT_EQ(ours.view(), "/");
         return wire;
     },
     nullptr},
    {"EXPORT", nullptr,
     [] {
         const std::string_view groups[] = {"trusted.example", "10.0.0.0/8"};
         const nfs3::ExportEntry exports[] = {{"/c/public", {}}, {"/d/private", groups}};
         std::span<const nfs3::ExportEntry> list(exports);
         check_results<std::span<const nfs3::ExportEntry>, exports3>(
             nfs3::xdr_exportlist, list, xdr_exports3, [&](auto& r) {
                 const exportnode3* node = r;
                 for (const nfs3::ExportEntry& expected : exports) {
                     ASSERT_NE(node, nullptr);
                     EXPECT_EQ(node->ex_dir, expected.directory);
                     const groupnode3* group = node->ex_groups;
                     for (std::string_view name : expected.groups) {
                         ASSERT_NE(group, nullptr);
                         EXPECT_EQ(group->gr_name, name);
                         group = group->gr_next;
                     }
                     EXPECT_EQ(group, nullptr);
                     node = node->ex_next;
                 }
                 EXPECT_EQ(node, nullptr);
             });
     }},
};

// The rows of both tables with arguments (`arguments`) or with results.
std::vector<Procedure> rows(bool arguments) {
    std::vector<Procedure> list;
    for (const auto& table : {std::span<const Procedure>(kNfsProcedures), std::span<const Procedure>(kMountProcedures)})
        for (const Procedure& row : table)
            if (arguments ? bool(row.arguments) : bool(row.results))
                list.push_back(row);
    return list;
}

std::string procedure_name(const ::testing::TestParamInfo<Procedure>& info) {
    bool mount = std::any_of(std::begin(kMountProcedures), std::end(kMountProcedures),
                             [&](const Procedure& row) { return row.name == info.param.name; });
    return std::string(mount ? "MOUNT_" : "") + info.param.name;
}

class Arguments : public ::testing::TestWithParam<Procedure> {};

TEST_P(Arguments, FromTheReferenceDecode) { GetParam().arguments(); }

// Every shorter input is refused: nothing is taken for a shorter record.
TEST_P(Arguments, EveryTruncationIsRefused) {
    Wire wire = GetParam().arguments();
    for (size_t length = 0; length < wire.bytes.size(); ++length)
        EXPECT_FALSE(wire.decode(Bytes(wire.bytes.begin(), wire.bytes.begin() + length))) << length << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Version3, Arguments, ::testing::ValuesIn(rows(true)), procedure_name);

class Results : public ::testing::TestWithParam<Procedure> {};

TEST_P(Results, DecodeWithTheReference) { GetParam().results(); }

INSTANTIATE_TEST_SUITE_P(Version3, Results, ::testing::ValuesIn(rows(false)), procedure_name);

// The numbers the codec names are the protocol's.
TEST(Nfs3Constants, MatchTheDefinitions) {
    const std::pair<u_int, u_int> pairs[] = {
        {nfs3::PROGRAM_NUMBER, NFS_PROGRAM},
        {nfs3::VERSION_NUMBER, NFS_V3},
        {nfs3::MOUNT_PROGRAM_NUMBER, MOUNT_PROGRAM},
        {nfs3::MOUNT_VERSION_NUMBER, MOUNT_V3},
        {nfs3::HANDLE_SIZE_MAX, NFS3_FHSIZE},
        {nfs3::HANDLE_SIZE_MAX, FHSIZE3},
        {nfs3::NAME_LENGTH_MAX, MNTNAMLEN},
        {nfs3::PATH_LENGTH_MAX, MNTPATHLEN},
        {nfs3::VERIFIER_SIZE, NFS3_COOKIEVERFSIZE},
        {nfs3::VERIFIER_SIZE, NFS3_CREATEVERFSIZE},
        {nfs3::VERIFIER_SIZE, NFS3_WRITEVERFSIZE},
        {nfs3::PROC_NULL, NFSPROC3_NULL},
        {nfs3::PROC_GETATTR, NFSPROC3_GETATTR},
        {nfs3::PROC_SETATTR, NFSPROC3_SETATTR},
        {nfs3::PROC_LOOKUP, NFSPROC3_LOOKUP},
        {nfs3::PROC_ACCESS, NFSPROC3_ACCESS},
        {nfs3::PROC_READLINK, NFSPROC3_READLINK},
        {nfs3::PROC_READ, NFSPROC3_READ},
        {nfs3::PROC_WRITE, NFSPROC3_WRITE},
        {nfs3::PROC_CREATE, NFSPROC3_CREATE},
        {nfs3::PROC_MKDIR, NFSPROC3_MKDIR},
        {nfs3::PROC_SYMLINK, NFSPROC3_SYMLINK},
        {nfs3::PROC_MKNOD, NFSPROC3_MKNOD},
        {nfs3::PROC_REMOVE, NFSPROC3_REMOVE},
        {nfs3::PROC_RMDIR, NFSPROC3_RMDIR},
        {nfs3::PROC_RENAME, NFSPROC3_RENAME},
        {nfs3::PROC_LINK, NFSPROC3_LINK},
        {nfs3::PROC_READDIR, NFSPROC3_READDIR},
        {nfs3::PROC_READDIRPLUS, NFSPROC3_READDIRPLUS},
        {nfs3::PROC_FSSTAT, NFSPROC3_FSSTAT},
        {nfs3::PROC_FSINFO, NFSPROC3_FSINFO},
        {nfs3::PROC_PATHCONF, NFSPROC3_PATHCONF},
        {nfs3::PROC_COMMIT, NFSPROC3_COMMIT},
        {nfs3::PROC_LAST, NFSPROC3_COMMIT},
        {nfs3::MOUNT_NULL, MOUNTPROC3_NULL},
        {nfs3::MOUNT_MNT, MOUNTPROC3_MNT},
        {nfs3::MOUNT_DUMP, MOUNTPROC3_DUMP},
        {nfs3::MOUNT_UMNT, MOUNTPROC3_UMNT},
        {nfs3::MOUNT_UMNTALL, MOUNTPROC3_UMNTALL},
        {nfs3::MOUNT_EXPORT, MOUNTPROC3_EXPORT},
        {nfs3::ACCESS_READ, ACCESS3_READ},
        {nfs3::ACCESS_LOOKUP, ACCESS3_LOOKUP},
        {nfs3::ACCESS_MODIFY, ACCESS3_MODIFY},
        {nfs3::ACCESS_EXTEND, ACCESS3_EXTEND},
        {nfs3::ACCESS_DELETE, ACCESS3_DELETE},
        {nfs3::ACCESS_EXECUTE, ACCESS3_EXECUTE},
        {nfs3::FSF_LINK, FSF3_LINK},
        {nfs3::FSF_SYMLINK, FSF3_SYMLINK},
        {nfs3::FSF_HOMOGENEOUS, FSF3_HOMOGENEOUS},
        {nfs3::FSF_CANSETTIME, FSF3_CANSETTIME},
        {nfs3::NFS3ERR_PERM, NFS3ERR_PERM},
        {nfs3::NFS3ERR_NOENT, NFS3ERR_NOENT},
        {nfs3::NFS3ERR_IO, NFS3ERR_IO},
        {nfs3::NFS3ERR_NXIO, NFS3ERR_NXIO},
        {nfs3::NFS3ERR_ACCES, NFS3ERR_ACCES},
        {nfs3::NFS3ERR_EXIST, NFS3ERR_EXIST},
        {nfs3::NFS3ERR_XDEV, NFS3ERR_XDEV},
        {nfs3::NFS3ERR_NODEV, NFS3ERR_NODEV},
        {nfs3::NFS3ERR_NOTDIR, NFS3ERR_NOTDIR},
        {nfs3::NFS3ERR_ISDIR, NFS3ERR_ISDIR},
        {nfs3::NFS3ERR_INVAL, NFS3ERR_INVAL},
        {nfs3::NFS3ERR_FBIG, NFS3ERR_FBIG},
        {nfs3::NFS3ERR_NOSPC, NFS3ERR_NOSPC},
        {nfs3::NFS3ERR_ROFS, NFS3ERR_ROFS},
        {nfs3::NFS3ERR_MLINK, NFS3ERR_MLINK},
        {nfs3::NFS3ERR_NAMETOOLONG, NFS3ERR_NAMETOOLONG},
        {nfs3::NFS3ERR_NOTEMPTY, NFS3ERR_NOTEMPTY},
        {nfs3::NFS3ERR_DQUOT, NFS3ERR_DQUOT},
        {nfs3::NFS3ERR_STALE, NFS3ERR_STALE},
        {nfs3::NFS3ERR_REMOTE, NFS3ERR_REMOTE},
        {nfs3::NFS3ERR_BADHANDLE, NFS3ERR_BADHANDLE},
        {nfs3::NFS3ERR_NOT_SYNC, NFS3ERR_NOT_SYNC},
        {nfs3::NFS3ERR_BAD_COOKIE, NFS3ERR_BAD_COOKIE},
        {nfs3::NFS3ERR_NOTSUPP, NFS3ERR_NOTSUPP},
        {nfs3::NFS3ERR_TOOSMALL, NFS3ERR_TOOSMALL},
        {nfs3::NFS3ERR_SERVERFAULT, NFS3ERR_SERVERFAULT},
        {nfs3::NFS3ERR_BADTYPE, NFS3ERR_BADTYPE},
        {nfs3::NFS3ERR_JUKEBOX, NFS3ERR_JUKEBOX},
        {nfs3::MNT3ERR_PERM, MNT3ERR_PERM},
        {nfs3::MNT3ERR_NOENT, MNT3ERR_NOENT},
        {nfs3::MNT3ERR_IO, MNT3ERR_IO},
        {nfs3::MNT3ERR_ACCES, MNT3ERR_ACCES},
        {nfs3::MNT3ERR_NOTDIR, MNT3ERR_NOTDIR},
        {nfs3::MNT3ERR_INVAL, MNT3ERR_INVAL},
        {nfs3::MNT3ERR_NAMETOOLONG, MNT3ERR_NAMETOOLONG},
        {nfs3::MNT3ERR_NOTSUPP, MNT3ERR_NOTSUPP},
        {nfs3::MNT3ERR_SERVERFAULT, MNT3ERR_SERVERFAULT},
    };
    for (size_t i = 0; i < std::size(pairs); ++i)
        EXPECT_EQ(pairs[i].first, pairs[i].second) << "pair " << i;
}

// ---- malformed arguments ---------------------------------------------------

// Each case is a call built with a value that is in bounds and again with one
// that is not: the first decodes, the second is refused.
struct Bound {
    const char* what;
    std::function<Bytes(uint32_t)> call;
    uint32_t in_bounds, out_of_bounds;
    std::function<bool(const Bytes&)> decode;
};

void PrintTo(const Bound& bound, std::ostream* out) { *out << bound.what; }

Xdr sattr_unset() { return Xdr().word(0).word(0).word(0).word(0).word(0).word(0); }

std::string text(uint32_t length) { return std::string(length, 'n'); }

const Bound kBounds[] = {
    {"handle length", [](uint32_t n) { return Xdr().counted(pattern(n, 4)).bytes; }, 64, 65,
     decoder(nfs3::xdr_handleargs)},
    {"name length", [](uint32_t n) { return Xdr().counted(g_dir).counted(text(n)).bytes; }, 255, 256,
     decoder(nfs3::xdr_diropargs)},
    {"name length word beyond the input",
     [](uint32_t n) { return Xdr().counted(g_dir).word(n).fixed("abcd").bytes; }, 4, 0xFFFFFFFF,
     decoder(nfs3::xdr_diropargs)},
    {"symbolic link target length",
     [](uint32_t n) {
         Xdr call = Xdr().counted(g_dir).counted("link");
         Xdr attributes = sattr_unset();
         call.bytes.insert(call.bytes.end(), attributes.bytes.begin(), attributes.bytes.end());
         return call.counted(text(n)).bytes;
     },
     1024, 1025, decoder(nfs3::xdr_symlinkargs)},
    {"mount path length", [](uint32_t n) { return Xdr().counted("/" + text(n - 1)).bytes; }, 1024, 1025,
     decoder(nfs3::xdr_mount_path)},
    {"write data beyond the caller's buffer",
     [](uint32_t n) { return Xdr().counted(g_file).hyper(0).word(n).word(0).counted(text(n)).bytes; },
     sizeof g_write_buffer, sizeof g_write_buffer + 1, decoder(nfs3::xdr_writeargs, write_prototype())},
    {"write stable_how",
     [](uint32_t how) { return Xdr().counted(g_file).hyper(0).word(3).word(how).counted("abc").bytes; }, 2, 3,
     decoder(nfs3::xdr_writeargs, write_prototype())},
    {"sattr set_mode bool",
     [](uint32_t set) {
         return Xdr().counted(g_file).word(set).word(0644).word(0).word(0).word(0).word(0).word(0).word(0).bytes;
     },
     1, 2, decoder(nfs3::xdr_setattrargs)},
    {"sattr set_size bool",
     [](uint32_t set) {
         return Xdr().counted(g_file).word(0).word(0).word(0).word(set).hyper(9).word(0).word(0).word(0).bytes;
     },
     1, 0x80000000, decoder(nfs3::xdr_setattrargs)},
    {"sattr time_how",
     [](uint32_t how) {
         return Xdr().counted(g_file).word(0).word(0).word(0).word(0).word(how).hyper(1).word(0).word(0).bytes;
     },
     2, 3, decoder(nfs3::xdr_setattrargs)},
    {"setattr guard bool",
     [](uint32_t check) {
         Xdr call = Xdr().counted(g_file);
         Xdr attributes = sattr_unset();
         call.bytes.insert(call.bytes.end(), attributes.bytes.begin(), attributes.bytes.end());
         return call.word(check).hyper(5).bytes;
     },
     1, 2, decoder(nfs3::xdr_setattrargs)},
    {"create mode",
     [](uint32_t mode) { return Xdr().counted(g_dir).counted("new").word(mode).fixed("verifier").bytes; }, 2, 3,
     decoder(nfs3::xdr_createargs)},
    {"mknod type above the types",
     [](uint32_t type) {
         Xdr call = Xdr().counted(g_dir).counted("dev").word(type);
         Xdr attributes = sattr_unset();
         call.bytes.insert(call.bytes.end(), attributes.bytes.begin(), attributes.bytes.end());
         return call.word(1).word(2).bytes;
     },
     nfs3::NF3CHR, 8, decoder(nfs3::xdr_mknodargs)},
    {"mknod type below the types",
     [](uint32_t type) { return Xdr().counted(g_dir).counted("dev").word(type).bytes; }, nfs3::NF3REG, 0,
     decoder(nfs3::xdr_mknodargs)},
};

class Bounds : public ::testing::TestWithParam<Bound> {};

TEST_P(Bounds, InBoundsDecodesOutOfBoundsIsRefused) {
    const Bound& bound = GetParam();
    EXPECT_TRUE(bound.decode(bound.call(bound.in_bounds)));
    EXPECT_FALSE(bound.decode(bound.call(bound.out_of_bounds)));
}

INSTANTIATE_TEST_SUITE_P(Nfs3, Bounds, ::testing::ValuesIn(kBounds),
                         [](const ::testing::TestParamInfo<Bound>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

TEST(Nfs3Results, OnlyEncodeAndRefuseWhatCannotBeSent) {
    // Results are views of the caller's storage: there is nothing to decode into.
    nfs3::GetattrRes getattr;
    EXPECT_FALSE(decode(nfs3::xdr_getattrres, Xdr().word(0).bytes, &getattr));
    // A handle longer than the protocol allows, or an export path or host
    // name longer than MOUNT's bounds, is never sent.
    nfs3::LookupRes lookup;
    lookup.object.length = nfs3::HANDLE_SIZE_MAX + 1;
    Bytes room(4096);
    XDR xdrs;
    xdrmem_create(&xdrs, room.data(), static_cast<u_int>(room.size()), XDR_ENCODE);
    EXPECT_FALSE(nfs3::xdr_lookupres(&xdrs, &lookup));
    std::string long_path = "/" + text(1024), long_host = text(256);
    nfs3::MountEntry too_long[] = {{"host", long_path}, {long_host, "/"}};
    for (const nfs3::MountEntry& entry : too_long) {
        std::span<const nfs3::MountEntry> list(&entry, 1);
        xdr_setpos(&xdrs, 0);
        EXPECT_FALSE(nfs3::xdr_mountlist(&xdrs, &list));
    }
    // A reply larger than the stream fails rather than overrunning it.
    static unsigned char data[65536];
    nfs3::ReadRes read{nfs3::NFS3_OK, our_post_op(1), sizeof data, FALSE, data};
    xdr_setpos(&xdrs, 0);
    EXPECT_FALSE(nfs3::xdr_readres(&xdrs, &read));
    xdr_destroy(&xdrs);
}

// ---- READDIR and READDIRPLUS byte limits ------------------------------------

// Entries of names of 1, 2 and 5 bytes: 28, 28 and 32 bytes in a READDIR
// reply. The reply after its status holds 88 bytes of directory attributes,
// the verifier, the end of the list and eof: 104 bytes.
class ReaddirLimits : public ::testing::Test {
  protected:
    ReaddirLimits() {
        entries_ = {{10, "a", 1, our_post_op(10), {TRUE, our_fh(g_dir)}},
                    {11, "bb", 2, our_post_op(11), {TRUE, our_fh(g_other_dir)}},
                    {12, "ccccc", 3, {}, {}}};
        result_.dir_attributes = our_post_op(2, nfs3::NF3DIR);
        result_.entries = entries_;
        result_.eof = TRUE;
    }

    static constexpr uint32_t kFixed = 104;

    // Encodes the reply, checks that it is exactly as long as the limits
    // reckon and that the reference reads as many entries as were included.
    void encode_and_check(bool plus) {
        Bytes wire = encode(plus ? nfs3::xdr_readdirplusres : nfs3::xdr_readdirres, &result_);
        if (result_.status != nfs3::NFS3_OK)
            return;
        uint32_t expected = kFixed;
        for (const nfs3::DirEntry& entry : result_.entries.first(result_.included))
            expected += plus ? nfs3::readdirplus_entry_size(entry) : nfs3::readdir_entry_size(entry);
        EXPECT_EQ(wire.size() - 4, expected) << "the reply's size differs from its reckoning";
        EXPECT_EQ(result_.included, plus ? nfs3::readdirplus_fit(result_) : nfs3::readdir_fit(result_));
        size_t entries = 0;
        bool_t eof = FALSE;
        if (plus) {
            Reference<READDIRPLUS3res> reference(xdr_READDIRPLUS3res, wire);
            ASSERT_TRUE(reference.ok());
            for (const entryplus3* e = reference->READDIRPLUS3res_u.resok.reply.entries; e; e = e->nextentry)
                ++entries;
            eof = reference->READDIRPLUS3res_u.resok.reply.eof;
        } else {
            Reference<READDIR3res> reference(xdr_READDIR3res, wire);
            ASSERT_TRUE(reference.ok());
            for (const entry3* e = reference->READDIR3res_u.resok.reply.entries; e; e = e->nextentry)
                ++entries;
            eof = reference->READDIR3res_u.resok.reply.eof;
        }
        EXPECT_EQ(entries, result_.included);
        EXPECT_EQ(eof, result_.eof && result_.included == result_.entries.size());
    }

    std::vector<nfs3::DirEntry> entries_;
    nfs3::ReaddirRes result_;
};

TEST_F(ReaddirLimits, EntrySizesAreTheirBytesOnTheWire) {
    EXPECT_EQ(nfs3::readdir_entry_size(entries_[0]), 28u);
    EXPECT_EQ(nfs3::readdir_entry_size(entries_[2]), 32u);
    // Attributes 88 bytes, a handle of 28 bytes 36.
    EXPECT_EQ(nfs3::readdirplus_entry_size(entries_[0]), 28u + 88 + 36);
    // Neither attributes nor handle: a word each.
    EXPECT_EQ(nfs3::readdirplus_entry_size(entries_[2]), 32u + 4 + 4);
}

TEST_F(ReaddirLimits, ReaddirStopsBeforeTheCountAndSaysEofOnlyWithTheLastEntry) {
    struct Case {
        uint32_t count;
        size_t included;
    } cases[] = {
        {kFixed + 28 + 28 + 32, 3}, {kFixed + 28 + 28 + 32 - 1, 2}, {kFixed + 28 + 28, 2}, {kFixed + 28 + 28 - 1, 1},
        {kFixed + 28, 1},           {0xFFFFFFFF, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        result_.status = nfs3::NFS3_OK;
        result_.maxcount = c.count;
        encode_and_check(false);
        EXPECT_EQ(result_.status, nfs3::NFS3_OK);
        EXPECT_EQ(result_.included, c.included);
    }
}

TEST_F(ReaddirLimits, NoRoomForTheFirstEntryIsTooSmall) {
    for (bool plus : {false, true}) {
        result_.status = nfs3::NFS3_OK;
        result_.maxcount = plus ? 4096 : kFixed + 27;
        result_.dircount = 27;
        Bytes wire = encode(plus ? nfs3::xdr_readdirplusres : nfs3::xdr_readdirres, &result_);
        EXPECT_EQ(result_.status, nfs3::NFS3ERR_TOOSMALL);
        EXPECT_EQ(result_.included, 0u);
        // Both procedures' failures carry the directory's attributes alone.
        Reference<READDIR3res> reference(xdr_READDIR3res, wire);
        ASSERT_TRUE(reference.ok());
        EXPECT_EQ(reference->status, NFS3ERR_TOOSMALL);
        expect_post_op(reference->READDIR3res_u.resfail.dir_attributes, result_.dir_attributes);
    }
}

TEST_F(ReaddirLimits, TheEndOfTheDirectoryFitsAnyCount) {
    for (bool plus : {false, true}) {
        result_.status = nfs3::NFS3_OK;
        result_.entries = {};
        result_.maxcount = 0;
        result_.dircount = 0;
        encode_and_check(plus);
        EXPECT_EQ(result_.status, nfs3::NFS3_OK);
    }
    // Entries that all fit but do not reach the end of the directory.
    result_.entries = entries_;
    result_.eof = FALSE;
    result_.maxcount = 4096;
    Bytes wire = encode(nfs3::xdr_readdirres, &result_);
    Reference<READDIR3res> reference(xdr_READDIR3res, wire);
    ASSERT_TRUE(reference.ok());
    EXPECT_FALSE(reference->READDIR3res_u.resok.reply.eof);
}

TEST_F(ReaddirLimits, ReaddirplusStopsAtWhicheverLimitComesFirst) {
    const uint32_t plus0 = nfs3::readdirplus_entry_size(entries_[0]), plus1 = nfs3::readdirplus_entry_size(entries_[1]),
                   plus2 = nfs3::readdirplus_entry_size(entries_[2]);
    struct Case {
        uint32_t dircount, maxcount;
        size_t included;
    } cases[] = {
        // The directory information alone: names, fileids, cookies.
        {28 + 28 + 32, 0xFFFFFFFF, 3},
        {28 + 28 + 31, 0xFFFFFFFF, 2},
        {28 + 28, 0xFFFFFFFF, 2},
        {28 + 27, 0xFFFFFFFF, 1},
        // The whole reply, attributes and handles included.
        {0xFFFFFFFF, kFixed + plus0 + plus1 + plus2, 3},
        {0xFFFFFFFF, kFixed + plus0 + plus1 + plus2 - 1, 2},
        {0xFFFFFFFF, kFixed + plus0 + plus1, 2},
        {0xFFFFFFFF, kFixed + plus0 + plus1 - 1, 1},
        // Both bound: the tighter one decides.
        {28, kFixed + plus0 + plus1, 1},
        {28 + 28, kFixed + plus0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dircount << " " << c.maxcount);
        result_.status = nfs3::NFS3_OK;
        result_.dircount = c.dircount;
        result_.maxcount = c.maxcount;
        encode_and_check(true);
        EXPECT_EQ(result_.status, nfs3::NFS3_OK);
        EXPECT_EQ(result_.included, c.included);
    }
}

}  // namespace
