// Writes the seed corpora of the services' fuzz targets into the directory
// given (fuzz/corpus): calls of every procedure of every program, naming the
// handles that the targets' installation gives its files. Run it as the
// targets run (scripts/fuzz --seeds), since it starts the same services.

#include "fuzz_services.h"

#include "inode/inode.h"
#include "inode/test_seam.h"

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string word(uint32_t value) {
    uint32_t network = htonl(value);
    return std::string(reinterpret_cast<const char*>(&network), sizeof network);
}
std::string opaque(const std::string& bytes) {
    return word(static_cast<uint32_t>(bytes.size())) + bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}
std::string handle(const char* path) {
    FileHandle h = pntofh(path);
    return std::string(reinterpret_cast<const char*>(h.bytes), sizeof h.bytes);
}

const std::string kNone = word(0) + word(0);
const std::string kUnix = word(1) + opaque(word(0) + opaque("fuzz") + word(500) + word(100) + word(1) + word(100));

// What follows the fixed start of a call: procedure, credential, verifier
// (none), arguments.
std::string body(uint32_t procedure, const std::string& arguments = "", const std::string& credential = kUnix) {
    return word(procedure) + credential + kNone + arguments;
}

std::string sattr(uint32_t mode, uint32_t size) {
    return word(mode) + word(0xFFFFFFFF) + word(0xFFFFFFFF) + word(size) + word(0xFFFFFFFF) + word(0xFFFFFFFF) +
           word(0xFFFFFFFF) + word(0xFFFFFFFF);
}

struct Seed {
    const char* name;
    std::string bytes;
};

void write(const fs::path& directory, const std::vector<Seed>& seeds) {
    fs::create_directories(directory);
    for (const Seed& seed : seeds)
        std::ofstream(directory / seed.name, std::ios::binary) << seed.bytes;
    std::printf("%zu seeds in %s\n", seeds.size(), directory.c_str());
}

// A login text as PCNFSD clients send it.
std::string obscured(std::string text) {
    for (char& c : text)
        c = static_cast<char>((static_cast<unsigned char>(c) ^ 0x5B) & 0x7F);
    return text;
}

std::string record(const std::string& call) { return word(0x80000000u | static_cast<uint32_t>(call.size())) + call; }

std::string hyper(uint64_t value) { return word(static_cast<uint32_t>(value >> 32)) + word(static_cast<uint32_t>(value)); }

// The version 3 argument decoders' inputs: the procedure's number in one byte
// (22 for MOUNT's directory), then its arguments. Handles of version 3 are
// opaque up to 64 bytes; these are made up.
std::vector<Seed> nfs3_argument_seeds() {
    auto call = [](uint8_t procedure, const std::string& arguments) {
        return std::string(1, static_cast<char>(procedure)) + arguments;
    };
    const std::string file = opaque(std::string(28, '\x5a')), dir = opaque(std::string(64, '\x11'));
    // Every attribute set, times from the client; then none set.
    const std::string all = word(1) + word(0644) + word(1) + word(1000) + word(1) + word(100) + word(1) +
                            hyper(5ull << 30) + word(2) + word(1) + word(2) + word(2) + word(3) + word(4);
    const std::string none = word(0) + word(0) + word(0) + word(0) + word(0) + word(0);
    const std::string verifier = "\x01\x02\x03\x04\x05\x06\x07\x08";
    return {
        {"getattr", call(1, file)},
        {"setattr", call(2, file + all + word(1) + word(5) + word(6))},
        {"setattr_unguarded", call(2, file + none + word(0))},
        {"lookup", call(3, dir + opaque("a.txt"))},
        {"access", call(4, file + word(0x3f))},
        {"readlink", call(5, file)},
        {"read", call(6, file + hyper(1ull << 32) + word(65536))},
        {"write", call(7, file + hyper(0) + word(5) + word(2) + opaque("hello"))},
        {"create_unchecked", call(8, dir + opaque("new.txt") + word(0) + all)},
        {"create_exclusive", call(8, dir + opaque("new.txt") + word(2) + verifier)},
        {"mkdir", call(9, dir + opaque("sub") + none)},
        {"symlink", call(10, dir + opaque("link") + none + opaque("../target"))},
        {"mknod_chr", call(11, dir + opaque("tty") + word(4) + all + word(4) + word(1))},
        {"mknod_fifo", call(11, dir + opaque("pipe") + word(7) + none)},
        {"remove", call(12, dir + opaque("a.txt"))},
        {"rmdir", call(13, dir + opaque("sub"))},
        {"rename", call(14, dir + opaque("a.txt") + dir + opaque("b.txt"))},
        {"link", call(15, file + dir + opaque("hard"))},
        {"readdir", call(16, dir + hyper(0) + verifier + word(4096))},
        {"readdirplus", call(17, dir + hyper(3) + verifier + word(1024) + word(8192))},
        {"fsstat", call(18, file)},
        {"fsinfo", call(19, file)},
        {"pathconf", call(20, file)},
        {"commit", call(21, file + hyper(0) + word(0))},
        {"mount_path", call(22, opaque("/c/pub"))},
    };
}

