// The spool control file: its name, its six lines, and how they read back.

#include "controlfile/control_file.h"
#include "platform_env.h"

#include <climits>

namespace {

class ControlFile : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        spool_ = cdrive_ / "spool";
        fs::create_directories(spool_);
    }

    static SpoolJob job(const std::string& file) {
        return SpoolJob{.spool_file = file, .client = "pc", .user = "alice", .printer = "lp", .options = "", .copies = 1};
    }

    // Reads `text` as the control file cf000001.nfs.
    ControlRead read(const std::string& text, SpoolJob& read_job) {
        put(spool_, "cf000001.nfs", text);
        return read_control_file(kDir + std::string("\\cf000001.nfs"), read_job);
    }

    static constexpr const char* kDir = "c:\\spool";
    fs::path spool_;
};

TEST_F(ControlFile, TakesTheNextFreeNameAndWrapsAfter999999) {
    struct Case {
        const char* what;
        int64_t seconds;
        std::vector<std::string> taken;
        std::string written;
    } cases[] = {
        {"last six digits of the time", 1700123456, {}, "cf123456.nfs"},
        {"a taken name moves on", 1700123456, {"cf123456.nfs", "cf123457.nfs"}, "cf123458.nfs"},
        {"taken in another case", 1700123456, {"CF123456.NFS"}, "cf123457.nfs"},
        {"after 999999 comes 000000", 1700999999, {"cf999999.nfs"}, "cf000000.nfs"},
        {"leading zeroes are kept", 1700000042, {}, "cf000042.nfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(spool_);
        fs::create_directories(spool_);
        for (const std::string& name : c.taken)
            put(spool_, name, "waiting job\r\n");
        std::string path = write_control_file(kDir, job("a.prn"), c.seconds);
        EXPECT_EQ(path, std::string(kDir) + "\\" + c.written);
        EXPECT_EQ(slurp(spool_ / c.written), "a.prn\r\npc\r\nalice\r\nlp\r\n\r\n1\r\n");
        for (const std::string& name : c.taken)
            EXPECT_EQ(slurp(spool_ / name), "waiting job\r\n") << name;
    }
}

TEST_F(ControlFile, NoFileWithoutTheDirectoryOrWithALineEndInAValue) {
    EXPECT_EQ(write_control_file("c:\\missing", job("a.prn"), 1700123456), "");

    for (std::string SpoolJob::*value :
         {&SpoolJob::spool_file, &SpoolJob::client, &SpoolJob::user, &SpoolJob::printer, &SpoolJob::options}) {
        for (const char* end : {"\n", "\r", "\r\n"}) {
            SpoolJob refused = job("a.prn");
            refused.*value = "x" + std::string(end) + "other.prn";
            EXPECT_FALSE(control_job_writable(refused)) << refused.*value;
            EXPECT_EQ(write_control_file(kDir, refused, 1700123456), "");
        }
    }
    EXPECT_TRUE(fs::is_empty(spool_));
    EXPECT_TRUE(control_job_writable(job("a.prn")));
}

TEST_F(ControlFile, WhatIsWrittenReadsBackWhole) {
    SpoolJob written{.spool_file = "job.prn",
                     .client = "host-" + std::string(80, 'h'),
                     .user = "alice",
                     .printer = "laser",
                     .options = "duplex landscape",
                     .copies = -42};
    std::string path = write_control_file(kDir, written, 1700000001);
    ASSERT_EQ(path, "c:\\spool\\cf000001.nfs");
    SpoolJob read;
    ASSERT_EQ(read_control_file(path, read), ControlRead::ok);
    EXPECT_EQ(read.spool_file, written.spool_file);
    EXPECT_EQ(read.client, written.client);
    EXPECT_EQ(read.user, written.user);
    EXPECT_EQ(read.printer, written.printer);
    EXPECT_EQ(read.options, written.options);
    EXPECT_EQ(read.copies, -42);
}

TEST_F(ControlFile, LinesAsTheyRead) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> values;  // lines 1 to 5
        int32_t copies;
    } cases[] = {
        {"line feeds alone", "a.prn\npc\nu\nlp\no\n3\n", {"a.prn", "pc", "u", "lp", "o"}, 3},
        {"no line end at the end", "a.prn\r\npc\r\nu\r\nlp\r\no\r\n3", {"a.prn", "pc", "u", "lp", "o"}, 3},
        {"a carriage return without a line feed is kept", "a.prn\rx\r\npc\r", {"a.prn\rx", "pc\r", "", "", ""}, 0},
        {"missing lines are empty, copies 0", "a.prn\r\npc\r\n", {"a.prn", "pc", "", "", ""}, 0},
        {"empty file", "", {"", "", "", "", ""}, 0},
        {"lines after the sixth are not read", "a\r\nb\r\nc\r\nd\r\ne\r\n7\r\nf\r\n", {"a", "b", "c", "d", "e"}, 7},
        {"copies: leading blanks and a sign", "a\nb\nc\nd\ne\n  -12abc\n", {"a", "b", "c", "d", "e"}, -12},
        {"copies: no number", "a\nb\nc\nd\ne\nmany\n", {"a", "b", "c", "d", "e"}, 0},
        {"copies: held to 32 bits", "a\nb\nc\nd\ne\n99999999999\n", {"a", "b", "c", "d", "e"}, INT32_MAX},
        {"copies: from the first 79 characters", "a\nb\nc\nd\ne\n" + std::string(79, ' ') + "5\n",
         {"a", "b", "c", "d", "e"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpoolJob j;
        ASSERT_EQ(read(c.text, j), ControlRead::ok);
        EXPECT_EQ((std::vector<std::string>{j.spool_file, j.client, j.user, j.printer, j.options}), c.values);
        EXPECT_EQ(j.copies, c.copies);
    }
}

TEST_F(ControlFile, FilesThatAreNoJob) {
    SpoolJob j;
    EXPECT_EQ(read("job.prn\r\n" + std::string(CONTROL_FILE_MAX - 9, 'x'), j), ControlRead::ok);
    EXPECT_EQ(j.spool_file, "job.prn");
    EXPECT_EQ(read("job.prn\r\n" + std::string(CONTROL_FILE_MAX - 8, 'x'), j), ControlRead::oversized);
    EXPECT_EQ(j.spool_file, "");
    EXPECT_EQ(read_control_file("c:\\spool\\cf999999.nfs", j), ControlRead::unreadable);
}

TEST(ControlFileWidths, TheRecordKeepsTheStartOfEachValue) {
    SpoolJob whole{.spool_file = "abcdefgh.prnXYZ",
                   .client = std::string(70, 'c'),
                   .user = std::string(64, 'u'),
                   .printer = std::string(63, 'p'),
                   .options = "opt456789012345",
                   .copies = 9};
    SpoolJob cut = control_job_cut(whole);
    EXPECT_EQ(cut.spool_file, "abcdefgh.prn");
    EXPECT_EQ(cut.client, std::string(63, 'c'));
    EXPECT_EQ(cut.user, std::string(63, 'u'));
    EXPECT_EQ(cut.printer, std::string(63, 'p'));
    EXPECT_EQ(cut.options, "opt456789012");
    EXPECT_EQ(cut.copies, 9);
    SpoolJob small;
    small.spool_file = "a.prn";
    EXPECT_EQ(control_job_cut(small).spool_file, "a.prn");
}

}  // namespace
