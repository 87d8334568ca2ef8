// The mount service over the wire, with a client from the standard MOUNT definitions.

#include "harness.h"
#include "netd_suite.h"

extern "C" {
#include "mount.h"
}

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kExports =
    "c:\\Data;1  \r\n"
    "c:\\Restricted 127.0.0.2;0  -ro alice \r\n"
    "c:\\Nobody nosuchhost.invalid;0  \r\n"
    "# a comment line: the seeding of the inode table stops here\r\n";

// The result of one MNT call; status stays -1 when the RPC itself got no answer, and handle stays
// empty unless status is 0.
struct Mnt {
    int status = -1;
    std::string handle;
};

Mnt mnt(CLIENT* client, const std::string& path) {
    char* argument = const_cast<char*>(path.c_str());
    fhstatus result{};
    Mnt answer;
    if (call(client, MOUNTPROC_MNT, xdrfn(xdr_dirpath), &argument, xdrfn(xdr_fhstatus), &result) != RPC_SUCCESS)
        return answer;
    answer.status = static_cast<int>(result.fhs_status);
    // The union holds a handle only on status 0, so the FHSIZE bytes are copied only then.
    if (result.fhs_status == 0)
        answer.handle.assign(result.fhstatus_u.fhs_fhandle, FHSIZE);
    return answer;
}

// Reads four bytes at offset as a little-endian 32-bit value: bytes 03 00 00 00 give 3, and 00 01
// 00 00 give 256.
uint32_t field(const std::string& handle, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(handle[offset + i])) << (8 * i);
    return value;
}

class Mount : public NetdSuite {
protected:
    // The exports and user files must be written before start_netd, since the server reads them
    // when it starts; alice (uid 500, gid 100) and bob (uid 501, gid 100) are used by the
    // client-list test.
    static void SetUpTestSuite() {
        NetdSuite::SetUpTestSuite();
        install->write_c("velta/exports", kExports);
        install->write_c("velta/nfsusers", "bob secret 501 100\r\nalice pw 500 100\r\n");
        install->write_c("Data/readme.txt", "hello\n");
        ASSERT_NO_FATAL_FAILURE(start_netd());
    }
    void SetUp() override {
        client = udp_client(1058, MOUNTPROG, MOUNTVERS, 400);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        // cl_auth is read while the client still exists, so it has to be destroyed before
        // clnt_destroy.
        auth_destroy(client->cl_auth);  // the client leaves its credential to its owner
        clnt_destroy(client);
    }

    CLIENT* client = nullptr;
};

TEST_F(Mount, PathFormsOfOneExportGiveTheSameRootHandle) {
    Mnt first = mnt(client, "/c:/Data");
    ASSERT_EQ(first.status, 0);
    // With and without a leading slash, with backslash, and with a doubled slash: all must give
    // status 0 and the same bytes as the first handle.
    for (const char* path : {"c:/Data", "c:\\Data", "c://Data"}) {
        Mnt other = mnt(client, path);
        EXPECT_EQ(other.status, 0) << path;
        EXPECT_EQ(other.handle, first.handle) << path;
    }
    // The table was seeded from the exports file: c is 2, Data 3.
    EXPECT_EQ(field(first.handle, 0), 3u);
    // The handle is six little-endian words at offsets 0 to 20, then the export's name padded with
    // zeros to 8 bytes from offset 24.
    EXPECT_EQ(field(first.handle, 4), 3u);
    EXPECT_EQ(field(first.handle, 8), 0u);
    EXPECT_EQ(field(first.handle, 12), 3u);
    EXPECT_EQ(field(first.handle, 16), 2u);
    EXPECT_EQ(field(first.handle, 20), 0u);
    EXPECT_EQ(first.handle.substr(24), std::string("Data\0\0\0\0", 8));
}

TEST_F(Mount, PathsThatAreNotExactlyAnExportAreRefused) {
    // Case differs, trailing slash, a subdirectory, an unknown directory, another drive and the
    // empty path: each gets status 13, so matching is exact.
    for (const char* path : {"c:/data", "c:/Data/", "c:/Data/sub", "c:/Missing", "d:/Data", ""})
        EXPECT_EQ(mnt(client, path).status, 13) << path;
}

TEST_F(Mount, ClientListAndNamedUsers) {
    EXPECT_EQ(mnt(client, "c:/Restricted").status, 13) << "127.0.0.1 is not in the list";

    CLIENT* listed = udp_client_from("127.0.0.2", 1058, MOUNTPROG, MOUNTVERS, 400);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(mnt(listed, "c:/Restricted").status, 0);
    clnt_destroy(listed);

    // A Unix credential of uid 500 and gid 100 matches alice's line in nfsusers, which admits her
    // through the export's options even from an unlisted host.
    use_auth_unix(client, 500, 100);
    EXPECT_EQ(mnt(client, "c:/Restricted").status, 0) << "alice is named in the options";
    use_auth_unix(client, 500, 101);
    EXPECT_EQ(mnt(client, "c:/Restricted").status, 13) << "the gid must match too";
    use_auth_unix(client, 501, 100);
    EXPECT_EQ(mnt(client, "c:/Restricted").status, 13) << "bob is not named";

    use_auth_unix(client, 500, 100);
    // Even alice is refused here: the named-user rule applies only to c:/Restricted.
    EXPECT_EQ(mnt(client, "c:/Nobody").status, 13) << "an unresolvable host admits nobody";
}