// Calls of the version 3 service with the handles of the installation's
// files (opaque, as version 3 carries them): `pub` and `rw` are exports,
// `file` a file and `dir` a directory of the first.
std::vector<Seed> nfs3_service_seeds(const std::string& pub, const std::string& rw, const std::string& file,
                                     const std::string& dir) {
    const std::string p = opaque(pub), w = opaque(rw), f = opaque(file), d = opaque(dir);
    const std::string mode = word(1) + word(0644) + word(0) + word(0) + word(0) + word(0) + word(0);
    const std::string none = word(0) + word(0) + word(0) + word(0) + word(0) + word(0);
    const std::string zero(8, '\0');
    return {
        {"null", body(0, "", kNone)},
        {"getattr", body(1, p)},
        {"setattr_guarded", body(2, f + mode + word(1) + word(0) + word(0))},
        {"lookup", body(3, p + opaque("a.txt"))},
        {"lookup_parent", body(3, d + opaque(".."))},
        {"access", body(4, f + word(0x3f))},
        {"readlink", body(5, f)},
        {"read", body(6, f + hyper(0) + word(65536))},
        {"write_unstable", body(7, w + hyper(0) + word(5) + word(0) + opaque("hello"))},
        {"create_guarded", body(8, w + opaque("new.txt") + word(1) + mode)},
        {"create_exclusive", body(8, w + opaque("once.txt") + word(2) + std::string("verifier"))},
        {"mkdir", body(9, w + opaque("sub") + mode)},
        {"symlink", body(10, w + opaque("link") + none + opaque("a.txt"))},
        {"mknod_fifo", body(11, w + opaque("pipe") + word(7) + none)},
        {"remove", body(12, w + opaque("new.txt"))},
        {"rmdir", body(13, w + opaque("sub"))},
        {"rename", body(14, w + opaque("new.txt") + w + opaque("other.txt"))},
        {"link", body(15, f + w + opaque("hard"))},
        {"readdir", body(16, p + hyper(0) + zero + word(1024))},
        {"readdirplus", body(17, d + hyper(0) + zero + word(512) + word(4096))},
        {"fsstat", body(18, p)},
        {"fsinfo", body(19, p)},
        {"pathconf", body(20, f)},
        {"commit", body(21, w + hyper(0) + word(0))},
    };
}

}  // namespace

