// Changes reach the disk before the replies that report them: a client may
// drop its copy of what it wrote as soon as WRITE is answered. The services
// run in this process, so that the platform layer's flush hook sees every
// flush, and this thread serves each call itself after sending it: at each
// flush the client's socket must not hold the reply yet. The test binary runs
// in a private network namespace, where the services' fixed ports are free.

#include "harness.h"
#include "nfs_client.h"

#include "core/config.h"
#include "net/net.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "server/startup.h"
#include "server/test_seam.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace nfs_client;

namespace {

// A client that sends a call and leaves the waiting to the test, which
// serves the call in between.
class SplitClient {
public:
    SplitClient() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~SplitClient() { ::close(m_socket); }
    SplitClient(const SplitClient&) = delete;
    SplitClient& operator=(const SplitClient&) = delete;

    bool reply_waiting() const {
        pollfd ready{m_socket, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    // Sends the call, serves until its reply is there and decodes it; false
    // when no reply came or it was no success of the RPC layer.
    bool call(unsigned short port, rpcprog_t program, rpcvers_t version, rpcproc_t procedure, xdrproc_t in,
              const void* args, xdrproc_t out, void* result) {
        std::string datagram = encode_call(++m_xid, program, version, procedure, in, args);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::sendto(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            return false;
        for (int turn = 0; turn < 500 && !reply_waiting(); ++turn)
            net_serve_ready(10);
        if (!reply_waiting())
            return false;
        char buffer[9000];
        ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        ReplyHeader header = decode_reply(std::string(buffer, size_t(n)), out, result);
        return header.decoded && header.reply == MSG_ACCEPTED && header.accept == SUCCESS;
    }

    int nfs(rpcproc_t procedure, xdrproc_t in, const void* args, xdrproc_t out, void* result) {
        return call(2049, NFS_PROGRAM, NFS_VERSION, procedure, in, args, out, result) ? 0 : -1;
    }

private:
    int m_socket;
    uint32_t m_xid = 0;
};

// One flush as the hook saw it.
struct Flush {
    std::string file;     // host path of the descriptor
    bool reply_sent;      // the client's reply had already arrived
    bool operator==(const Flush&) const = default;
    friend void PrintTo(const Flush& f, std::ostream* out) {
        *out << f.file << (f.reply_sent ? " after the reply" : " before the reply");
    }
};

class StableWrites : public ::testing::Test {
protected:
    void SetUp() override { plat::set_message_box_hook([](const plat::MessageBoxCall&) { return plat::mb_ok; }); }

    // Starts the services as netd does, on an installation whose velta.ini
    // ends with `nfs_section`, with c:\data exported read/write to all.
    void start(const std::string& nfs_section) {
        install_ = std::make_unique<TestInstall>();
        install_->write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n" + nfs_section);
        install_->write_c("velta/exports", "c:\\data;1  \r\n");
        data_ = fs::canonical(install_->drive_c()) / "data";
        fs::create_directories(data_);
        setenv("WINDIR", install_->windir().c_str(), 1);
        set_config_file("velta.ini");
        check_ini();
        compose_exports_path();
        ASSERT_EQ(netd_start(), 0);
        set_started();
        char path[] = "c:/data";
        char* argument = path;
        fhstatus mounted{};
        ASSERT_TRUE(client_.call(1058, MOUNTPROG, MOUNTVERS, MOUNTPROC_MNT, xdrfn(xdr_dirpath), &argument,
                                 xdrfn(xdr_fhstatus), &mounted));
        ASSERT_EQ(mounted.fhs_status, 0u);
        root_.assign(mounted.fhstatus_u.fhs_fhandle, FHSIZE);
        plat::set_flush_hook([this](int fd) {
            std::error_code ec;
            fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            flushes_.push_back({file.string(), client_.reply_waiting()});
            return !disk_fails_;
        });
    }

    void TearDown() override {
        plat::set_flush_hook(nullptr);
        if (netd_started()) {
            shutdown_release_tables();
            shutdown_close_services();
        }
        plat::set_message_box_hook(nullptr);
        install_.reset();
    }

    // A file put on disk with `content`, and its handle.
    Handle existing(const std::string& name, const std::string& content) {
        put(host(name), content);
        DirOpReply reply = lookup(name);
        EXPECT_EQ(reply.status, 0) << name;
        return reply.handle;
    }

    DirOpReply lookup(const std::string& name) { return dirop(NFSPROC_LOOKUP, xdrfn(xdr_diropargs), name); }
    DirOpReply create(const std::string& name) { return dirop(NFSPROC_CREATE, xdrfn(xdr_createargs), name); }

    int write(const Handle& handle, uint32_t offset, const std::string& data) {
        writeargs args{};
        args.file = to_fh(handle);
        args.offset = offset;
        args.data.data_len = static_cast<u_int>(data.size());
        args.data.data_val = const_cast<char*>(data.data());
        return attr_call(NFSPROC_WRITE, xdrfn(xdr_writeargs), &args);
    }

    int set_size(const Handle& handle, u_int size) {
        sattrargs args{to_fh(handle), unchanged()};
        args.attributes.size = size;
        return attr_call(NFSPROC_SETATTR, xdrfn(xdr_sattrargs), &args);
    }

    std::string host(const std::string& name) const { return (data_ / name).string(); }

    std::unique_ptr<TestInstall> install_;
    fs::path data_;
    SplitClient client_;
    Handle root_;
    std::vector<Flush> flushes_;
    bool disk_fails_ = false;

private:
    // The status of a call answered with attrstat; -1 when no reply came.
    int attr_call(rpcproc_t procedure, xdrproc_t encode, const void* args) {
        attrstat result{};
        if (client_.nfs(procedure, encode, args, xdrfn(xdr_attrstat), &result) < 0)
            return -1;
        return static_cast<int>(result.status);
    }

    DirOpReply dirop(rpcproc_t procedure, xdrproc_t encode, const std::string& name) {
        createargs args{{to_fh(root_), const_cast<char*>(name.c_str())}, unchanged()};
        diropres result{};
        DirOpReply reply;
        // diropargs is the head of createargs: LOOKUP encodes only that.
        if (client_.nfs(procedure, encode, &args, xdrfn(xdr_diropres), &result) < 0)
            return reply;
        reply.status = static_cast<int>(result.status);
        if (result.status == NFS_OK)
            reply.handle.assign(result.diropres_u.diropres.file.data, NFS_FHSIZE);
        return reply;
    }
};

TEST_F(StableWrites, WritesAndSizeChangesAreOnTheDiskBeforeTheirReplies) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    Handle written = create("written.txt").handle;
    Handle cut = existing("cut.txt", "data written before");
    flushes_.clear();

    EXPECT_EQ(write(written, 0, "first"), 0);
    EXPECT_EQ(write(written, 5, "second"), 0);
    EXPECT_EQ(set_size(cut, 4), 0);
    EXPECT_EQ(flushes_, (std::vector<Flush>{{host("written.txt"), false},
                                            {host("written.txt"), false},
                                            {host("cut.txt"), false}}));
    EXPECT_EQ(slurp(host("written.txt")), "firstsecond");
    EXPECT_EQ(slurp(host("cut.txt")), "data");
}

// CREATE flushes only when it empties a file that held data: a crash would
// bring that data back. Making a new file, or emptying an empty one, loses
// nothing and costs no flush.
TEST_F(StableWrites, CreateFlushesOnlyWhenItEmptiesAFileWithData) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    existing("full.txt", "some data");
    existing("empty.txt", "");
    struct Case {
        const char* name;
        size_t flushes;
    };
    const Case cases[] = {{"full.txt", 1}, {"empty.txt", 0}, {"new.txt", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flushes_.clear();
        EXPECT_EQ(create(c.name).status, 0);
        EXPECT_EQ(flushes_, std::vector<Flush>(c.flushes, Flush{host(c.name), false}));
        EXPECT_EQ(slurp(host(c.name)), "");
    }
}

// A disk that cannot take the data fails the call: the client keeps its copy
// and tries again.
TEST_F(StableWrites, AFailedFlushIsAnsweredAsAnInputOutputError) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    Handle handle = existing("f.txt", "some data");
    existing("g.txt", "some data");
    disk_fails_ = true;
    EXPECT_EQ(write(handle, 0, "new"), NFSERR_IO);
    EXPECT_EQ(set_size(handle, 2), NFSERR_IO);
    EXPECT_EQ(create("g.txt").status, NFSERR_IO);
    EXPECT_EQ(flushes_.size(), 3u);
    disk_fails_ = false;
    EXPECT_EQ(write(handle, 0, "new"), 0);
}

// syncWrites=0 trades that safety for speed: nothing waits for the disk.
TEST_F(StableWrites, SyncWritesZeroAnswersWithoutFlushing) {
    ASSERT_NO_FATAL_FAILURE(start("[nfs]\r\nsyncWrites=0\r\n"));
    Handle handle = existing("f.txt", "some data");
    disk_fails_ = true;
    EXPECT_EQ(write(handle, 0, "new"), 0);
    EXPECT_EQ(set_size(handle, 2), 0);
    EXPECT_EQ(create("f.txt").status, 0);
    EXPECT_TRUE(flushes_.empty());
}

}  // namespace
