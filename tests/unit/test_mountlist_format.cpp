// mountd.list: its lines as the service writes them and as they are read
// back, and the changes MNT, UMNT and UMNTALL make.

#include "mountlist/mount_list.h"
#include "platform_env.h"

#include <sys/stat.h>

namespace {

using mountlist::Mount;

const Mount kAlpha{"10.0.0.7", "client.example", "2026-12-15 16:20:01", "c:/export/path"};
const Mount kBeta{"192.168.100.200", "a-rather-long-host-name.example.org", "2027-01-02 03:04:05", "d:/"};

TEST(MountListFormat, LinesAreColumnsEndedByCrLf) {
    EXPECT_EQ(mountlist::format({kAlpha, kBeta}),
              "10.0.0.7        client.example          2026-12-15 16:20:01  c:/export/path\r\n"
              "192.168.100.200 a-rather-long-host-name.example.org 2027-01-02 03:04:05  d:/\r\n");
    EXPECT_EQ(mountlist::format({}), "");
}

TEST(MountListFormat, WhatIsWrittenReadsBackTheSame) {
    const Mount spaced{"127.0.0.1", "127.0.0.1", "2026-01-01 00:00:00", "c:/My Documents/ two  blanks"};
    std::vector<Mount> mounts{kAlpha, spaced, kBeta};
    EXPECT_EQ(mountlist::parse(mountlist::format(mounts)), mounts);
}

TEST(MountListFormat, LinesOfAnotherFormAreNoMounts) {
    // Each row: a line, and whether it is read as a mount.
    const struct {
        const char* line;
        bool mount;
    } kCases[] = {
        {"10.0.0.7 host 2026-12-15 16:20:01 c:/x", true},
        {"10.0.0.7\thost\t2026-12-15\t16:20:01\tc:/x  ", true},
        {"", false},
        {"   ", false},
        {"alpha.example.com  c:\\data", false},          // a list of some other writer
        {"10.0.0.7 host 2026-12-15 16:20:01", false},     // no directory
        {"10.0.0.256 host 2026-12-15 16:20:01 c:/x", false},
        {"10.0.0 host 2026-12-15 16:20:01 c:/x", false},
        {"10.0.0.7.1 host 2026-12-15 16:20:01 c:/x", false},
        {"10.0.0.7 host 2026-12-15 16:20 c:/x", false},
        {"10.0.0.7 host 15.12.2026 16:20:01 c:/x", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(mountlist::parse(c.line).size(), c.mount ? 1u : 0u) << '"' << c.line << '"';
    // Lines around one that is not a mount still count, whatever their ends.
    std::vector<Mount> read = mountlist::parse(mountlist::format({kAlpha}) + "junk\n" + mountlist::format({kBeta}));
    EXPECT_EQ(read, (std::vector<Mount>{kAlpha, kBeta}));
}

TEST(MountListFormat, HostNamesHoldNoBlanksOrLineEnds) {
    EXPECT_EQ(mountlist::host_name("client.example-1_a"), "client.example-1_a");
    EXPECT_EQ(mountlist::host_name("evil host\r\n10.0.0.1"), "evil_host__10.0.0.1");
    EXPECT_EQ(mountlist::host_name(std::string(300, 'h')).size(), 255u);
    EXPECT_EQ(mountlist::host_name(""), "");
}

TEST(MountListChanges, OneLinePerClientAndDirectory) {
    std::vector<Mount> mounts;
    EXPECT_TRUE(mountlist::add(mounts, kAlpha));
    Mount again = kAlpha;
    again.since = "2030-01-01 00:00:00";
    EXPECT_FALSE(mountlist::add(mounts, again)) << "a mount again keeps the first line";
    Mount other_dir = kAlpha;
    other_dir.directory = "c:/other";
    Mount other_client = kAlpha;
    other_client.address = "10.0.0.8";
    EXPECT_TRUE(mountlist::add(mounts, other_dir));
    EXPECT_TRUE(mountlist::add(mounts, other_client));
    EXPECT_TRUE(mountlist::add(mounts, kBeta));
    EXPECT_EQ(mounts.front().since, kAlpha.since);

    EXPECT_FALSE(mountlist::remove(mounts, "10.0.0.7", "c:/nothing"));
    EXPECT_TRUE(mountlist::remove(mounts, "10.0.0.7", "c:/export/path"));
    EXPECT_EQ(mounts, (std::vector<Mount>{other_dir, other_client, kBeta}));

    EXPECT_TRUE(mountlist::remove_client(mounts, "10.0.0.7"));
    EXPECT_FALSE(mountlist::remove_client(mounts, "10.0.0.7"));
    EXPECT_EQ(mounts, (std::vector<Mount>{other_client, kBeta}));
}

class MountListFile : public PlatformEnv {};

TEST_F(MountListFile, MissingReadsEmptyAndWritesReplaceTheFile) {
    std::vector<Mount> mounts{kAlpha};
    ASSERT_TRUE(mountlist::read("c:\\mountd.list", mounts));
    EXPECT_TRUE(mounts.empty());

    ASSERT_TRUE(mountlist::write("c:\\mountd.list", {kAlpha, kBeta}));
    EXPECT_EQ(slurp(cdrive_ / "mountd.list"), mountlist::format({kAlpha, kBeta}));
    // A reader that opened the old file keeps reading what it held: the new
    // text comes in a new file.
    struct stat before {};
    ASSERT_EQ(::stat((cdrive_ / "mountd.list").c_str(), &before), 0);
    ASSERT_TRUE(mountlist::write("c:\\mountd.list", {kBeta}));
    struct stat after {};
    ASSERT_EQ(::stat((cdrive_ / "mountd.list").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);

    ASSERT_TRUE(mountlist::read("c:\\mountd.list", mounts));
    EXPECT_EQ(mounts, (std::vector<Mount>{kBeta}));

    // Emptied in place, as the console's Clear All does: no mounts.
    put(cdrive_, "mountd.list", "");
    ASSERT_TRUE(mountlist::read("c:\\mountd.list", mounts));
    EXPECT_TRUE(mounts.empty());
}

TEST_F(MountListFile, UnreadableIsAFailure) {
    fs::create_directories(cdrive_ / "mountd.list");
    std::vector<Mount> mounts;
    EXPECT_FALSE(mountlist::read("c:\\mountd.list", mounts));
    EXPECT_FALSE(mountlist::write("c:\\mountd.list", {kAlpha}));
}

}  // namespace