// Calls of the lock manager (versions 1, 3 and 4: the input's first byte)
// and of the status monitor, naming the file of stand-in `file`.
std::vector<Seed> nlm_seeds(const std::string& file) {
    const std::string v1 = std::string(1, '\0'), v3 = std::string(1, '\1'), v4 = std::string(1, '\2'),
                      monitor = std::string(1, '\3');
    auto lock32 = [&](uint32_t process, uint32_t offset, uint32_t length) {
        return opaque("fuzz") + opaque(file) + opaque("owner") + word(process) + word(offset) + word(length);
    };
    auto lock64 = [&](uint32_t process, uint64_t offset, uint64_t length) {
        return opaque("fuzz") + opaque(file) + opaque("owner") + word(process) + word(uint32_t(offset >> 32)) +
               word(uint32_t(offset)) + word(uint32_t(length >> 32)) + word(uint32_t(length));
    };
    const std::string cookie = opaque("c1");
    const std::string share = opaque("fuzz") + opaque(file) + opaque("owner") + word(2) + word(1);
    return {
        {"v1_null", v1 + body(0)},
        {"v1_test", v1 + body(1, cookie + word(1) + lock32(7, 0, 100))},
        {"v1_lock", v1 + body(2, cookie + word(0) + word(1) + lock32(7, 0, 100) + word(0) + word(3))},
        {"v1_lock_msg", v1 + body(7, cookie + word(1) + word(1) + lock32(8, 50, 0) + word(0) + word(3))},
        {"v1_unlock", v1 + body(4, cookie + lock32(7, 0, 100))},
        {"v3_share", v3 + body(20, cookie + share + word(0))},
        {"v3_unshare", v3 + body(21, cookie + share + word(0))},
        {"v3_free_all", v3 + body(23, opaque("fuzz") + word(5))},
        {"v4_lock", v4 + body(2, cookie + word(0) + word(1) + lock64(7, 1ull << 40, 0) + word(0) + word(3))},
        {"v4_lock_blocked", v4 + body(2, cookie + word(1) + word(1) + lock64(9, 0, 10) + word(0) + word(3))},
        {"v4_cancel", v4 + body(3, cookie + word(1) + word(1) + lock64(9, 0, 10))},
        {"v4_test", v4 + body(1, cookie + word(0) + lock64(9, 0, ~0ull))},
        {"v4_unlock", v4 + body(4, cookie + lock64(7, 0, 0))},
        {"v4_reclaim", v4 + body(2, cookie + word(0) + word(0) + lock64(7, 0, 1) + word(1) + word(3))},
        {"v4_nm_lock", v4 + body(22, cookie + word(0) + word(1) + lock64(7, 5, 5) + word(0) + word(3))},
        {"sm_stat", monitor + body(1, opaque("fuzz"))},
        {"sm_mon", monitor + body(2, opaque("fuzz") + opaque("me") + word(100021) + word(4) + word(16) +
                                         std::string(16, 'p'))},
        {"sm_notify", monitor + body(6, opaque("fuzz") + word(3))},
    };
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS-DIRECTORY\n");
        return 2;
    }
    fs::path corpus = argv[1];
    fuzz::start_services();

    const std::string pub = handle("c:\\pub"), rw = handle("c:\\rw"), file = handle("c:\\pub\\a.txt"),
                      dir = handle("c:\\pub\\dir"), deep = handle("c:\\pub\\dir\\b.txt");

    std::string mapping = word(100003) + word(2) + word(17) + word(0);
    write(corpus / "pmap", {
                               {"null", body(0, "", kNone)},
                               {"set", body(1, word(4711) + word(1) + word(17) + word(999))},
                               {"unset", body(2, word(4711) + word(1) + word(17) + word(0))},
                               {"getport_nfs", body(3, mapping, kNone)},
                               {"getport_mount_tcp", body(3, word(100005) + word(1) + word(6) + word(0))},
                               {"dump", body(4)},
                               {"callit", body(5, word(100003) + word(2) + word(0) + opaque(""))},
                           });
    write(corpus / "mount", {
                                {"null", body(0, "", kNone)},
                                {"mnt_pub", body(1, opaque("c:\\pub"))},
                                {"mnt_rw", body(1, opaque("c:/rw"))},
                                {"dump", body(2)},
                                {"umnt", body(3, opaque("c:\\pub"))},
                                {"umntall", body(4)},
                                {"export", body(5, "", kNone)},
                            });
    write(corpus / "nfs", {
                              {"null", body(0, "", kNone)},
                              {"getattr", body(1, pub)},
                              {"setattr", body(2, file + sattr(0644, 0xFFFFFFFF))},
                              {"root", body(3)},
                              {"lookup", body(4, pub + opaque("a.txt"))},
                              {"lookup_dir", body(4, pub + opaque("dir"))},
                              {"readlink", body(5, file)},
                              {"read", body(6, file + word(0) + word(8192) + word(0))},
                              {"read_deep", body(6, deep + word(4096) + word(100) + word(0))},
                              {"writecache", body(7)},
                              {"write", body(8, handle("c:\\rw") + word(0) + word(0) + word(5) + opaque("hello"))},
                              {"create", body(9, rw + opaque("new.txt") + sattr(0644, 0))},
                              {"remove", body(10, rw + opaque("new.txt"))},
                              {"rename", body(11, rw + opaque("new.txt") + rw + opaque("other.txt"))},
                              {"link", body(12, file + rw + opaque("link"))},
                              {"symlink", body(13, rw + opaque("sym") + opaque("a.txt") + sattr(0777, 0))},
                              {"mkdir", body(14, rw + opaque("sub") + sattr(0755, 0))},
                              {"rmdir", body(15, rw + opaque("sub"))},
                              {"readdir", body(16, pub + word(0) + word(4096))},
                              {"readdir_dir", body(16, dir + word(0) + word(512))},
                              {"statfs", body(17, pub)},
                          });
    std::string name = opaque(obscured("guest")), password = opaque(obscured("guest"));
    write(corpus / "pcnfsd1", {
                                  {"null", body(0, "", kNone)},
                                  {"auth", body(1, name + password)},
                                  {"pr_init", body(2, opaque("client") + opaque("lp"))},
                                  {"pr_start", body(3, opaque("client") + opaque("lp") + opaque("guest") +
                                                           opaque("job1.prn") + opaque(""))},
                              });
    std::string job = opaque("lp") + opaque("client") + opaque("guest") + opaque("1") + opaque("");
    write(corpus / "pcnfsd2",
          {
              {"null", body(0, "", kNone)},
              {"info", body(1, opaque("2") + opaque(""))},
              {"pr_init", body(2, opaque("client") + opaque("lp") + opaque(""))},
              {"pr_start", body(3, opaque("client") + opaque("lp") + opaque("guest") + opaque("job1.prn") +
                                       opaque("") + word(1) + opaque(""))},
              {"pr_list", body(4)},
              {"pr_queue", body(5, opaque("lp") + opaque("client") + opaque("guest") + word(0) + opaque(""))},
              {"pr_status", body(6, opaque("lp") + opaque(""))},
              {"pr_cancel", body(7, job)},
              {"pr_admin", body(8, opaque("client") + opaque("guest") + opaque("lp") + opaque(""))},
              {"pr_requeue", body(9, opaque("lp") + opaque("client") + opaque("guest") + opaque("1") + word(0) +
                                         opaque(""))},
              {"pr_hold", body(10, job)},
              {"pr_release", body(11, job)},
              {"mapid", body(12, opaque("") + word(1) + word(0) + word(500) + opaque("") + word(1) + word(2) +
                                     word(0) + opaque("guest") + word(0))},
              {"auth", body(13, opaque("client") + name + password + opaque(""))},
              {"alert", body(14, opaque("client") + opaque("lp") + opaque("guest") + opaque("paper out"))},
          });
    // Whole calls over a connection; the first byte says where the stream
    // is cut in two.
    auto call = [](uint32_t xid, uint32_t program, uint32_t version, const std::string& rest) {
        return word(xid) + word(0) + word(2) + word(program) + word(version) + rest;
    };
    std::string null_call = record(call(1, 100003, 2, body(0, "", kNone)));
    std::string getattr = record(call(2, 100003, 2, body(1, pub)));
    std::string mnt = record(call(3, 100005, 1, body(1, opaque("c:\\pub"))));
    std::string in_fragments = call(4, 100003, 2, body(4, pub + opaque("a.txt")));
    std::string fragments = word(static_cast<uint32_t>(16)) + in_fragments.substr(0, 16) +
                            word(0x80000000u | static_cast<uint32_t>(in_fragments.size() - 16)) +
                            in_fragments.substr(16);
    write(corpus / "rpc_stream", {
                                     {"null", std::string(1, '\0') + null_call},
                                     {"three_calls", std::string(1, '\x21') + null_call + getattr + mnt},
                                     {"fragments", std::string(1, '\x07') + fragments},
                                     {"gss", std::string(1, '\0') + record(call(5, 100003, 2,
                                                                              word(0) + word(6) + opaque(word(1) +
                                                                              word(1) + word(0) + word(1) +
                                                                              opaque("")) + kNone + opaque("tokn")))},
                                 });
    write(corpus / "nfs3_args", nfs3_argument_seeds());
    write(corpus / "nfs3", nfs3_service_seeds(pub, rw, file, dir));
    // The same calls over the file layer with the host's own rules, whose
    // handles the target puts in at every run.
    write(corpus / "nfs3_posix", nfs3_service_seeds(fuzz::posix_stand_in(0), fuzz::posix_stand_in(1),
                                                    fuzz::posix_stand_in(2), fuzz::posix_stand_in(3)));
    write(corpus / "nlm", nlm_seeds(fuzz::posix_stand_in(2)));
    return 0;
}
