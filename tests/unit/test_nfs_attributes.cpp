// The version 2 form of the file layer's attributes.

#include "nfs/nfs_proc.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint64_t GiB = 1ull << 30;

// Sizes travel in 32 bits: a file of 4 GiB or more reports the largest size
// there is rather than its size modulo 2^32, which would make it look small;
// its blocks are those of that size.
TEST(NfsAttributes, SizesOfFourGibibytesAndMoreStopAtTheLargest) {
    struct Case {
        uint64_t size;
        uint32_t reported, blocks;
    } cases[] = {
        {0, 0, 0},
        {1024, 1024, 1},
        {1025, 1025, 2},
        {3 * GiB + 3, uint32_t(3 * GiB + 3), uint32_t(3 * GiB / 1024 + 1)},
        {UINT32_MAX, UINT32_MAX, 4194304},
        {4 * GiB + 2, UINT32_MAX, 4194304},
        {5 * GiB, UINT32_MAX, 4194304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        files::Attributes a;
        a.size = c.size;
        a.used = c.size;
        NfsAttr v2 = nfs_attr(a);
        EXPECT_EQ(v2.size, c.reported);
        EXPECT_EQ(v2.blocks, c.blocks);
    }
}

TEST(NfsAttributes, EveryFieldInItsPlace) {
    files::Attributes a;
    a.type = files::Attributes::Type::directory;
    a.mode = 040777;
    a.nlink = 7;
    a.uid = 1;
    a.gid = 2;
    a.size = 1024;
    a.used = 1024;
    a.blocksize = 8192;
    a.rdev = 3;
    a.fsid = 3;
    a.fileid = 42;
    a.atime = {1500000000, 7000};
    a.mtime = {1400000000, 0};
    a.ctime = {1300000000, 999999999};
    NfsAttr v2 = nfs_attr(a);
    EXPECT_EQ(v2.type, NFDIR);
    EXPECT_EQ(v2.mode, 040777u);
    EXPECT_EQ(v2.nlink, 7u);
    EXPECT_EQ(v2.uid, 1u);
    EXPECT_EQ(v2.gid, 2u);
    EXPECT_EQ(v2.size, 1024u);
    EXPECT_EQ(v2.blocks, 1u);
    EXPECT_EQ(v2.blocksize, 8192u);
    EXPECT_EQ(v2.rdev, 3u);
    EXPECT_EQ(v2.fsid, 3u);
    EXPECT_EQ(v2.fileid, 42u);
    EXPECT_EQ(v2.atime_seconds, 1500000000u);
    EXPECT_EQ(v2.atime_useconds, 7u);
    EXPECT_EQ(v2.mtime_seconds, 1400000000u);
    EXPECT_EQ(v2.mtime_useconds, 0u);
    EXPECT_EQ(v2.ctime_useconds, 999999u);
    a.type = files::Attributes::Type::regular;
    EXPECT_EQ(nfs_attr(a).type, NFREG);
}

}  // namespace
