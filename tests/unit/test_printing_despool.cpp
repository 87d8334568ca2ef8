// The despooler, printing through a recording spooler.

#include "core/config.h"
#include "core/spool.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/pump.h"
#include "printing/despool.h"
#include "printing/printcap.h"
#include "printing_fake.h"

#include "install_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kSpool = "c:\\velta\\SPOOL\\PCNFSD";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class Despool : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        ASSERT_TRUE(prepare_spool_directory(false));
        spool_ = cdrive_ / "velta/SPOOL/PCNFSD";
        plat::set_print_spooler(&spooler_);
        put(cdrive_, "velta/printcap", "laser,PS,LaserQ,LPT1:,\r\nghost,PS,NoSuchQ,LPT1:,\r\n");
        printcap_load();
        despool_resume_flag();
        despool_set_refresh(nullptr);
        plat::set_message_pump(nullptr);
    }
    void TearDown() override {
        plat::set_message_pump(nullptr);
        despool_set_refresh(nullptr);
        despool_resume_flag();
        plat::set_print_spooler(nullptr);
        printcap_free();
        InstallEnv::TearDown();
    }

    // A job as PR_START leaves it: the print file and a control file of six
    // CR LF lines, its last write `age` seconds ago.
    void job(const std::string& control, const std::string& spool_file, const std::string& data, int age = 100,
             const std::string& user = "alice", const std::string& printer = "laser") {
        put(spool_, spool_file, data);
        control_file(control, spool_file, age, user, printer);
    }
    void control_file(const std::string& control, const std::string& spool_file, int age = 100,
                      const std::string& user = "alice", const std::string& printer = "laser") {
        put(spool_, control, spool_file + "\r\npc17\r\n" + user + "\r\n" + printer + "\r\nopts\r\n1\r\n");
        fs::last_write_time(spool_ / control, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    // Runs the despooler; answers its result and sets boxes_ to the message
    // boxes it showed, one "[caption] text" line each.
    DespoolResult run() {
        testing::internal::CaptureStderr();
        DespoolResult result = despool();
        boxes_ = lines_of(testing::internal::GetCapturedStderr());
        return result;
    }

    std::vector<std::string> spool_files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(spool_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> raw_documents() {
        std::vector<std::string> documents;
        for (const std::string& call : spooler_.calls)
            if (call.starts_with("start_doc "))
                documents.push_back(call.substr(10));
        return documents;
    }

    FakeSpooler spooler_;
    fs::path spool_;
    std::vector<std::string> boxes_;
};

TEST_F(Despool, JobsPrintOldestFirstAndLeaveNothingBehind) {
    job("cf000003.nfs", "third.prn", "3", 10);
    job("cf000001.nfs", "first.prn", "1", 30);
    job("cf000002.nfs", "second.prn", "2", 20);
    static int refreshes;
    refreshes = 0;
    despool_set_refresh([] { ++refreshes; });

    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(raw_documents(), (std::vector<std::string>{std::string(kSpool) + "\\first.prn RAW",
                                                         std::string(kSpool) + "\\second.prn RAW",
                                                         std::string(kSpool) + "\\third.prn RAW"}));
    EXPECT_EQ(spooler_.raw, "123");
    EXPECT_EQ(refreshes, 4);  // before the first job and after each
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
    EXPECT_EQ(boxes_, std::vector<std::string>{});
}

TEST_F(Despool, OneJobGoesThroughEveryStepInOrder) {
    job("cf000001.nfs", "job.prn", "data");
    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(spooler_.calls, (std::vector<std::string>{
                                  "canvas PS|LaserQ|LPT1:",
                                  "canvas.start_doc ",
                                  "canvas.start_page",
                                  "canvas.end_page",
                                  "canvas.end_doc",
                                  "canvas.delete",
                                  "open LaserQ",
                                  std::string("start_doc ") + kSpool + "\\job.prn RAW",
                                  "end_doc",
                                  "close",
                              }));
}

TEST_F(Despool, BannerPageIsDrawnRowByRowAtTheLeftEdge) {
    spooler_.line_height = 7;
    spooler_.horizontal_resolution = 805;  // 80 columns of 10: W = 79
    job("cf000001.nfs", "job.prn", "data", 100, "abcdefghijklmnopqrst");
    run();
    std::vector<std::string> rows = spooler_.rows();
    for (const FakeSpooler::Text& t : spooler_.texts)
        EXPECT_EQ(t.x, 0);
    ASSERT_EQ(rows.size(), 38u);
    EXPECT_EQ(rows[0], std::string(79, 'X'));
    EXPECT_EQ(rows[6].substr(0, 8), "  A     ");
    EXPECT_EQ(rows[22].substr(0, 8), " SSSS   ");  // the 19th letter starts the third block
    EXPECT_EQ(rows[33], "Requested id: pc17    Printer: PCNFSD");
    EXPECT_EQ(rows[35].size(), 25u);  // ctime's line with a space for its line feed
    EXPECT_EQ(rows[37], "File Name: job.prn ");
}

TEST_F(Despool, BannerSettingIsReadForEveryJob) {
    job("cf000001.nfs", "one.prn", "1", 20);
    job("cf000002.nfs", "two.prn", "2", 10);
    // Switched off by the window event before the second job prints.
    static int jobs_seen;
    jobs_seen = 0;
    plat::set_message_pump([] {
        if (++jobs_seen == 2)
            plat::write_profile_string("PCNFSD", "banner", "0", config_file());
    });
    EXPECT_EQ(run(), DespoolResult::done);
    int pages = 0;
    for (const std::string& call : spooler_.calls)
        pages += call == "canvas.start_page";
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(spooler_.raw, "12");  // the data goes to the printer all the same
}

TEST_F(Despool, PausedQueueKeepsItsJobsUntilResumed) {
    job("cf000001.nfs", "job.prn", "data");
    despool_pause();  // no job read yet: deletes nothing
    EXPECT_TRUE(despool_paused());
    EXPECT_EQ(run(), DespoolResult::stopped);
    EXPECT_EQ(spooler_.calls, std::vector<std::string>{});
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"cf000001.nfs", "job.prn"}));

    despool_resume_flag();
    EXPECT_FALSE(despool_paused());
    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(spooler_.raw, "data");
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(Despool, AbortWhileTheWindowEventIsProcessedDropsTheJobAndStops) {
    job("cf000001.nfs", "one.prn", "1", 20);
    job("cf000002.nfs", "two.prn", "2", 10);
    plat::set_message_pump([] { despool_pause(); });
    EXPECT_EQ(run(), DespoolResult::stopped);
    EXPECT_EQ(boxes_, std::vector<std::string>{"[Abort one.prn!] Abort one.prn!"});
    EXPECT_EQ(spooler_.calls, std::vector<std::string>{});
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"cf000002.nfs", "two.prn"}));
}

