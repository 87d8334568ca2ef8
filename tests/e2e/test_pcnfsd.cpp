// PCNFSD versions 1 and 2 over the wire: login, the printer procedures and
// the hand-over of print jobs through the spool directory.

#include "harness.h"
#include "netd_suite.h"
#include "nfs_client.h"

extern "C" {
#include "pcnfsd.h"
}

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr unsigned short kPortV1 = 746;
constexpr unsigned short kPortV2 = 747;
constexpr u_int kNobody = 0xFFFFFFFE;

// The obscuring of PCNFSD clients. Both keys decode the same way: the
// server clears the high bit that 0xDB sets.
std::string obscure(const std::string& plain, unsigned char key = 0x5B) {
    std::string out = plain;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
    return out;
}

// XDR strings without the bounds that the client library would apply.
std::string xdr_texts(const std::vector<std::string>& texts) {
    char buffer[2048];
    XDR xdr;
    xdrmem_create(&xdr, buffer, sizeof buffer, XDR_ENCODE);
    for (const std::string& text : texts) {
        char* p = const_cast<char*>(text.c_str());
        EXPECT_TRUE(xdr_string(&xdr, &p, sizeof buffer));
    }
    return std::string(buffer, xdr_getpos(&xdr));
}

char* str(const std::string& s) { return const_cast<char*>(s.c_str()); }
// Literals must not pass through a temporary string that dies before the call.
char* str(const char* s) { return const_cast<char*>(s); }

const std::string kSpool = "c:\\velta\\SPOOL\\PCNFSD";
// Holds the queue: the oldest job, whose control file cannot be opened (a
// socket has a name in the directory but opens as no file), stops every
// despool run before it reaches the jobs of the tests, so that their control
// files can be read whatever the despooler does with a job.
const std::string kHoldingJob = "cf000000.nfs";

void make_socket_file(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    ASSERT_LT(text.size(), sizeof address.sun_path);
    std::copy(text.begin(), text.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the name stays
}

struct Auth {
    int status = -1;
    u_int uid = 0, gid = 0;
};

class Pcnfsd : public NetdSuite {
protected:
    static void SetUpTestSuite() {
        NetdSuite::SetUpTestSuite();
        hashed_sha = crypt_hash("sha-secret", "$6$");
        hashed_yes = crypt_hash("yes secret", "$y$");
        install->write_c("velta/nfsusers",
                         "alice secret 500 100\r\n"
                         "bob first 501 101\r\n"
                         "bob second 502 102\r\n"
                         "Carol pw 503 103\r\n"
                         "sha " +
                             hashed_sha +
                             " 510 110\r\n"
                             "yes " +
                             hashed_yes +
                             " 511 111\r\n"
                             "root toor -2 -2\r\n"
                             "\r\n"
                             "hidden pw 600 600\r\n");
        install->write_c("velta/printcap", "lp,raw,lp,lp,\nlaser,raw,laser,lp,office, second floor\n");
        fs::path holding = spool() / kHoldingJob;
        fs::create_directories(spool());
        make_socket_file(holding);
        fs::last_write_time(holding, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20));
        ASSERT_NO_FATAL_FAILURE(start_netd());
    }
    void SetUp() override {
        v1 = udp_client(kPortV1, PCNFSDPROG, PCNFSDVERS, 400);
        v2 = udp_client(kPortV2, PCNFSDPROG, PCNFSDV2, 400);
        ASSERT_NE(v1, nullptr);
        ASSERT_NE(v2, nullptr);
    }
    void TearDown() override {
        clnt_destroy(v1);
        clnt_destroy(v2);
    }

    static fs::path spool() { return fs::path(install->drive_c()) / "velta/SPOOL/PCNFSD"; }

    // The control files of the spool directory other than the holding job's.
    static std::vector<std::string> control_files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(spool())) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("cf") && name.ends_with(".nfs") && name != kHoldingJob)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static void remove_control_files() {
        for (const std::string& name : control_files())
            fs::remove(spool() / name);
    }

    Auth auth_v1(const std::string& id, const std::string& password) {
        std::string obscured_id = obscure(id), obscured_pw = obscure(password);
        pc_auth_args args{str(obscured_id), str(obscured_pw)};
        pc_auth_results result{};
        Auth answer;
        if (call(v1, PCNFSD_AUTH, xdrfn(xdr_pc_auth_args), &args, xdrfn(xdr_pc_auth_results), &result) == RPC_SUCCESS)
            answer = {result.stat, result.uid, result.gid};
        return answer;
    }

    Auth auth_v2(const std::string& id, const std::string& password) {
        std::string obscured_id = obscure(id, 0xDB), obscured_pw = obscure(password, 0xDB);
        pc_v2_auth_args args{str("pc1"), str(obscured_id), str(obscured_pw), str("")};
        pc_v2_auth_results result{};
        Auth answer;
        if (call(v2, PCNFSD2_AUTH, xdrfn(xdr_pc_v2_auth_args), &args, xdrfn(xdr_pc_v2_auth_results), &result) !=
            RPC_SUCCESS)
            return answer;
        answer = {result.stat, result.uid, result.gid};
        // What version 2 adds is the same for every login.
        EXPECT_EQ(result.gids.gids_len, 0u);
        EXPECT_STREQ(result.home, "");
        EXPECT_EQ(result.def_umask, 0);
        EXPECT_STREQ(result.cm, "No comment");
        xdr_free(xdrfn(xdr_pc_v2_auth_results), reinterpret_cast<char*>(&result));
        return answer;
    }

    int start_v1(const std::string& file, const std::string& user = "alice", const std::string& options = "",
                 const std::string& printer = "lp", const std::string& host = "pc1") {
        pc_pr_start_args args{str(host), str(printer), str(user), str(file), str(options)};
        pc_pr_start_results result{};
        if (call(v1, PCNFSD_PR_START, xdrfn(xdr_pc_pr_start_args), &args, xdrfn(xdr_pc_pr_start_results), &result) !=
            RPC_SUCCESS)
            return -1;
        return result.stat;
    }

    static std::string hashed_sha, hashed_yes;
    CLIENT* v1 = nullptr;
    CLIENT* v2 = nullptr;
};
std::string Pcnfsd::hashed_sha, Pcnfsd::hashed_yes;

