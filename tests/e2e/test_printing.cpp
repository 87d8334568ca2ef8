// The despooler of the real netd against a private print scheduler: jobs
// left in the spool directory are printed when netd starts.

#include "cups_fixture.h"
#include "harness.h"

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

TEST_F(Printing, MissingPrintFileIsReportedAndItsQueueJobDropped) {
    banner(false);
    job("cf000001.nfs", "gone.prn", "");
    job("cf000002.nfs", "next.prn", "next", "laser", 10);
    auto netd = start();

    EXPECT_EQ(netd->boxes(), std::vector<std::string>{
                                 "[Can not open the file c:\\velta\\SPOOL\\PCNFSD\\gone.prn for printing] "
                                 "Can not open the file c:\\velta\\SPOOL\\PCNFSD\\gone.prn for printing"});
    // The run stopped where it could not delete the missing file; the next
    // job waits for the next run.
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"cf000002.nfs", "next.prn"}) );
    EXPECT_EQ(cups_.jobs("all"), std::vector<std::string>{});
    EXPECT_EQ(cups_.output("office").size(), 0u);
}

}  // namespace
