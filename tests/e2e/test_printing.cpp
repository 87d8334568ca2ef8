// The despooler of the real netd against a private print scheduler: jobs
// left in the spool directory are printed when netd starts.

#include "cups_fixture.h"
#include "harness.h"
#include "nfs_client.h"

extern "C" {
#include "pcnfsd.h"
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cups_.ready()) << "the scheduler did not start";
        ASSERT_TRUE(cups_.add_queue("office", true));
        spool_ = install_.drive_c() + "/velta/SPOOL/PCNFSD";
        fs::create_directories(spool_);
        install_.write_c("velta/printcap",
                         "laser,Pass Through,office,file:/dev/null,first floor\n"
                         "ghost,Pass Through,nosuchqueue,file:/dev/null,\n");
    }

    void banner(bool on) {
        install_.write_windir("velta.ini", std::string("[velta]\r\ninstalldir=c:\\velta\r\n[PCNFSD]\r\nbanner=") +
                                               (on ? "1" : "0") + "\r\n");
    }

    // A job as PR_START leaves it: the print file and its control file, the
    // control file's last write `age` seconds ago.
    void job(const std::string& control, const std::string& spool_file, const std::string& data,
             const std::string& printer = "laser", int age = 60) {
        if (!data.empty())
            install_.write_c("velta/SPOOL/PCNFSD/" + spool_file, data);
        install_.write_c("velta/SPOOL/PCNFSD/" + control,
                         spool_file + "\r\npc17\r\nalice\r\n" + printer + "\r\n\r\n1\r\n");
        fs::last_write_time(spool_ + "/" + control,
                            fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    // Starts netd and waits until it serves: the start-up despool run is over
    // by then, since requests are served only after it.
    std::unique_ptr<Netd> start() {
        auto netd = std::make_unique<Netd>(install_);
        EXPECT_TRUE(netd->wait_ready());
        return netd;
    }

    std::vector<std::string> spool_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(spool_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string binary_data(size_t size) {
        std::string data;
        for (size_t i = 0; i < size; ++i)
            data.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));
        return data;
    }

    // The text of a PDF, each run of white space within a line made one
    // space: the extraction guesses the width of blank stretches.
    std::string pdf_text(const std::string& pdf) const {
        std::string path = cups_.dir() + "/banner.pdf";
        std::ofstream(path, std::ios::binary) << pdf;
        std::string text;
        for (char c : CupsServer::capture({"pdftotext", "-layout", path, "-"})) {
            bool blank = c == ' ' || c == '\t';
            if (!blank || (!text.empty() && text.back() != ' ' && text.back() != '\n'))
                text.push_back(blank ? ' ' : c);
        }
        return text;
    }

    CupsServer cups_;
    TestInstall install_;
    std::string spool_;
};

