// netsvc, the service edition, as a system daemon: its start and end, one
// service per installation, the mount list it keeps for the console, its
// reload, and the port mapper it answers as when the system has none.

#include "harness.h"

extern "C" {
#include "mount.h"
#include "nfs3_prot.h"
#include "nfs_prot.h"
}

#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <thread>

namespace {

// The console reads the service's directory from the registry; it need not
// be velta.ini's, where the inode table and the lock lie.
std::string registry(bool pcnfsd = true, bool nlm = true) {
    // Builds a registry file whose installation directory is c:\service; each flag sets the last
    // digit of its dword, so registry(false, true) gives PCNFSD 00000000 and NLM 00000001.
    return std::string("REGEDIT4\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\r\n"
                       "\"Installation Directory\"=\"c:\\\\service\"\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Arvo-NFS Server]\r\n"
                       "\"Support PCNFSD\"=dword:0000000") +
           (pcnfsd ? "1" : "0") + "\r\n\"Support NLM\"=dword:0000000" + (nlm ? "1" : "0") + "\r\n";
}

struct Installation : TestInstall {
    explicit Installation(bool pcnfsd = true) {
        write_windir("registry.reg", registry(pcnfsd));
        write_c("velta/exports", "c:\\Data;1\r\nc:\\Listed 127.0.0.1 nosuchhost.invalid;0\r\n");
        write_c("Data/readme.txt", "hello\n");
        write_c("Listed/x", "");
        write_c("service/.keep", "");
    }
    // mountd.list lies in the registry's installation directory, not under velta.
    std::string mount_list() const { return slurp(drive_c() + "/service/mountd.list"); }
};

class NetsvcTest : public ::testing::Test {
protected:
    // Uses ASSERT in a void helper, so each caller wraps it in ASSERT_NO_FATAL_FAILURE to stop the
    // test when startup fails.
    void start() {
        netsvc = std::make_unique<Netsvc>(install);
        ASSERT_TRUE(netsvc->wait_ready()) << testing::PrintToString(netsvc->stderr_lines());
    }
    void TearDown() override {
        // Some tests stop the service themselves, so it is stopped here only if still running, and
        // a nonzero exit code fails the test.
        if (netsvc && netsvc->running()) {
            EXPECT_EQ(netsvc->stop(), 0);
        }
    }
    Installation install;
    std::unique_ptr<Netsvc> netsvc;
};

// A MOUNT client of either version, over UDP, with the credential of a
// machine named "client".
struct MountClient {
    // Every client uses uid and gid 1000; on failure client stays null, which the tests check
    // before use.
    explicit MountClient(rpcvers_t version) : version(version) {
        client = udp_client(1058, MOUNTPROG, version, 8800);
        if (client)
            use_auth_unix(client, 1000, 1000);
    }
    ~MountClient() {
        if (client) {
            // The credential set by use_auth_unix is freed here, before its client.
            auth_destroy(client->cl_auth);
            clnt_destroy(client);
        }
    }
    // MNT's status (-1 when unanswered) and the handle.
    int mnt(const std::string& path, std::string* handle = nullptr) {
        char* argument = const_cast<char*>(path.c_str());
        // Version 1 returns a fixed FHSIZE-byte handle with nothing to free; any other version
        // goes the version 3 way, whose variable-length handle and flavor list must be freed with
        // xdr_free after copying.
        if (version == MOUNTVERS) {
            fhstatus result{};
            if (call(client, MOUNTPROC_MNT, xdrfn(xdr_dirpath), &argument, xdrfn(xdr_fhstatus), &result) !=
                RPC_SUCCESS)
                return -1;
            if (result.fhs_status == 0 && handle)
                handle->assign(result.fhstatus_u.fhs_fhandle, FHSIZE);
            return static_cast<int>(result.fhs_status);
        }
        mountres3 result{};
        if (call(client, MOUNTPROC3_MNT, xdrfn(xdr_dirpath3), &argument, xdrfn(xdr_mountres3), &result) !=
            RPC_SUCCESS)
            return -1;
        int status = static_cast<int>(result.fhs_status);
        if (status == 0) {
            const mountres3_ok& ok = result.mountres3_u.mountinfo;
            if (handle)
                handle->assign(ok.fhandle.fhandle3_val, ok.fhandle.fhandle3_len);
            // Keeps the flavor list from the last successful version 3 MNT for tests to inspect.
            flavors.assign(ok.auth_flavors.auth_flavors_val,
                           ok.auth_flavors.auth_flavors_val + ok.auth_flavors.auth_flavors_len);
        }
        xdr_free(xdrfn(xdr_mountres3), &result);
        return status;
    }
    // Uses the version 1 procedure and argument encoding whatever version the client was made for.
    bool umnt(const std::string& path) {
        char* argument = const_cast<char*>(path.c_str());
        return call(client, MOUNTPROC_UMNT, xdrfn(xdr_dirpath), &argument, xdrfn(xdr_void), nullptr) == RPC_SUCCESS;
    }
    bool umntall() {
        return call(client, MOUNTPROC_UMNTALL, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr) == RPC_SUCCESS;
    }
    // DUMP as "host:directory" lines.
    std::vector<std::string> dump() {
        mountlist list = nullptr;
        std::vector<std::string> lines;
        if (call(client, MOUNTPROC_DUMP, xdrfn(xdr_void), nullptr, xdrfn(xdr_mountlist), &list) != RPC_SUCCESS)
            return {"(unanswered)"};
        for (mountbody* body = list; body; body = body->ml_next)
            lines.push_back(std::string(body->ml_hostname) + ":" + body->ml_directory);
        xdr_free(xdrfn(xdr_mountlist), &list);
        return lines;
    }