// Once a job is done its names may belong to a new job (control files also
// arrive over NFS): Pause deletes only the job that a run holds.
TEST_F(Despool, PauseBetweenRunsDeletesNothing) {
    job("cf000001.nfs", "job.prn", "printed");
    EXPECT_EQ(run(), DespoolResult::done);
    job("cf000001.nfs", "job.prn", "waiting");
    despool_pause();
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"cf000001.nfs", "job.prn"}));
    EXPECT_EQ(run(), DespoolResult::stopped);
    despool_resume_flag();
    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(spooler_.raw, "printedwaiting");
}

TEST_F(Despool, ControlFileFieldsAreCutToTheirWidths) {
    const std::string long63 = std::string(70, 'c');
    put(spool_, "abcdefgh.prnXYZ", "not this one");
    put(spool_, "abcdefgh.prn", "data");
    put(spool_, "cf000001.nfs",
        "abcdefgh.prnXYZ\r\n" + long63 + "\r\n" + std::string(64, 'u') + "\r\n" + std::string(64, 'p') +
            "\r\nopt456789012345\r\n-42\r\n");
    run();
    const JobRecord& j = despool_job();
    EXPECT_EQ(j.control_file, "cf000001.nfs");
    EXPECT_EQ(j.spool_file, "abcdefgh.prn");
    EXPECT_EQ(j.client, long63.substr(0, 63));
    EXPECT_EQ(j.user, std::string(63, 'u'));
    EXPECT_EQ(j.printer, std::string(63, 'p'));
    EXPECT_EQ(j.options, "opt456789012");
    EXPECT_EQ(j.copies, -42);
    EXPECT_EQ(j.document, "");
    // The record keeps the name cut to its width, but a cut name is some
    // other client's file: nothing is printed or deleted but the control file.
    EXPECT_EQ(boxes_, std::vector<std::string>{});
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"abcdefgh.prn", "abcdefgh.prnXYZ"}));
    EXPECT_EQ(spooler_.calls, std::vector<std::string>{});
}