TEST_F(Printing, JobLeftFromAnEarlierRunIsPrintedAtStartWithItsBanner) {
    banner(true);
    const std::string data = binary_data(3000) + std::string("\0\xff\r\n\x1b", 5);
    job("cf000001.nfs", "job1.prn", data);
    auto netd = start();

    ASSERT_TRUE(cups_.wait_completed(2));
    EXPECT_EQ(cups_.jobs("all").size(), 2u);
    EXPECT_EQ(cups_.output("office"), data);  // the raw document came last
    EXPECT_EQ(cups_.document(2), data);

    const std::string page = cups_.document(1);
    ASSERT_TRUE(page.starts_with("%PDF")) << page.substr(0, 40);
    const std::string text = pdf_text(page);
    EXPECT_TRUE(text.starts_with(std::string(40, 'X'))) << text;
    // The user name in big letters: the top and bottom rows of A, L, I, C, E.
    EXPECT_NE(text.find("\nA L III CCC EEEEE"), std::string::npos) << text;
    EXPECT_NE(text.find("\nA A LLLLL III CCCC EEEEE"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRequested id: pc17 Printer: PCNFSD"), std::string::npos) << text;
    EXPECT_NE(text.find("\nFile Name: job1.prn"), std::string::npos) << text;

    EXPECT_EQ(spool_files(), std::vector<std::string>{});
    EXPECT_EQ(netd->boxes(), std::vector<std::string>{});
}

TEST_F(Printing, WithoutBannerOnlyTheDataIsQueuedOldestJobFirst) {
    banner(false);
    job("cf000003.nfs", "c.prn", "third", "laser", 10);
    job("cf000001.nfs", "a.prn", binary_data(1024), "laser", 30);
    job("cf000002.nfs", "b.prn", "second", "laser", 20);
    auto netd = start();

    ASSERT_TRUE(cups_.wait_completed(3));
    EXPECT_EQ(cups_.jobs("all").size(), 3u);
    EXPECT_EQ(cups_.document(1), binary_data(1024));
    EXPECT_EQ(cups_.document(2), "second");
    EXPECT_EQ(cups_.document(3), "third");
    EXPECT_EQ(cups_.output("office"), "third");
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
    EXPECT_EQ(netd->boxes(), std::vector<std::string>{});
}

// Neither a name that is not exported nor an exported printer whose queue the
// scheduler does not know prints anything, not even on the default queue.
TEST_F(Printing, JobsForUnknownPrintersDisappearWithoutAWord) {
    banner(true);
    job("cf000001.nfs", "a.prn", "for nobody", "nosuch", 20);
    job("cf000002.nfs", "b.prn", "for a missing queue", "ghost", 10);
    auto netd = start();

    EXPECT_EQ(spool_files(), std::vector<std::string>{});
    EXPECT_EQ(cups_.jobs("all"), std::vector<std::string>{});
    EXPECT_EQ(cups_.output("office").size(), 0u);
    EXPECT_EQ(netd->boxes(), std::vector<std::string>{});
}

TEST_F(Printing, MissingPrintFileIsReportedAndTheQueueMovesOn) {
    banner(false);
    job("cf000001.nfs", "gone.prn", "");
    job("cf000002.nfs", "next.prn", "next", "laser", 10);
    auto netd = start();

    EXPECT_EQ(netd->boxes(), std::vector<std::string>{
                                 "[Can not open the file c:\\velta\\SPOOL\\PCNFSD\\gone.prn for printing] "
                                 "Can not open the file c:\\velta\\SPOOL\\PCNFSD\\gone.prn for printing"});
    // The job went with its control file, though its print file was missing
    // to be deleted; the queue moved on to the next job.
    ASSERT_TRUE(cups_.wait_completed(1));
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
    EXPECT_EQ(cups_.jobs("all").size(), 1u);
    EXPECT_EQ(cups_.output("office"), "next");
}

// A PC client's whole print hand-over, over the wire: login, the spool
// directory, the print file written over NFS, PR_START; the job reaches the
// queue right after the reply, byte for byte, behind its banner page.
TEST_F(Printing, JobHandedOverByAPcClientIsPrintedAtOnce) {
    banner(true);
    install_.write_c("velta/nfsusers", "alice secret 500 100\r\n");
    auto netd = start();
    CLIENT* pcnfsd = udp_client(747, PCNFSDPROG, PCNFSDV2, 400);
    ASSERT_NE(pcnfsd, nullptr);

    // The login travels obscured, as PC clients send it.
    auto obscure = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>((static_cast<unsigned char>(c) ^ 0xDB) & 0x7F);
        return text;
    };
    std::string id = obscure("alice"), password = obscure("secret");
    char client_name[] = "pc17", empty[] = "", printer[] = "laser";
    pc_v2_auth_args auth_args{client_name, id.data(), password.data(), empty};
    pc_v2_auth_results login{};
    ASSERT_EQ(call(pcnfsd, PCNFSD2_AUTH, xdrfn(xdr_pc_v2_auth_args), &auth_args, xdrfn(xdr_pc_v2_auth_results),
                   &login),
              RPC_SUCCESS);
    ASSERT_EQ(login.stat, AUTH_RES_OK);

    pc_v2_pr_init_args init_args{client_name, printer, empty};
    pc_v2_pr_init_results init{};
    ASSERT_EQ(call(pcnfsd, PCNFSD2_PR_INIT, xdrfn(xdr_pc_v2_pr_init_args), &init_args,
                   xdrfn(xdr_pc_v2_pr_init_results), &init),
              RPC_SUCCESS);
    ASSERT_EQ(init.stat, PI_RES_OK);
    nfs_client::Mounted spool = nfs_client::mount(init.dir);
    ASSERT_EQ(spool.status, 0) << init.dir;

    nfs_client::Client nfs;
    ASSERT_TRUE(nfs.ok());
    nfs.as_user(login.uid, login.gid);
    nfs_client::DirOpReply created = nfs.create(spool.handle, "report.prn");
    ASSERT_EQ(created.status, NFS_OK);
    const std::string data = binary_data(20000);
    for (size_t offset = 0; offset < data.size(); offset += 8192)
        ASSERT_EQ(nfs.write(created.handle, static_cast<uint32_t>(offset), data.substr(offset, 8192)).status, NFS_OK);

    char user[] = "alice", file[] = "report.prn";
    pc_v2_pr_start_args start_args{client_name, printer, user, file, empty, 1, empty};
    pc_v2_pr_start_results started{};
    ASSERT_EQ(call(pcnfsd, PCNFSD2_PR_START, xdrfn(xdr_pc_v2_pr_start_args), &start_args,
                   xdrfn(xdr_pc_v2_pr_start_results), &started),
              RPC_SUCCESS);
    EXPECT_EQ(started.stat, PS_RES_OK);

    ASSERT_TRUE(cups_.wait_completed(2));
    EXPECT_EQ(cups_.document(2), data);
    const std::string text = pdf_text(cups_.document(1));
    EXPECT_NE(text.find("\nRequested id: pc17 Printer: PCNFSD"), std::string::npos) << text;
    EXPECT_NE(text.find("\nFile Name: report.prn"), std::string::npos) << text;
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
    EXPECT_EQ(netd->boxes(), std::vector<std::string>{});

    xdr_free(xdrfn(xdr_pc_v2_pr_start_results), reinterpret_cast<char*>(&started));
    xdr_free(xdrfn(xdr_pc_v2_pr_init_results), reinterpret_cast<char*>(&init));
    xdr_free(xdrfn(xdr_pc_v2_auth_results), reinterpret_cast<char*>(&login));
    clnt_destroy(pcnfsd);
}

}  // namespace