    rpcvers_t version;
    CLIENT* client = nullptr;
    std::vector<int> flavors;
};

// The lines of mountd.list without their time stamps: "address host directory".
std::vector<std::string> mounts_in(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, host, date, time, directory;
        fields >> address >> host >> date >> time;
        std::getline(fields >> std::ws, directory);
        // mountd.list uses CRLF line ends, so the carriage return left by getline is dropped.
        if (!directory.empty() && directory.back() == '\r')
            directory.pop_back();
        lines.push_back(address + " " + host + " " + directory);
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST_F(NetsvcTest, StartsServesAndEndsOnSigterm) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(netsvc->wait_stderr("netsvc: serving MOUNT 1 and 3, NFS 2, PCNFSD 1 and 2"));
    EXPECT_EQ(netsvc->stop(), 0);
    EXPECT_TRUE(netsvc->wait_stderr("netsvc: stopped"));
    // A clean SIGTERM stop must raise no message boxes.
    EXPECT_EQ(netsvc->boxes(), Lines{});
    // It holds no single-instance mark: the console runs beside it.
    EXPECT_FALSE(instance_mark_held());
}

TEST_F(NetsvcTest, ASecondStartOnTheSameInstallationEndsWithItsReason) {
    ASSERT_NO_FATAL_FAILURE(start());
    Netsvc second(install);
    // The second start exits with 1, printing a single line that names the first's process id,
    // while the first keeps running.
    EXPECT_EQ(second.wait_exit(), 1);
    const Lines lines = second.stderr_lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "netsvc: another netsvc (process " + std::to_string(netsvc->pid()) +
                            ") serves the installation c:\\velta; not started");
    EXPECT_TRUE(netsvc->running());
}

TEST_F(NetsvcTest, APortInUseEndsTheStartWithThePortAndTheCause) {
    // Netd on the same installation holds the MOUNT port, so netsvc must exit with 1 and name UDP
    // port 1058 as the cause.
    Netd netd(install);  // holds every port of the services
    ASSERT_TRUE(netd.wait_ready());
    Netsvc blocked(install);
    EXPECT_EQ(blocked.wait_exit(), 1);
    EXPECT_TRUE(blocked.wait_stderr("netsvc: cannot start the mount service: UDP port 1058 is in use by another "
                                    "program"))
        << testing::PrintToString(blocked.stderr_lines());
    EXPECT_EQ(netd.stop(), 0);
}

// Each version of MOUNT keeps the list as the other does.
class NetsvcMountList : public NetsvcTest, public ::testing::WithParamInterface<rpcvers_t> {};