TEST_F(Despool, LongControlFileNameIsKeptInItsShortForm) {
    job("cf1234567.nfs", "job.prn", "data");
    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(despool_job().control_file.size(), 12u);
    EXPECT_EQ(spooler_.raw, "data");
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

TEST_F(Despool, SpoolFileOutsideTheSpoolDirectoryIsNeitherPrintedNorDeleted) {
    put(cdrive_, "velta/SPOOL/victim", "keep");
    put(cdrive_, "velta/victim", "keep");
    for (const char* name : {"..\\victim", "../victim", "c:victim", "..", "..\\..\\victim", ""}) {
        control_file("cf000001.nfs", name, 20);
        job("cf000002.nfs", "next.prn", "next", 10);
        spooler_ = FakeSpooler{};
        EXPECT_EQ(run(), DespoolResult::done) << name;
        EXPECT_EQ(raw_documents(), std::vector<std::string>{std::string(kSpool) + "\\next.prn RAW"}) << name;
        EXPECT_EQ(spool_files(), std::vector<std::string>{}) << name;
        EXPECT_EQ(boxes_, std::vector<std::string>{}) << name;
    }
    EXPECT_TRUE(fs::exists(cdrive_ / "velta/SPOOL/victim"));
    EXPECT_TRUE(fs::exists(cdrive_ / "velta/victim"));
}

TEST(SpoolNames, PlainNamesStayInTheSpoolDirectory) {
    for (const char* name : {"job.prn", "a", "...", ".x", "a..b", "cf000001.nfs"})
        EXPECT_TRUE(spool_plain_name(name)) << name;
    for (const char* name : {"", ".", "..", "a\\b", "a/b", "c:b", "\\a", "/"})
        EXPECT_FALSE(spool_plain_name(name)) << name;
}

TEST_F(Despool, ControlFileThatCannotBeOpenedStopsTheRunAndStays) {
    // A socket has a name in the directory but opens as no file, even for root.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (spool_ / "cf000001.nfs").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(50));
    job("cf000002.nfs", "later.prn", "later", 10);

    EXPECT_EQ(run(), DespoolResult::stopped);
    EXPECT_EQ(boxes_, std::vector<std::string>{"[Can not open file cf000001.nfs] Can not open file cf000001.nfs"});
    EXPECT_EQ(spooler_.calls, std::vector<std::string>{});
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"cf000001.nfs", "cf000002.nfs", "later.prn"}));
    ::close(fd);
}

TEST_F(Despool, DataIsCopiedInChunksOf1024Bytes) {
    std::string binary;
    for (int i = 0; i < 2500; ++i)
        binary.push_back(static_cast<char>(i * 7));  // NUL and 0xFF among them
    struct Case {
        size_t size;
        std::vector<size_t> writes;
    } cases[] = {
        {1024, {1024}},  // the empty read after it ends the copy, nothing is written
        {2500, {1024, 1024, 452}},
        {1, {1}},
        {0, {}},
    };
    for (const Case& c : cases) {
        spooler_ = FakeSpooler{};
        std::string data = binary.substr(0, c.size);
        job("cf000001.nfs", "job.prn", data);
        EXPECT_EQ(run(), DespoolResult::done);
        EXPECT_EQ(spooler_.writes, c.writes) << c.size;
        EXPECT_EQ(spooler_.raw, data) << c.size;
        EXPECT_EQ(spooler_.calls.back(), "close");
        EXPECT_EQ(spooler_.calls[spooler_.calls.size() - 2], "end_doc");
    }
}

TEST_F(Despool, PrintingFailuresAreShownAndTheJobIsDeletedAllTheSame) {
    const std::string doc = std::string("start_doc ") + kSpool + "\\job.prn RAW";
    const std::vector<std::string> banner = {"canvas PS|LaserQ|LPT1:", "canvas.start_doc ", "canvas.start_page",
                                             "canvas.end_page", "canvas.end_doc", "canvas.delete"};
    auto after_banner = [&](std::vector<std::string> rest) {
        std::vector<std::string> calls = banner;
        calls.insert(calls.end(), rest.begin(), rest.end());
        return calls;
    };
    struct Case {
        const char* what;
        std::string fail;
        std::string printer;
        bool spool_file;
        std::vector<std::string> boxes;
        std::vector<std::string> calls;
        std::string raw;
    } cases[] = {
        {"printer not exported", "", "nosuch", true, {}, {}, ""},
        {"no device context: printer unknown to the spooler", "", "ghost", true, {}, {"canvas PS|NoSuchQ|LPT1:"}, ""},
        {"no device context", "canvas", "laser", true, {}, {"canvas PS|LaserQ|LPT1:"}, ""},
        {"graphics document not started",
         "canvas.start_doc",
         "laser",
         true,
         {"[Can not start the job  for printing] Can not start the job  for printing"},
         {"canvas PS|LaserQ|LPT1:", "canvas.start_doc ", "canvas.delete"},
         ""},
        {"printer not opened", "open", "laser", true, {"[lpd Printer Error] Can not open Printer"},
         after_banner({"open LaserQ"}), ""},
        {"raw document not started: the writes then fail",
         "start_doc",
         "laser",
         true,
         {"[lpd Printer Error] The error code for StartDocPrinter is 1234",
          "[lpd Printer Error] The error code for PASSTHROUGH is 3004"},
         after_banner({"open LaserQ", doc, "abort", "close"}),
         ""},
        {"spool file missing",
         "",
         "laser",
         false,
         {std::string("[Can not open the file ") + kSpool + "\\job.prn for printing] Can not open the file " + kSpool +
          "\\job.prn for printing"},
         after_banner({"open LaserQ", doc, "abort", "close"}),
         ""},
        {"second write fails",
         "write",
         "laser",
         true,
         {"[lpd Printer Error] The error code for PASSTHROUGH is 1234"},
         after_banner({"open LaserQ", doc, "abort", "close"}),
         std::string(1024, 'd')},
    };
    for (const Case& c : cases) {
        spooler_ = FakeSpooler{};
        if (!c.fail.empty())
            spooler_.fail.insert(c.fail);
        spooler_.failing_write = 2;
        put(spool_, "cf000001.nfs", "job.prn\r\npc17\r\nalice\r\n" + c.printer + "\r\n\r\n1\r\n");
        if (c.spool_file)
            put(spool_, "job.prn", std::string(1500, 'd'));
        // A print file that is missing when the job is deleted holds up
        // nothing: the job is gone with its control file.
        EXPECT_EQ(run(), DespoolResult::done) << c.what;
        EXPECT_EQ(boxes_, c.boxes) << c.what;
        EXPECT_EQ(spooler_.calls, c.calls) << c.what;
        EXPECT_EQ(spooler_.raw, c.raw) << c.what;
        EXPECT_EQ(spool_files(), std::vector<std::string>{}) << c.what;
    }
}