TEST_F(Pcnfsd, AuthOfBothVersionsWalksTheUsersFileForTheFirstMatch) {
    struct Case {
        const char* what;
        std::string id, password;
        int status;
        u_int uid, gid;
    } cases[] = {
        {"plain account", "alice", "secret", AUTH_RES_OK, 500, 100},
        {"first of two lines with one name", "bob", "first", AUTH_RES_OK, 501, 101},
        {"a wrong password does not end the walk", "bob", "second", AUTH_RES_OK, 502, 102},
        {"neither password of the name", "bob", "third", AUTH_RES_FAIL, kNobody, kNobody},
        {"names compare with their case", "carol", "pw", AUTH_RES_FAIL, kNobody, kNobody},
        {"name as stored", "Carol", "pw", AUTH_RES_OK, 503, 103},
        {"passwords compare with their case", "alice", "Secret", AUTH_RES_FAIL, kNobody, kNobody},
        {"SHA-512 hash", "sha", "sha-secret", AUTH_RES_OK, 510, 110},
        {"yescrypt hash, password with a blank", "yes", "yes secret", AUTH_RES_OK, 511, 111},
        {"wrong password of a hash", "yes", "yes secreT", AUTH_RES_FAIL, kNobody, kNobody},
        {"the hash itself is no password", "sha", hashed_sha, AUTH_RES_FAIL, kNobody, kNobody},
        {"ids of -2 in the file", "root", "toor", AUTH_RES_OK, kNobody, kNobody},
        {"after the blank line", "hidden", "pw", AUTH_RES_FAIL, kNobody, kNobody},
        {"unknown user", "mallory", "secret", AUTH_RES_FAIL, kNobody, kNobody},
        {"empty login", "", "", AUTH_RES_FAIL, kNobody, kNobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A hash password is longer than the 64 bytes that AUTH carries.
        if (c.password.size() <= 64) {
            Auth one = auth_v1(c.id, c.password);
            EXPECT_EQ(one.status, c.status) << "version 1";
            EXPECT_EQ(one.uid, c.uid) << "version 1";
            EXPECT_EQ(one.gid, c.gid) << "version 1";
        }
        Auth two = auth_v2(c.id, c.password.substr(0, 64));
        EXPECT_EQ(two.status, c.status) << "version 2";
        EXPECT_EQ(two.uid, c.uid) << "version 2";
        EXPECT_EQ(two.gid, c.gid) << "version 2";
    }
}

TEST_F(Pcnfsd, ObscuredByteThatDecodesToZeroEndsTheName) {
    // 0x5B decodes to zero: what follows it is not part of the name.
    std::string id = obscure("alice") + '\x5B' + obscure("xyz");
    std::string password = obscure("secret");
    pc_auth_args args{str(id), str(password)};
    pc_auth_results result{};
    ASSERT_EQ(call(v1, PCNFSD_AUTH, xdrfn(xdr_pc_auth_args), &args, xdrfn(xdr_pc_auth_results), &result), RPC_SUCCESS);
    EXPECT_EQ(result.stat, AUTH_RES_OK);
    EXPECT_EQ(result.uid, 500u);
}

TEST_F(Pcnfsd, ArgumentsBeyondTheirBoundsAreGarbage) {
    struct Case {
        const char* what;
        rpcvers_t version;
        rpcproc_t procedure;
        std::vector<std::string> texts;
    } cases[] = {
        {"AUTH id of 33 bytes", 1, PCNFSD_AUTH, {std::string(33, 'a'), obscure("secret")}},
        {"PR_STATUS printer of 65 bytes", 2, PCNFSD2_PR_STATUS, {std::string(65, 'p'), ""}},
        {"AUTH cut short", 2, PCNFSD2_AUTH, {"pc1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string datagram = encode_call(21, PCNFSDPROG, c.version, c.procedure) + xdr_texts(c.texts);
        ReplyHeader header = decode_reply(::exchange(c.version == 1 ? kPortV1 : kPortV2, datagram));
        ASSERT_TRUE(header.decoded);
        EXPECT_EQ(header.accept, GARBAGE_ARGS);
    }
}

TEST_F(Pcnfsd, InfoAndMapid) {
    pc_v2_info_args info_args{str("client 1.0"), str("")};
    pc_v2_info_results info{};
    ASSERT_EQ(call(v2, PCNFSD2_INFO, xdrfn(xdr_pc_v2_info_args), &info_args, xdrfn(xdr_pc_v2_info_results), &info),
              RPC_SUCCESS);
    EXPECT_TRUE(std::string(info.vers).starts_with("PCNFSD2 V1.0")) << info.vers;
    EXPECT_STREQ(info.cm, "No comment");
    std::vector<int> facilities(info.facilities.facilities_val,
                                info.facilities.facilities_val + info.facilities.facilities_len);
    EXPECT_EQ(facilities,
              (std::vector<int>{100, 100, 100, 2000, 100, 2000, 2000, 2000, -1, -1, -1, -1, 100, 100, 100}));
    xdr_free(xdrfn(xdr_pc_v2_info_results), reinterpret_cast<char*>(&info));

    pc_mapreq_arg_item second{MAP_REQ_UNAME, 0, str("alice"), nullptr};
    pc_mapreq_arg_item first{MAP_REQ_UID, 500, str(""), &second};
    pc_v2_mapid_args mapid_args{str(""), &first};
    pc_v2_mapid_results mapid{};
    ASSERT_EQ(call(v2, PCNFSD2_MAPID, xdrfn(xdr_pc_v2_mapid_args), &mapid_args, xdrfn(xdr_pc_v2_mapid_results), &mapid),
              RPC_SUCCESS);
    EXPECT_STREQ(mapid.cm, "Not supported");
    EXPECT_EQ(mapid.res_list, nullptr);
    xdr_free(xdrfn(xdr_pc_v2_mapid_results), reinterpret_cast<char*>(&mapid));
}

TEST_F(Pcnfsd, PrInitAnswersTheSpoolDirectoryAndWhetherThePrinterIsExported) {
    struct Case {
        const char* printer;
        int status;
    } cases[] = {{"lp", PI_RES_OK},
                 {"laser", PI_RES_OK},
                 {"LP", PI_RES_NO_SUCH_PRINTER},
                 {"nosuch", PI_RES_NO_SUCH_PRINTER},
                 {"", PI_RES_NO_SUCH_PRINTER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        pc_pr_init_args args1{str("pc1"), str(c.printer)};
        pc_pr_init_results one{};
        ASSERT_EQ(call(v1, PCNFSD_PR_INIT, xdrfn(xdr_pc_pr_init_args), &args1, xdrfn(xdr_pc_pr_init_results), &one),
                  RPC_SUCCESS);
        EXPECT_EQ(one.stat, c.status);
        EXPECT_EQ(one.dir, kSpool);
        xdr_free(xdrfn(xdr_pc_pr_init_results), reinterpret_cast<char*>(&one));

        pc_v2_pr_init_args args2{str("other-pc"), str(c.printer), str("a comment")};
        pc_v2_pr_init_results two{};
        ASSERT_EQ(
            call(v2, PCNFSD2_PR_INIT, xdrfn(xdr_pc_v2_pr_init_args), &args2, xdrfn(xdr_pc_v2_pr_init_results), &two),
            RPC_SUCCESS);
        EXPECT_EQ(two.stat, c.status);
        EXPECT_EQ(two.dir, kSpool);
        EXPECT_STREQ(two.cm, "No comment");
        xdr_free(xdrfn(xdr_pc_v2_pr_init_results), reinterpret_cast<char*>(&two));
    }
    EXPECT_TRUE(fs::is_directory(spool()));
}

TEST_F(Pcnfsd, PrStartRefusalsTouchOnlyWhatTheyShould) {
    put(install->drive_c() + "/velta/SPOOL/outside.prn", "keep me");
    struct Case {
        const char* what;
        std::string file;
        const char* content;  // nullptr: no print file
        std::string user, options, printer, host;
        int status;
        bool file_kept;
    } cases[] = {
        {"missing print file", "missing.prn", nullptr, "alice", "", "lp", "pc1", PS_RES_NO_FILE, false},
        {"empty print file is deleted", "empty.prn", "", "alice", "", "lp", "pc1", PS_RES_NULL, false},
        {"leaving the spool directory", "..\\outside.prn", nullptr, "alice", "", "lp", "pc1", PS_RES_NO_FILE, false},
        {"a slash", "sub/job.prn", "data", "alice", "", "lp", "pc1", PS_RES_NO_FILE, true},
        {"a colon", "c:job.prn", "data", "alice", "", "lp", "pc1", PS_RES_NO_FILE, true},
        {"two dots", "..", nullptr, "alice", "", "lp", "pc1", PS_RES_NO_FILE, false},
        {"line feed in the user", "lf.prn", "data", "alice\nheld", "", "lp", "pc1", PS_RES_FAIL, true},
        {"carriage return in the options", "cr.prn", "data", "alice", "-l\r", "lp", "pc1", PS_RES_FAIL, true},
        {"line feed in the printer", "pn.prn", "data", "alice", "", "lp\n", "pc1", PS_RES_FAIL, true},
        {"line feed in the client", "cl.prn", "data", "alice", "", "lp", "pc1\n", PS_RES_FAIL, true},
        {"line feed in the file name", "a\nheld", nullptr, "alice", "", "lp", "pc1", PS_RES_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path print_file = spool() / c.file;
        bool plain = c.file.find_first_of("\\/:") == std::string::npos && c.file != "..";
        if (c.content && plain)
            put(print_file, c.content);
        EXPECT_EQ(start_v1(c.file, c.user, c.options, c.printer, c.host), c.status);
        if (plain && c.file != "..") {
            EXPECT_EQ(fs::exists(print_file), c.file_kept);
            fs::remove(print_file);
        }
        EXPECT_EQ(control_files(), std::vector<std::string>{});
    }
    EXPECT_EQ(slurp(install->drive_c() + "/velta/SPOOL/outside.prn"), "keep me");
    EXPECT_TRUE(fs::exists(spool() / kHoldingJob));
}

TEST_F(Pcnfsd, PrStartWritesTheSixLinesOfTheControlFile) {
    remove_control_files();
    put(spool() / "job1.prn", "%!PS\n");
    ASSERT_EQ(start_v1("job1.prn", "alice", "-dp", "laser", "pc-one"), PS_RES_OK);
    std::vector<std::string> written = control_files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), std::string("cf123456.nfs").size());
    EXPECT_EQ(slurp(spool() / written[0]), "job1.prn\r\npc-one\r\nalice\r\nlaser\r\n-dp\r\n1\r\n");
    EXPECT_EQ(slurp(spool() / "job1.prn"), "%!PS\n") << "the print file is left for the despooler";
    remove_control_files();

    // A printer that is not exported is not refused here.
    put(spool() / "job2.prn", "data");
    pc_v2_pr_start_args args{str("pc-two"), str("nowhere"), str("bob"), str("job2.prn"), str(""), 3, str("c")};
    pc_v2_pr_start_results result{};
    ASSERT_EQ(
        call(v2, PCNFSD2_PR_START, xdrfn(xdr_pc_v2_pr_start_args), &args, xdrfn(xdr_pc_v2_pr_start_results), &result),
        RPC_SUCCESS);
    EXPECT_EQ(result.stat, PS_RES_OK);
    EXPECT_STREQ(result.id, "1");
    EXPECT_STREQ(result.cm, "No comment");
    xdr_free(xdrfn(xdr_pc_v2_pr_start_results), reinterpret_cast<char*>(&result));
    written = control_files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(slurp(spool() / written[0]), "job2.prn\r\npc-two\r\nbob\r\nnowhere\r\n\r\n3\r\n");
    remove_control_files();
}

TEST_F(Pcnfsd, ControlFileNamesInUseAreNotOverwritten) {
    remove_control_files();
    // Every name of the seconds around now is taken, so PR_START meets a
    // taken name whenever it runs within them.
    time_t now = time(nullptr);
    std::vector<std::string> taken;
    for (time_t t = now - 2; t <= now + 30; ++t) {
        char name[16];
        std::snprintf(name, sizeof name, "cf%06lld.nfs", static_cast<long long>(t % 1000000));
        put(spool() / name, "taken\r\n");
        taken.push_back(name);
    }
    for (const char* file : {"first.prn", "second.prn"}) {
        put(spool() / file, "data");
        ASSERT_EQ(start_v1(file), PS_RES_OK) << file;
    }
    std::vector<std::string> written;
    for (const std::string& name : control_files()) {
        if (std::find(taken.begin(), taken.end(), name) == taken.end())
            written.push_back(slurp(spool() / name).substr(0, slurp(spool() / name).find('\r')));
        else
            EXPECT_EQ(slurp(spool() / name), "taken\r\n") << name;
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"first.prn", "second.prn"}));
    remove_control_files();
}

TEST_F(Pcnfsd, PrinterQueriesAndRefusedQueueOperations) {
    pc_v2_pr_list_results list{};
    ASSERT_EQ(call(v2, PCNFSD2_PR_LIST, xdrfn(xdr_void), nullptr, xdrfn(xdr_pc_v2_pr_list_results), &list),
              RPC_SUCCESS);
    EXPECT_STREQ(list.cm, "No comment");
    std::vector<std::string> printers;
    for (pc_pr_list_item* item = list.printers; item; item = item->pr_next)
        printers.push_back(std::string(item->pn) + "|" + item->device + "|" + item->remhost + "|" + item->cm);
    EXPECT_EQ(printers, (std::vector<std::string>{"lp|lp||-", "laser|laser||-"}));
    xdr_free(xdrfn(xdr_pc_v2_pr_list_results), reinterpret_cast<char*>(&list));

    for (bool_t mine : {TRUE, FALSE}) {
        pc_v2_pr_queue_args args{str("lp"), str("pc1"), str("alice"), mine, str("")};
        pc_v2_pr_queue_results queue{};
        ASSERT_EQ(call(v2, PCNFSD2_PR_QUEUE, xdrfn(xdr_pc_v2_pr_queue_args), &args, xdrfn(xdr_pc_v2_pr_queue_results),
                       &queue),
                  RPC_SUCCESS);
        EXPECT_EQ(queue.stat, PI_RES_OK);
        EXPECT_STREQ(queue.cm, "No comment");
        EXPECT_EQ(queue.just_yours, mine);
        EXPECT_EQ(queue.qlen, 0);
        EXPECT_EQ(queue.qshown, 0);
        EXPECT_EQ(queue.jobs, nullptr);
        xdr_free(xdrfn(xdr_pc_v2_pr_queue_results), reinterpret_cast<char*>(&queue));
    }

    struct StatusCase {
        const char* printer;
        bool_t available;
        int length;
    } statuses[] = {{"laser", TRUE, 1}, {"Laser", FALSE, 0}, {"nosuch", FALSE, 0}};
    for (const StatusCase& c : statuses) {
        SCOPED_TRACE(c.printer);
        pc_v2_pr_status_args args{str(c.printer), str("")};
        pc_v2_pr_status_results status{};
        ASSERT_EQ(call(v2, PCNFSD2_PR_STATUS, xdrfn(xdr_pc_v2_pr_status_args), &args,
                       xdrfn(xdr_pc_v2_pr_status_results), &status),
                  RPC_SUCCESS);
        EXPECT_EQ(status.stat, PI_RES_OK);
        EXPECT_EQ(status.avail, c.available);
        EXPECT_EQ(status.printing, FALSE);
        EXPECT_EQ(status.qlen, c.length);
        EXPECT_EQ(status.needs_operator, FALSE);
        EXPECT_STREQ(status.status, "");
        EXPECT_STREQ(status.cm, "No comment");
        xdr_free(xdrfn(xdr_pc_v2_pr_status_results), reinterpret_cast<char*>(&status));
    }

    pc_v2_pr_job_args job{str("lp"), str("pc1"), str("alice"), str("42"), str("")};
    pc_v2_pr_admin_args admin{str("pc1"), str("alice"), str("lp"), str("")};
    pc_v2_pr_requeue_args requeue{str("lp"), str("pc1"), str("alice"), str("42"), 1, str("")};
    pc_v2_alert_args alert{str("pc1"), str("lp"), str("alice"), str("paper jam")};
    struct Refusal {
        const char* what;
        rpcproc_t procedure;
        xdrproc_t encode;
        const void* args;
        int status;
        const char* comment;
    } refusals[] = {
        {"PR_CANCEL", PCNFSD2_PR_CANCEL, xdrfn(xdr_pc_v2_pr_job_args), &job, PC_RES_OK, "No comment"},
        {"PR_ADMIN", PCNFSD2_PR_ADMIN, xdrfn(xdr_pc_v2_pr_admin_args), &admin, PI_RES_FAIL, "Not supported"},
        {"PR_REQUEUE", PCNFSD2_PR_REQUEUE, xdrfn(xdr_pc_v2_pr_requeue_args), &requeue, PC_RES_FAIL, "Not supported"},
        {"PR_HOLD", PCNFSD2_PR_HOLD, xdrfn(xdr_pc_v2_pr_job_args), &job, PC_RES_FAIL, "Not supported"},
        {"PR_RELEASE", PCNFSD2_PR_RELEASE, xdrfn(xdr_pc_v2_pr_job_args), &job, PC_RES_FAIL, "Not supported"},
        {"ALERT", PCNFSD2_ALERT, xdrfn(xdr_pc_v2_alert_args), &alert, ALERT_RES_FAIL, "Not supported"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Every one of these answers a status and a comment.
        pc_v2_pr_job_results result{};
        ASSERT_EQ(call(v2, r.procedure, r.encode, r.args, xdrfn(xdr_pc_v2_pr_job_results), &result), RPC_SUCCESS);
        EXPECT_EQ(static_cast<int>(result.stat), r.status);
        EXPECT_STREQ(result.cm, r.comment);
        xdr_free(xdrfn(xdr_pc_v2_pr_job_results), reinterpret_cast<char*>(&result));
    }
}

TEST_F(Pcnfsd, ProceduresOutsideTheTablesAndTheTransportLimit) {
    struct Case {
        unsigned short port;
        rpcvers_t version;
        rpcproc_t procedure;
        accept_stat accept;
    } cases[] = {
        {kPortV1, 1, 0, SUCCESS},
        {kPortV1, 1, 4, PROC_UNAVAIL},
        {kPortV2, 2, 0, SUCCESS},
        {kPortV2, 2, 15, PROC_UNAVAIL},
    };
    for (const Case& c : cases) {
        ReplyHeader header = decode_reply(::exchange(c.port, encode_call(7, PCNFSDPROG, c.version, c.procedure)));
        ASSERT_TRUE(header.decoded) << c.version << "/" << c.procedure;
        EXPECT_EQ(header.accept, c.accept) << c.version << "/" << c.procedure;
    }

    // An ALERT call of 400 bytes is answered; one of 404 is not.
    for (size_t length : {332u, 336u}) {
        std::string datagram =
            encode_call(8, PCNFSDPROG, 2, PCNFSD2_ALERT) + xdr_texts({"h", "lp", "u", std::string(length, 'm')});
        std::string reply = ::exchange(kPortV2, datagram);
        if (datagram.size() <= 400)
            EXPECT_TRUE(decode_reply(reply).decoded) << datagram.size();
        else
            EXPECT_EQ(reply, "") << datagram.size();
    }
    // The server still serves after the dropped datagram.
    EXPECT_EQ(auth_v1("alice", "secret").status, AUTH_RES_OK);
}

// What a PC client does to print: log in, learn the spool directory, mount
// it, write the print file over NFS and hand it over.
TEST_F(Pcnfsd, PrintJobHandedOverThroughTheSpoolDirectory) {
    remove_control_files();
    Auth login = auth_v2("alice", "secret");
    ASSERT_EQ(login.status, AUTH_RES_OK);

    pc_v2_pr_init_args init_args{str("pc1"), str("lp"), str("")};
    pc_v2_pr_init_results init{};
    ASSERT_EQ(
        call(v2, PCNFSD2_PR_INIT, xdrfn(xdr_pc_v2_pr_init_args), &init_args, xdrfn(xdr_pc_v2_pr_init_results), &init),
        RPC_SUCCESS);
    ASSERT_EQ(init.stat, PI_RES_OK);
    std::string directory = init.dir;
    xdr_free(xdrfn(xdr_pc_v2_pr_init_results), reinterpret_cast<char*>(&init));

    char* path = str(directory);
    fhstatus mounted{};
    ReplyHeader header =
        decode_reply(::exchange(1058, encode_call(51, MOUNTPROG, MOUNTVERS, MOUNTPROC_MNT, xdrfn(xdr_dirpath), &path)),
                     xdrfn(xdr_fhstatus), &mounted);
    ASSERT_TRUE(header.decoded);
    ASSERT_EQ(mounted.fhs_status, 0u) << directory;
    nfs_client::Handle spool_handle(mounted.fhstatus_u.fhs_fhandle, FHSIZE);

    nfs_client::Client nfs;
    ASSERT_TRUE(nfs.ok());
    nfs.as_user(login.uid, login.gid);
    nfs_client::DirOpReply created = nfs.create(spool_handle, "handed.prn");
    ASSERT_EQ(created.status, NFS_OK);
    const std::string data = "%!PS-Adobe-3.0\n/Courier findfont 12 scalefont setfont\nshowpage\n";
    ASSERT_EQ(nfs.write(created.handle, 0, data).status, NFS_OK);

    pc_v2_pr_start_args start{str("pc1"), str("lp"), str("alice"), str("handed.prn"), str(""), 1, str("")};
    pc_v2_pr_start_results started{};
    ASSERT_EQ(
        call(v2, PCNFSD2_PR_START, xdrfn(xdr_pc_v2_pr_start_args), &start, xdrfn(xdr_pc_v2_pr_start_results), &started),
        RPC_SUCCESS);
    EXPECT_EQ(started.stat, PS_RES_OK);
    xdr_free(xdrfn(xdr_pc_v2_pr_start_results), reinterpret_cast<char*>(&started));

    std::vector<std::string> written = control_files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(slurp(spool() / written[0]), "handed.prn\r\npc1\r\nalice\r\nlp\r\n\r\n1\r\n");
    EXPECT_EQ(slurp(spool() / "handed.prn"), data);
    remove_control_files();
}

// Wireshark's dissectors read our replies as the published protocol: a
// record laid out otherwise shows up as a malformed packet.
TEST_F(Pcnfsd, ReplyRecordsDissectAsThePublishedProtocol) {
    std::string id = obscure("alice"), password = obscure("secret");
    pc_auth_args auth1{str(id), str(password)};
    pc_pr_init_args init1{str("pc1"), str("lp")};
    pc_pr_start_args start1{str("pc1"), str("lp"), str("alice"), str("absent.prn"), str("")};
    pc_v2_info_args info{str(""), str("")};
    pc_v2_pr_init_args init2{str("pc1"), str("lp"), str("")};
    pc_v2_pr_start_args start2{str("pc1"), str("lp"), str("alice"), str("absent.prn"), str(""), 2, str("")};
    pc_v2_pr_queue_args queue{str("lp"), str("pc1"), str("alice"), TRUE, str("")};
    pc_v2_pr_status_args status{str("lp"), str("")};
    pc_v2_pr_job_args job{str("lp"), str("pc1"), str("alice"), str("1"), str("")};
    pc_v2_pr_admin_args admin{str("pc1"), str("alice"), str("lp"), str("")};
    pc_v2_pr_requeue_args requeue{str("lp"), str("pc1"), str("alice"), str("1"), 0, str("")};
    pc_v2_mapid_args mapid{str(""), nullptr};
    pc_v2_auth_args auth2{str("pc1"), str(id), str(password), str("")};
    pc_v2_alert_args alert{str("pc1"), str("lp"), str("alice"), str("hello")};
    struct Call {
        unsigned short port;
        rpcvers_t version;
        rpcproc_t procedure;
        xdrproc_t encode;
        const void* args;
    } calls[] = {
        {kPortV1, 1, PCNFSD_NULL, xdrfn(xdr_void), nullptr},
        {kPortV1, 1, PCNFSD_AUTH, xdrfn(xdr_pc_auth_args), &auth1},
        {kPortV1, 1, PCNFSD_PR_INIT, xdrfn(xdr_pc_pr_init_args), &init1},
        {kPortV1, 1, PCNFSD_PR_START, xdrfn(xdr_pc_pr_start_args), &start1},
        {kPortV2, 2, PCNFSD2_NULL, xdrfn(xdr_void), nullptr},
        {kPortV2, 2, PCNFSD2_INFO, xdrfn(xdr_pc_v2_info_args), &info},
        {kPortV2, 2, PCNFSD2_PR_INIT, xdrfn(xdr_pc_v2_pr_init_args), &init2},
        {kPortV2, 2, PCNFSD2_PR_START, xdrfn(xdr_pc_v2_pr_start_args), &start2},
        {kPortV2, 2, PCNFSD2_PR_LIST, xdrfn(xdr_void), nullptr},
        {kPortV2, 2, PCNFSD2_PR_QUEUE, xdrfn(xdr_pc_v2_pr_queue_args), &queue},
        {kPortV2, 2, PCNFSD2_PR_STATUS, xdrfn(xdr_pc_v2_pr_status_args), &status},
        {kPortV2, 2, PCNFSD2_PR_CANCEL, xdrfn(xdr_pc_v2_pr_job_args), &job},
        {kPortV2, 2, PCNFSD2_PR_ADMIN, xdrfn(xdr_pc_v2_pr_admin_args), &admin},
        {kPortV2, 2, PCNFSD2_PR_REQUEUE, xdrfn(xdr_pc_v2_pr_requeue_args), &requeue},
        {kPortV2, 2, PCNFSD2_PR_HOLD, xdrfn(xdr_pc_v2_pr_job_args), &job},
        {kPortV2, 2, PCNFSD2_PR_RELEASE, xdrfn(xdr_pc_v2_pr_job_args), &job},
        {kPortV2, 2, PCNFSD2_MAPID, xdrfn(xdr_pc_v2_mapid_args), &mapid},
        {kPortV2, 2, PCNFSD2_AUTH, xdrfn(xdr_pc_v2_auth_args), &auth2},
        {kPortV2, 2, PCNFSD2_ALERT, xdrfn(xdr_pc_v2_alert_args), &alert},
    };
    fs::path capture = fs::path(install->windir()) / "pcnfsd.pcap";
    fs::path log = fs::path(install->windir()) / "tshark.log";
    pid_t tshark = fork();
    if (tshark == 0) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // -P -l: a summary line per packet as it comes, so that the test sees
        // when the capture is under way.
        execlp("tshark", "tshark", "-i", "lo", "-f", "udp port 746 or udp port 747", "-P", "-l", "-w", capture.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(tshark, 0);
    auto logged = [&](const std::string& text, int polls) {
        for (int i = 0; i < polls; ++i) {
            if (slurp(log).find(text) != std::string::npos)
                return true;
            usleep(20000);
        }
        return false;
    };
    // NULL calls until one is seen: the capture has begun.
    bool capturing = false;
    for (uint32_t probe = 1; probe <= 100 && !capturing; ++probe) {
        ::exchange(kPortV1, encode_call(probe, PCNFSDPROG, 1, PCNFSD_NULL));
        capturing = logged("V1 NULL Reply", 5);
    }
    // One datagram each way per call: the library's client could retransmit.
    uint32_t xid = 1000;
    for (const Call& c : calls) {
        std::string reply =
            ::exchange(c.port, encode_call(xid++, PCNFSDPROG, c.version, c.procedure, c.encode, c.args), 2000);
        EXPECT_TRUE(decode_reply(reply).decoded) << c.version << "/" << c.procedure;
    }
    bool complete = capturing && logged("V2 ALERT Reply", 500);
    kill(tshark, SIGINT);
    waitpid(tshark, nullptr, 0);
    ASSERT_TRUE(capturing) << slurp(log);
    ASSERT_TRUE(complete) << slurp(log);

    std::string dissected = run_command("tshark -r " + capture.string() + " -V 2>&1");
    EXPECT_EQ(dissected.find("Malformed"), std::string::npos) << dissected;
    std::string replies =
        run_command("tshark -r " + capture.string() +
                    " -Y 'rpc.msgtyp == 1 && rpc.xid >= 1000' -T fields -e rpc.procedure 2>/dev/null");
    EXPECT_EQ(std::count(replies.begin(), replies.end(), '\n'), static_cast<long>(std::size(calls))) << replies;
    // Of our replies, this dissector reads those of MAPID and version 2's AUTH field by field.
    std::string fields = run_command(
        "tshark -r " + capture.string() +
        " -Y 'rpc.msgtyp == 1 && rpc.programversion == 2 && rpc.procedure >= 12 && rpc.procedure <= 13'"
        " -T fields -e rpc.procedure -e pcnfsd.uid -e pcnfsd.gid -e pcnfsd.gids.count -e pcnfsd.comment 2>/dev/null");
    EXPECT_EQ(fields, "12\t\t\t\tNot supported\n13\t500\t100\t0\tNo comment\n");
}

// The reply of a raw call, for the answers that the library's client turns
// into errors.
ReplyHeader raw_call(unsigned short port, rpcvers_t version, rpcproc_t procedure, xdrproc_t encode = xdrfn(xdr_void),
                     const void* args = nullptr, xdrproc_t decode = xdrfn(xdr_void), void* result = nullptr) {
    return decode_reply(::exchange(port, encode_call(31, PCNFSDPROG, version, procedure, encode, args)), decode,
                        result);
}

TEST(PcnfsdStart, SpoolDirectoryTooLongToAnswerIsToldAtStart) {
    TestInstall install;
    // c:\ and 51 characters: the spool directory below it has 67.
    const std::string dir = "install_directory_whose_name_is_far_too_long_for_it";
    install.write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\" + dir + "\r\n");
    install.write_c(dir + "/nfsusers", "alice secret 500 100\r\n");
    // Nine printers with names of eight characters do not fit a 400-byte reply.
    std::string printcap;
    for (int i = 1; i <= 9; ++i)
        printcap += "printer" + std::to_string(i) + ",raw,lp,lp,\n";
    install.write_c(dir + "/printcap", printcap);
    Netd netd(install);
    ASSERT_TRUE(netd.wait_ready());
    std::vector<std::string> boxes = netd.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].starts_with("[NFS Server Error] ")) << boxes[0];
    EXPECT_NE(boxes[0].find("longer than 64 characters"), std::string::npos) << boxes[0];

    pc_pr_init_args init{str("pc1"), str("printer1")};
    EXPECT_EQ(raw_call(kPortV1, 1, PCNFSD_PR_INIT, xdrfn(xdr_pc_pr_init_args), &init).accept, SYSTEM_ERR);
    EXPECT_EQ(raw_call(kPortV2, 2, PCNFSD2_PR_LIST).accept, SYSTEM_ERR);

    // Login does not depend on the spool directory.
    std::string id = obscure("alice"), password = obscure("secret");
    pc_auth_args auth{str(id), str(password)};
    pc_auth_results result{};
    ReplyHeader header =
        raw_call(kPortV1, 1, PCNFSD_AUTH, xdrfn(xdr_pc_auth_args), &auth, xdrfn(xdr_pc_auth_results), &result);
    EXPECT_EQ(header.accept, SUCCESS);
    EXPECT_EQ(result.stat, AUTH_RES_OK);
    EXPECT_EQ(netd.stop(), 0);
}

TEST(PcnfsdStart, EachFailedStepShowsItsBoxAndStopsTheServices) {
    struct Case {
        const char* what;
        unsigned short taken_port;  // 0: none
        bool spool_is_a_file;
        const char* box;
        const char* reason;  // the box after the first; "" for none
    } cases[] = {
        {"spool level is a file", 0, true,
         "[NFS Server Error] Error while openning or creating spool directory for PCNFSD.", ""},
        {"port 746 taken", kPortV1, false, "[NFS Server Error] Error while creating socket for PCNFSD transport.",
         "[NFS Server Not Serving] netd is not serving clients: UDP port 746 is in use by another program"},
        {"port 747 taken", kPortV2, false, "[NFS Server Error] Error while creating socket for PCNFSD transport.",
         "[NFS Server Not Serving] netd is not serving clients: UDP port 747 is in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestInstall install;
        if (c.spool_is_a_file)
            install.write_c("velta/SPOOL", "a file where the directory should be");
        int taken = -1;
        if (c.taken_port) {
            taken = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(c.taken_port);
            ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        Netd netd(install);
        ASSERT_TRUE(netd.wait_stderr(*c.reason ? "[NFS Server Not Serving]" : "[NFS error]"));
        std::vector<std::string> boxes = netd.boxes();
        if (*c.reason) {
            ASSERT_EQ(boxes.size(), 4u);
            EXPECT_EQ(boxes.back().rfind(c.reason, 0), 0u) << boxes.back();
            boxes.pop_back();
        }
        EXPECT_EQ(boxes, (std::vector<std::string>{c.box, "[Net Deamon Error] cannot initialize pcnfs daemon",
                                                   "[NFS error] Error while initializing NFS."}));
        // Every service socket was closed again.
        for (unsigned short port : {111, 1058, 2049, 746, 747}) {
            if (port == c.taken_port)
                continue;
            int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port " << port;
            ::close(s);
        }
        EXPECT_EQ(netd.stop(), 0);
        if (taken >= 0)
            ::close(taken);
    }
}

}  // namespace