TEST_P(NetsvcMountList, MntAndUmntAreKeptInMountdList) {
    ASSERT_NO_FATAL_FAILURE(start());
    MountClient mount(GetParam());
    ASSERT_NE(mount.client, nullptr);
    EXPECT_EQ(install.mount_list(), "");
    EXPECT_EQ(mount.mnt("/c:/Data"), 0);
    EXPECT_EQ(mount.mnt("c:\\Listed"), 0);
    // Mounting the same export again must not add a second line; the refused c:/Missing adds none.
    EXPECT_EQ(mount.mnt("c:/Data"), 0) << "a second MNT of the same export";
    EXPECT_EQ(mount.mnt("c:/Missing"), 13);
    EXPECT_EQ(mounts_in(install.mount_list()),
              (Lines{"127.0.0.1 client c:/Data", "127.0.0.1 client c:/Listed"}));
    EXPECT_EQ(mount.dump(), (Lines{"client:c:/Data", "client:c:/Listed"}));
    if (GetParam() == 3) {
        // Only version 3 replies carry flavors, and the order is AUTH_UNIX then AUTH_NONE.
        EXPECT_EQ(mount.flavors, (std::vector<int>{AUTH_UNIX, AUTH_NONE}));
    }

    EXPECT_TRUE(mount.umnt("c:/Data"));
    EXPECT_EQ(mounts_in(install.mount_list()), Lines{"127.0.0.1 client c:/Listed"});
    // UMNT of a path never mounted still gets an answer, and the file is left alone.
    EXPECT_TRUE(mount.umnt("c:/never-mounted")) << "answered all the same";
    EXPECT_TRUE(mount.umntall());
    // UMNTALL removes every line of this client, leaving the file empty.
    EXPECT_EQ(install.mount_list(), "");
    EXPECT_EQ(mount.dump(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Versions, NetsvcMountList, ::testing::Values(MOUNTVERS, MOUNT_V3),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

TEST_F(NetsvcTest, BothVersionsGiveOneExportTheSameHandle) {
    ASSERT_NO_FATAL_FAILURE(start());
    MountClient one(MOUNTVERS), three(MOUNT_V3);
    std::string handle1, handle3;
    ASSERT_EQ(one.mnt("c:/Data", &handle1), 0);
    ASSERT_EQ(three.mnt("c:/Data", &handle3), 0);
    EXPECT_EQ(handle1, handle3);
    // Both versions give the same 32 bytes for one export.
    EXPECT_EQ(handle1.size(), 32u);
}

TEST_F(NetsvcTest, TheListSurvivesARestartAndFollowsTheConsolesClearAll) {
    ASSERT_NO_FATAL_FAILURE(start());
    {
        MountClient mount(MOUNT_V3);
        ASSERT_EQ(mount.mnt("c:/Data"), 0);
    }
    const std::string before = install.mount_list();
    EXPECT_EQ(netsvc->stop(), 0);
    // Stopping must leave the file byte for byte as it was.
    EXPECT_EQ(install.mount_list(), before);

    ASSERT_NO_FATAL_FAILURE(start());
    MountClient mount(MOUNTVERS);
    // After the restart DUMP is answered from the file written by the previous run.
    EXPECT_EQ(mount.dump(), Lines{"client:c:/Data"});
    EXPECT_TRUE(mount.umnt("c:/Listed"));
    EXPECT_EQ(install.mount_list(), before) << "the line and its time stay as they were";

    // Clear All empties the file in place; the service goes on from there.
    std::ofstream(install.drive_c() + "/service/mountd.list", std::ios::trunc).close();
    EXPECT_EQ(mount.dump(), Lines{});
    ASSERT_EQ(mount.mnt("c:/Listed"), 0);
    EXPECT_EQ(mounts_in(install.mount_list()), Lines{"127.0.0.1 client c:/Listed"});
}

TEST_F(NetsvcTest, ShowmountListsTheExportsAndTheMounts) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The table's order: the spool directory's export first, then the
    // file's, the later line before the earlier.
    EXPECT_EQ(run_command("/usr/sbin/showmount -e 127.0.0.1 2>&1"),
              "Export list for 127.0.0.1:\n"
              "c:/velta/SPOOL/PCNFSD (everyone)\n"
              "c:/Listed             127.0.0.1,nosuchhost.invalid\n"
              "c:/Data               (everyone)\n");
    MountClient mount(MOUNT_V3);
    ASSERT_EQ(mount.mnt("c:/Listed"), 0);
    EXPECT_EQ(run_command("/usr/sbin/showmount -a 127.0.0.1 2>&1"),
              "All mount points on 127.0.0.1:\n"
              "client:c:/Listed\n");
}

TEST_F(NetsvcTest, SighupReadsANewExportAndKeepsTheMounts) {
    ASSERT_NO_FATAL_FAILURE(start());
    MountClient mount(MOUNTVERS);
    std::string handle;
    ASSERT_EQ(mount.mnt("c:/Data", &handle), 0);
    // c:/Later is refused before it is in the exports file.
    EXPECT_EQ(mount.mnt("c:/Later"), 13);

    install.write_c("Later/file", "");
    // The new exports file adds c:/Later and drops the unresolvable host from c:/Listed; SIGHUP
    // makes the running service read it.
    install.write_c("velta/exports", "c:\\Data;1\r\nc:\\Listed 127.0.0.1;0\r\nc:\\Later;0\r\n");
    kill(netsvc->pid(), SIGHUP);
    ASSERT_TRUE(netsvc->wait_stderr("netsvc: configuration read again"));
    EXPECT_TRUE(netsvc->running());

    std::string later;
    EXPECT_EQ(mount.mnt("c:/Later", &later), 0);
    std::string again;
    EXPECT_EQ(mount.mnt("c:/Data", &again), 0);
    // A reload must keep c:/Data's handle as it was, while the new export gets a different one.
    EXPECT_EQ(again, handle);
    EXPECT_NE(later, handle);
    EXPECT_EQ(mount.dump(), (Lines{"client:c:/Data", "client:c:/Later"}));

    // The handle from before the reload still reaches its directory.
    CLIENT* nfs = udp_client(2049, NFS_PROGRAM, NFS_VERSION);
    ASSERT_NE(nfs, nullptr);
    nfs_fh fh{};
    // The version 1 MNT handle holds exactly NFS_FHSIZE bytes, so it is copied whole into an NFS
    // version 2 handle for GETATTR.
    std::memcpy(fh.data, handle.data(), NFS_FHSIZE);
    attrstat attributes{};
    ASSERT_EQ(call(nfs, NFSPROC_GETATTR, xdrfn(xdr_nfs_fh), &fh, xdrfn(xdr_attrstat), &attributes), RPC_SUCCESS);
    EXPECT_EQ(attributes.status, NFS_OK);
    EXPECT_EQ(attributes.attrstat_u.attributes.type, NFDIR);
    clnt_destroy(nfs);
}

TEST_F(NetsvcTest, WithoutRpcbindItIsThePortMapperOfWhatItServes) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The lock manager and the status monitor listen where the system put them.
    const unsigned lock_udp = port_mapper_port(100021, 4, IPPROTO_UDP);
    const unsigned lock_tcp = port_mapper_port(100021, 4, IPPROTO_TCP);
    const unsigned monitor_udp = port_mapper_port(100024, 1, IPPROTO_UDP);
    const unsigned monitor_tcp = port_mapper_port(100024, 1, IPPROTO_TCP);
    ASSERT_TRUE(lock_udp && lock_tcp && monitor_udp && monitor_tcp);
    Lines expected{"100000 2 tcp 111", "100000 2 udp 111", "100003 2 tcp 2049", "100003 2 udp 2049",
                   "100003 3 tcp 2049", "100003 3 udp 2049", "100005 1 tcp 1058", "100005 1 udp 1058",
                   "100005 3 tcp 1058", "100005 3 udp 1058", "150001 1 udp 746", "150001 2 udp 747"};
    // The lock manager is registered for versions 1, 3 and 4, each on both protocols at the same
    // ports.
    for (const char* version : {"1", "3", "4"}) {
        expected.push_back(std::string("100021 ") + version + " tcp " + std::to_string(lock_tcp));
        expected.push_back(std::string("100021 ") + version + " udp " + std::to_string(lock_udp));
    }
    expected.push_back("100024 1 tcp " + std::to_string(monitor_tcp));
    expected.push_back("100024 1 udp " + std::to_string(monitor_udp));
    // The fixed rows are already in order, but the lock and monitor rows appended after them sort
    // between 100005 and 150001, so the whole list is sorted before comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(port_mapper_rows(), expected);
    // An unregistered program, version or protocol gives port 0.
    EXPECT_EQ(port_mapper_port(100005, 3, IPPROTO_TCP), 1058);
    EXPECT_EQ(port_mapper_port(150001, 1, IPPROTO_TCP), 0) << "PCNFSD has no TCP service";
    EXPECT_EQ(port_mapper_port(100003, 4, IPPROTO_TCP), 0);
    EXPECT_EQ(port_mapper_port(100021, 2, IPPROTO_UDP), 0) << "the lock manager has no version 2";
}

class NetsvcWithoutPcnfsdOrLocks : public NetsvcTest {
protected:
    // Rewrites the registry after the base installation wrote its own, before any start, with both
    // services off.
    NetsvcWithoutPcnfsdOrLocks() { install.write_windir("registry.reg", registry(false, false)); }
};

TEST_F(NetsvcWithoutPcnfsdOrLocks, SupportPcnfsdAndSupportNlmZeroServeNeither) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(netsvc->wait_stderr("netsvc: serving MOUNT 1 and 3, NFS 2 from"));
    Lines rows = port_mapper_rows();
    // No port mapper row may begin with the PCNFSD, lock manager or status monitor program
    // numbers.
    for (const char* program : {"150001", "100021", "100024"})
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [&](const std::string& row) { return row.starts_with(program); }),
                  0)
            << program;
    EXPECT_FALSE(std::filesystem::exists(install.drive_c() + "/service/nsm.list"));
    // Direct calls to ports 746 and 747 get no reply at all, and neither the status monitor list
    // nor the spool directory is created.
    EXPECT_EQ(exchange(746, encode_call(1, 150001, 1, 0)), "");
    EXPECT_EQ(exchange(747, encode_call(1, 150001, 2, 0)), "");
    EXPECT_FALSE(std::filesystem::exists(install.drive_c() + "/velta/SPOOL"));
}

}  // namespace