// A job whose control file cannot be deleted (a client once made one
// read-only, with an old time) is set aside once: the queue behind it moves
// on, and the next run does not meet it again.
TEST_F(Despool, AJobThatCannotBeDeletedIsSetAsideOnce) {
    job("cf000000.nfs", "stuck.prn", "S", 5000);
    fs::permissions(spool_ / "cf000000.nfs", fs::perms::owner_read);
    job("cf000001.nfs", "next.prn", "N", 10);

    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(spooler_.raw, "SN");
    EXPECT_EQ(spool_files(), std::vector<std::string>{"cf000000.nfs.held"});
    EXPECT_EQ(boxes_, std::vector<std::string>{});

    job("cf000002.nfs", "later.prn", "L", 10);
    spooler_ = FakeSpooler{};
    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(spooler_.raw, "L");
    EXPECT_EQ(spool_files(), std::vector<std::string>{"cf000000.nfs.held"});
}

// PR_START writes six short lines: anything much longer is no job. It is
// neither read whole nor printed, and does not hold up the jobs after it.
TEST_F(Despool, AnOversizedControlFileIsNoJob) {
    put(spool_, "victim.prn", "keep");
    put(spool_, "cf000000.nfs", "victim.prn\r\npc\r\nu\r\nlaser\r\n\r\n1\r\n" + std::string(8192, 'x'));
    fs::last_write_time(spool_ / "cf000000.nfs", fs::file_time_type::clock::now() - std::chrono::seconds(500));
    put(spool_, "cf000001.nfs", std::string(4097, 'y'));  // no line end at all
    fs::last_write_time(spool_ / "cf000001.nfs", fs::file_time_type::clock::now() - std::chrono::seconds(400));
    job("cf000002.nfs", "next.prn", "N", 10);

    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(spooler_.raw, "N");
    EXPECT_EQ(boxes_, std::vector<std::string>{});
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"cf000000.nfs.held", "cf000001.nfs.held", "victim.prn"}));
}

TEST_F(Despool, ManyWaitingJobsPrintOldestFirst) {
    constexpr int kJobs = 300;
    std::string expected;
    for (int i = 0; i < kJobs; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cf%06d.nfs", (i * 7919) % 1000000);
        std::string data = std::to_string(i) + ";";
        job(name, "j" + std::to_string(i) + ".prn", data, 10 * (kJobs - i));
        expected += data;
    }
    EXPECT_EQ(run(), DespoolResult::done);
    EXPECT_EQ(spooler_.raw, expected);
    EXPECT_EQ(spool_files(), std::vector<std::string>{});
}

// Boxes that a run raises go out without waiting for the operator: the
// services behind the run are not held up by them.
TEST_F(Despool, BoxesOfARunDoNotWait) {
    std::vector<plat::MessageBoxCall> calls;
    plat::set_message_box_hook([&](const plat::MessageBoxCall& call) {
        calls.push_back(call);
        return plat::mb_ok;
    });
    spooler_.fail.insert("open");
    job("cf000001.nfs", "job.prn", "d");
    despool();
    plat::set_message_box_hook(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Can not open Printer");
    EXPECT_TRUE(calls[0].modeless);
    EXPECT_FALSE(plat::serving());
}

}  // namespace