TEST_F(Mount, UnmountAnswersOnlyForExports) {
    char* exported = const_cast<char*>("c:/Data");
    EXPECT_EQ(call(client, MOUNTPROC_UMNT, xdrfn(xdr_dirpath), &exported, xdrfn(xdr_void), nullptr), RPC_SUCCESS);

    char* other = const_cast<char*>("c:/elsewhere");
    // A raw call sent by exchange gets the empty string back, meaning no reply at all for a
    // directory that is not exported.
    EXPECT_EQ(exchange(1058, encode_call(5, MOUNTPROG, MOUNTVERS, MOUNTPROC_UMNT, xdrfn(xdr_dirpath), &other)), "");

    EXPECT_EQ(call(client, MOUNTPROC_UMNTALL, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr), RPC_SUCCESS);
    EXPECT_EQ(call(client, MOUNTPROC_NULL, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr), RPC_SUCCESS);
}

TEST_F(Mount, RefusedProceduresAndVersions) {
    // DUMP, EXPORTALL and the undefined procedure 7 must each get a decoded reply with
    // PROC_UNAVAIL, not silence.
    for (rpcproc_t procedure : {rpcproc_t{MOUNTPROC_DUMP}, rpcproc_t{MOUNTPROC_EXPORTALL}, rpcproc_t{7}}) {
        ReplyHeader reply = decode_reply(exchange(1058, encode_call(9, MOUNTPROG, MOUNTVERS, procedure)));
        ASSERT_TRUE(reply.decoded) << procedure;
        EXPECT_EQ(reply.accept, PROC_UNAVAIL) << procedure;
    }
    // Asking for version 3 brings PROG_MISMATCH with the supported range 1 to 1.
    ReplyHeader mismatch = decode_reply(exchange(1058, encode_call(10, MOUNTPROG, 3, MOUNTPROC_NULL)));
    ASSERT_TRUE(mismatch.decoded);
    EXPECT_EQ(mismatch.accept, PROG_MISMATCH);
    EXPECT_EQ(mismatch.low, 1u);
    EXPECT_EQ(mismatch.high, 1u);
}

TEST_F(Mount, ExportListsTheTableNewestFirst) {
    exports list = nullptr;
    ASSERT_EQ(call(client, MOUNTPROC_EXPORT, xdrfn(xdr_void), nullptr, xdrfn(xdr_exports), &list), RPC_SUCCESS);
    std::vector<std::string> dirs;
    for (exportnode* node = list; node; node = node->ex_next) {
        dirs.push_back(node->ex_dir);
        // Every node has no group list, the restricted export included.
        EXPECT_EQ(node->ex_groups, nullptr);
    }
    // The spool directory of PCNFSD is exported last, so it comes first.
    EXPECT_EQ(dirs, (std::vector<std::string>{"c:/velta/SPOOL/PCNFSD", "c:/Nobody", "c:/Restricted", "c:/Data"}));
    // Frees the linked list that xdr_exports allocated into list.
    clnt_freeres(client, xdrfn(xdr_exports), reinterpret_cast<char*>(&list));
}

TEST(MountStart, ExportListTooLongForTheTransportIsNotSent) {
    TestInstall install;
    std::string exports;
    // Twenty exports with long names make the EXPORT reply too large for one UDP reply, so
    // exchange must come back empty.
    for (int i = 0; i < 20; ++i)
        exports += "c:\\a_rather_long_directory_name_" + std::to_string(i) + ";1  \r\n";
    install.write_c("velta/exports", exports);
    Netd netd(install);
    ASSERT_TRUE(netd.wait_ready());
    EXPECT_EQ(exchange(1058, encode_call(3, MOUNTPROG, MOUNTVERS, MOUNTPROC_EXPORT)), "");
    CLIENT* client = udp_client(1058, MOUNTPROG, MOUNTVERS, 400);
    // MNT still answers after the oversized EXPORT, showing the failure did not stop the server.
    EXPECT_EQ(mnt(client, "c:/a_rather_long_directory_name_7").status, 0) << "the server goes on serving";
    clnt_destroy(client);
    EXPECT_EQ(netd.stop(), 0);
}

TEST(MountStart, SyntaxErrorStopsTheStartAndClosesThePortMapper) {
    TestInstall install;
    // The second line has no path after the drive, which makes the exports file fail to parse.
    install.write_c("velta/exports", "c:\\Data;1  \r\nd: no path\r\n");
    Netd netd(install);
    ASSERT_TRUE(netd.wait_stderr("[NFS error]"));
    EXPECT_EQ(netd.boxes(), (std::vector<std::string>{"[Net Deamon Error] cannot create mount daemon",
                                                     "[NFS error] Error while initializing NFS."}));
    // The process keeps running after both error boxes, yet ports 111 and 1058 must be free: a
    // bind to each succeeds only if the server released them.
    EXPECT_TRUE(netd.running());
    for (unsigned short port : {111, 1058}) {
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port " << port << " still held";
        ::close(s);
    }
    EXPECT_EQ(netd.stop(), 0);
}

}  // namespace
