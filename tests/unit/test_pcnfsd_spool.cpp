// Handing a print job over: the checks of the print file before its control
// file is written.

#include "core/config.h"
#include "core/spool.h"
#include "pcnfsd/pcnfsd_xdr.h"
#include "pcnfsd/print.h"
#include "printing/printcap.h"

#include "install_env.h"

#include <gtest/gtest.h>

namespace {

class PcnfsdSpoolJobs : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        ASSERT_TRUE(prepare_spool_directory(false));
        spool_ = cdrive_ / "velta/SPOOL/PCNFSD";
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(spool_))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    static SpoolJob job(const std::string& file) {
        return SpoolJob{.spool_file = file, .client = "pc", .user = "alice", .printer = "lp", .options = "", .copies = 1};
    }

    fs::path spool_;
};

TEST_F(PcnfsdSpoolJobs, OnlyAPlainNonEmptyFileIsHandedOver) {
    fs::create_directories(spool_ / "subdir");
    put(spool_, "subdir/inner.prn", "data");
    put(spool_, "empty.prn", "");
    put(spool_, "data.prn", "data");
    struct Case {
        std::string file;
        int status;
    } cases[] = {
        {"subdir", PS_RES_NO_FILE}, {".", PS_RES_NO_FILE},
        {"", PS_RES_NO_FILE},       {"subdir\\inner.prn", PS_RES_NO_FILE},
        {"empty.prn", PS_RES_NULL}, {"data.prn", PS_RES_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pr_start_job(job(c.file), 1700000001), c.status) << c.file;
    EXPECT_TRUE(fs::is_directory(spool_ / "subdir"));
    EXPECT_TRUE(fs::exists(spool_ / "subdir/inner.prn"));
    EXPECT_EQ(names(), (std::vector<std::string>{"cf000001.nfs", "data.prn", "subdir"}));
}

// The job record holds 12 characters of the name: a longer one is refused,
// not cut down to the name of some other client's file.
TEST_F(PcnfsdSpoolJobs, SpoolFileNamesLongerThanTheJobHoldsAreRefused) {
    put(spool_, "abcdefghijkl", "another client's");
    put(spool_, "abcdefghijkl.prn", "mine");
    put(spool_, "abcdefgh.prn", "fits");
    EXPECT_EQ(pr_start_job(job("abcdefghijkl.prn"), 1700000001), PS_RES_NO_FILE);
    EXPECT_EQ(pr_start_job(job("abcdefgh.prn"), 1700000002), PS_RES_OK);
    EXPECT_EQ(names(), (std::vector<std::string>{"abcdefgh.prn", "abcdefghijkl", "abcdefghijkl.prn", "cf000002.nfs"}));
}

// PC clients see the printers of their first PR_LIST for the rest of the run.
TEST_F(PcnfsdSpoolJobs, PrinterListIsBuiltOnceFromTheFirstNonEmptyTable) {
    printcap_load();
    auto listed = [] {
        std::vector<std::string> rows;
        for (const PrinterListItem& item : *static_cast<PrListResult*>(pr_list())->printers)
            rows.push_back(item.printer + "|" + item.device + "|" + item.remote_host + "|" + item.comment);
        return rows;
    };
    EXPECT_EQ(listed(), std::vector<std::string>{}) << "no printcap file yet";

    put(cdrive_, "velta/printcap", "lp,raw,lp,lp,\nlaser,raw,laser,lp,upstairs\n");
    printcap_load();
    const std::vector<std::string> first = {"lp|lp||-", "laser|laser||-"};
    EXPECT_EQ(listed(), first);

    ASSERT_TRUE(printcap_add_or_modify("", "added", PrinterWorking{"added", false, "raw", "added", "lp"}));
    ASSERT_NE(printcap_find("added"), nullptr);
    EXPECT_EQ(listed(), first);
    printcap_free();
}

}  // namespace
