// The NFS file layer: attributes, entry counts, free space, the hour
// adjustment, the read cache and the write cache.

#include "core/config.h"
#include "nfs/fileio.h"
#include "inode/inode.h"
#include "platform/files.h"

#include "install_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t GiB = 1ull << 30;

// An installation with an empty inode table.
class FileLayer : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        cdrive = cdrive_;
        ASSERT_TRUE(inode_init({}));
        sync_init();
    }

    void TearDown() override {
        plat::set_flush_hook(nullptr);
        write_close();
        readcache_clear();
        inode_free();
        InstallEnv::TearDown();
    }

    void profile(const std::string& extra) { write_ini(extra); }

    // A file below drive c; `rel` uses "/".
    fs::path put(const std::string& rel, const std::string& content = "") {
        fs::path p = cdrive / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    std::string contents(const std::string& rel) const {
        std::ifstream in(cdrive / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static int64_t lookup(std::string path) { return inode_lookup(path); }

    // How many descriptors of this process are open on each file of the drive.
    std::map<std::string, int> open_files() const {
        std::map<std::string, int> out;
        std::string prefix = fs::canonical(cdrive).string() + "/";
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind(prefix, 0) == 0) ++out[target.substr(prefix.size())];
        }
        return out;
    }

    static std::string read(const std::string& path, uint32_t offset, uint32_t count) {
        std::vector<unsigned char> buf(count + 1);
        int64_t n = file_read(path, offset, count, buf.data());
        if (n < 0) return "<error>";
        return std::string(buf.begin(), buf.begin() + n);
    }

    static void set_times(const fs::path& p, time_t atime, time_t mtime) {
        struct timespec t[2] = {{atime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    }

    fs::path cdrive;
};

// ---- attributes ---------------------------------------------------------------

using Attributes = FileLayer;

TEST_F(Attributes, RegularFiles) {
    struct Case {
        std::string rel;   // created below c
        std::string path;  // as asked
        size_t size;
        bool read_only;
        uint32_t mode, blocks;
    };
    const Case cases[] = {
        {"empty.txt", "c:\\empty.txt", 0, false, 0100777, 0},
        {"d/k.txt", "c:\\d\\k.txt", 1024, false, 0100777, 1},
        {"d/k1.txt", "c:\\d\\k1.txt", 1025, true, 0100555, 2},
        // Another spelling is another inode entry, but the same drive.
        {"Mixed.TXT", "C:\\MIXED.txt", 3000, false, 0100777, 3},
    };
    int64_t when = 1000000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        put(c.rel, std::string(c.size, 'x'));
        ASSERT_TRUE(plat::set_write_time(c.path, ++when));
        if (c.read_only) {
            ASSERT_TRUE(plat::set_attributes(c.path, plat::attr_readonly));
        }

        NfsAttr a;
        a.nlink = 99;  // everything must be filled afresh
        ASSERT_EQ(file_getattr(c.path, a), 1);
        EXPECT_EQ(a.type, NFREG);
        EXPECT_EQ(a.mode, c.mode);
        EXPECT_EQ(a.nlink, 1u);
        EXPECT_EQ(a.uid, 0u);
        EXPECT_EQ(a.gid, 0u);
        EXPECT_EQ(a.size, c.size);
        EXPECT_EQ(a.blocksize, 8192u);
        EXPECT_EQ(a.blocks, c.blocks);
        EXPECT_EQ(a.rdev, 3u);
        EXPECT_EQ(a.fsid, 3u);
        EXPECT_EQ(a.fileid, lookup(c.path));
        for (uint32_t s : {a.atime_seconds, a.mtime_seconds, a.ctime_seconds}) EXPECT_EQ(s, when);
        for (uint32_t u : {a.atime_useconds, a.mtime_useconds, a.ctime_useconds}) EXPECT_EQ(u, 0u);
    }
    EXPECT_NE(lookup("C:\\MIXED.txt"), lookup("c:\\mixed.txt"));
}

TEST_F(Attributes, FileIdIsTheExistingInodeNumber) {
    put("d/a.txt");
    int64_t number = inode_enter("c:\\d\\a.txt");
    inode_enter("c:\\d\\later");  // numbers after it must not matter
    NfsAttr a;
    ASSERT_EQ(file_getattr("c:\\d\\a.txt", a), 1);
    EXPECT_EQ(a.fileid, number);
}

TEST_F(Attributes, DirectoryLinksCountItsEntries) {
    for (const char* f : {"dir/a", "dir/b", "dir/c.txt", "dir/sub1/deep1", "dir/sub1/deep2"}) put(f);
    fs::create_directories(cdrive / "dir/sub2");
    fs::create_directories(cdrive / "empty");
    ASSERT_TRUE(plat::set_write_time("c:\\dir", 1200000000));

    NfsAttr a;
    ASSERT_EQ(file_getattr("c:\\dir", a), 1);
    EXPECT_EQ(a.type, NFDIR);
    EXPECT_EQ(a.mode, 040777u);
    EXPECT_EQ(a.nlink, 7u);  // three files, two directories, "." and ".."
    EXPECT_EQ(a.size, 1024u);
    EXPECT_EQ(a.blocks, 1u);
    EXPECT_EQ(a.blocksize, 8192u);
    EXPECT_EQ(a.fsid, 3u);
    EXPECT_EQ(a.fileid, lookup("c:\\dir"));
    EXPECT_EQ(a.mtime_seconds, 1200000000u);
    EXPECT_EQ(dir_count("c:\\dir"), 5u);

    ASSERT_EQ(file_getattr("c:\\empty", a), 1);
    EXPECT_EQ(a.nlink, 2u);
}

TEST_F(Attributes, DriveRootNeedsNoSearch) {
    put("a.txt");
    put("b.txt");
    // The root is no entry of any directory: a search for it finds nothing.
    plat::FindData d;
    ASSERT_EQ(plat::find_first("c:", d), nullptr);

    NfsAttr a;
    ASSERT_EQ(file_getattr("c:", a), 1);
    EXPECT_EQ(a.type, NFDIR);
    EXPECT_EQ(a.mode, 040777u);
    EXPECT_EQ(a.nlink, 5u);  // velta, a.txt, b.txt; a root has no "." or ".." of its own
    EXPECT_EQ(a.size, 1024u);
    EXPECT_EQ(a.blocks, 1u);
    EXPECT_EQ(a.rdev, 3u);
    EXPECT_EQ(a.fileid, lookup("c:"));
}

TEST_F(Attributes, MissingPathsAnswerZeroAndEnterNothing) {
    put("d/file.txt");
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"c:\\nothing", 2},
        {"c:\\nodir\\x", 2},
        {"c:\\d\\file.txt\\below", 2},
        {"q:\\x", 2},  // no such drive
        {"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NfsAttr a;
        int error = -1;
        EXPECT_EQ(file_getattr(c.path, a, &error), 0);
        EXPECT_EQ(error, c.error);
        if (!c.path.empty()) {
            EXPECT_EQ(lookup(c.path), -1);
        }
    }
}

// ---- entry counts ---------------------------------------------------------------

using EntryCount = FileLayer;

// Changes follow each other faster than the directory's time can tell apart
// on a coarse clock; every count must still be right.
TEST_F(EntryCount, FollowsEveryAddAndRemove) {
    fs::create_directories(cdrive / "dir");
    NfsAttr a;
    for (int i = 1; i <= 12; ++i) {
        put("dir/f" + std::to_string(i));
        ASSERT_EQ(file_getattr("c:\\dir", a), 1);
        ASSERT_EQ(a.nlink, uint32_t(i + 2)) << "after adding f" << i;
    }
    fs::create_directory(cdrive / "dir/sub");
    EXPECT_EQ(dir_count("c:\\dir"), 13u);
    fs::rename(cdrive / "dir/f1", cdrive / "elsewhere");
    EXPECT_EQ(dir_count("c:\\dir"), 12u);
    for (int i = 2; i <= 12; ++i) {
        fs::remove(cdrive / ("dir/f" + std::to_string(i)));
        ASSERT_EQ(file_getattr("c:\\dir", a), 1);
        ASSERT_EQ(a.nlink, uint32_t(12 - i + 1 + 2)) << "after removing f" << i;
    }
}

// A directory whose identity and time have not changed is not read again:
// the count is answered from what was counted before.
TEST_F(EntryCount, UnchangedDirectoryIsNotCountedAgain) {
    for (const char* f : {"dir/a", "dir/b", "dir/c"}) put(f);
    const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(cdrive / "dir", settled);

    NfsAttr a;
    ASSERT_EQ(file_getattr("c:\\dir", a), 1);
    EXPECT_EQ(a.nlink, 5u);
    put("dir/d");
    fs::last_write_time(cdrive / "dir", settled);
    ASSERT_EQ(file_getattr("c:\\dir", a), 1);
    EXPECT_EQ(a.nlink, 5u);

    fs::last_write_time(cdrive / "dir", settled + std::chrono::nanoseconds(1));
    ASSERT_EQ(file_getattr("c:\\dir", a), 1);
    EXPECT_EQ(a.nlink, 6u);
}

// A change within the clock's last tick may leave the directory's time as it
// was; a count taken that recently is no proof that nothing changed.
TEST_F(EntryCount, RecentlyChangedDirectoryIsCountedAgain) {
    for (const char* f : {"dir/a", "dir/b", "dir/c"}) put(f);
    const auto recent = fs::file_time_type::clock::now();
    fs::last_write_time(cdrive / "dir", recent);

    NfsAttr a;
    ASSERT_EQ(file_getattr("c:\\dir", a), 1);
    EXPECT_EQ(a.nlink, 5u);
    put("dir/d");
    fs::last_write_time(cdrive / "dir", recent);
    ASSERT_EQ(file_getattr("c:\\dir", a), 1);
    EXPECT_EQ(a.nlink, 6u);
}

// ---- free space -----------------------------------------------------------------

using FreeSpace = FileLayer;

TEST_F(FreeSpace, KilobytesFromHalfTheSectorCount) {
    fs::space_info s = fs::space(cdrive);
    auto kilobytes = [](uintmax_t bytes) { return std::min<uintmax_t>(bytes / 512, UINT32_MAX) / 2; };

    uint32_t free_blocks = 0, total_blocks = 0;
    uint32_t answer = freeblocks(3, free_blocks, total_blocks);
    EXPECT_EQ(answer, free_blocks);
    EXPECT_EQ(total_blocks, kilobytes(s.capacity));
    // Other programs write to the same file system meanwhile.
    EXPECT_NEAR(double(free_blocks), double(kilobytes(s.available)), 64.0 * 1024);
    EXPECT_GE(total_blocks, free_blocks);
    EXPECT_GT(free_blocks, 0u);

    // The handle's drive code of an upper-case path names the same drive.
    uint32_t upper_free = 0, upper_total = 0;
    freeblocks(drive_code("C:\\x"), upper_free, upper_total);
    EXPECT_EQ(upper_total, total_blocks);
}

TEST_F(FreeSpace, UnknownDrivesLeaveTheOutputs) {
    // 259 + 0x60 wraps around to the code of c in a byte.
    for (int drive : {drive_code("q:"), 259, -200, 0}) {
        SCOPED_TRACE(drive);
        uint32_t free_blocks = 777, total_blocks = 888;
        EXPECT_EQ(freeblocks(drive, free_blocks, total_blocks), 0u);
        EXPECT_EQ(free_blocks, 777u);
        EXPECT_EQ(total_blocks, 888u);
    }
}

// ---- hour adjustment ------------------------------------------------------------

using HourAdjust = FileLayer;

TEST_F(HourAdjust, ReadFromTheWindowsDirectoryProfile) {
    struct Case {
        std::string nfs_section;
        int hours;
    };
    const Case cases[] = {
        {"", 17},
        {"[nfs]\r\nother=1\r\n", 17},
        {"[nfs]\r\nhourAdj=5\r\n", 5},
        {"[NFS]\r\nHOURADJ=-3\r\n", -3},
        {"[nfs]\r\nhourAdj=12abc\r\n", 12},
        {"[nfs]\r\nhourAdj=abc\r\n", 0},
        {"[nfs]\r\nhourAdj=\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nfs_section);
        profile(c.nfs_section);
        time_init();
        EXPECT_EQ(hour_adjust(), c.hours);
    }
}

TEST_F(HourAdjust, NotFromAnotherConfigurationFile) {
    std::ofstream(cdrive / "velta/other.ini", std::ios::binary) << "[nfs]\r\nhourAdj=9\r\n";
    profile("[nfs]\r\nhourAdj=4\r\n");
    set_config_file("c:\\velta\\other.ini");
    time_init();
    EXPECT_EQ(hour_adjust(), 4);
}

// ---- read cache -----------------------------------------------------------------

using ReadCache = FileLayer;

TEST_F(ReadCache, KeepsFiveStreamsAndReusesSlotsInTurn) {
    auto path = [](int i) { return "c:\\f" + std::to_string(i); };
    for (int i = 0; i < 6; ++i) put("f" + std::to_string(i), "file " + std::to_string(i));
    for (int i = 0; i < 6; ++i) ASSERT_EQ(read(path(i), 0, 100), "file " + std::to_string(i));

    std::map<std::string, int> expected{{"f1", 1}, {"f2", 1}, {"f3", 1}, {"f4", 1}, {"f5", 1}};
    EXPECT_EQ(open_files(), expected);
    EXPECT_EQ(readcache_find(path(0)), nullptr);
    EXPECT_NE(readcache_find(path(5)), nullptr);

    // A read through a cached stream opens nothing and sees the file as it is
    // now, not what an earlier read happened to bring in with it.
    put("f5", std::string(100, 'o'));
    EXPECT_EQ(read(path(5), 0, 10), std::string(10, 'o'));
    put("f5", std::string(100, 'n'));
    EXPECT_EQ(read(path(5), 20, 10), std::string(10, 'n'));
    EXPECT_EQ(open_files(), expected);

    // The slot after the last one used goes next: f0 takes f1's.
    EXPECT_EQ(read(path(0), 0, 4), "file");
    expected.erase("f1");
    expected["f0"] = 1;
    EXPECT_EQ(open_files(), expected);

    // Reading attributes keeps the stream while the path names the same file,
    // and closes it once another file stands there: the next READ opens that.
    NfsAttr a;
    ASSERT_EQ(file_getattr(path(3), a), 1);
    EXPECT_EQ(open_files(), expected);
    EXPECT_NE(readcache_find(path(3)), nullptr);
    put("f3.new", "another file 3");
    ASSERT_TRUE(plat::remove("c:\\f3"));
    ASSERT_TRUE(plat::rename("c:\\f3.new", "c:\\f3"));
    ASSERT_EQ(file_getattr(path(3), a), 1);
    expected.erase("f3");
    EXPECT_EQ(open_files(), expected);
    EXPECT_EQ(readcache_find(path(3)), nullptr);
}

TEST_F(ReadCache, PathsLongerThanASlotAreReadUncached) {
    std::string rel = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(60, 'c');
    put(rel, "deep");
    std::string path = "c:\\" + std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(60, 'c');
    ASSERT_GT(path.size(), 259u);
    // Its first 259 characters name another file, which must stay apart.
    std::string cut = path.substr(0, 259);
    put(rel.substr(0, 256), "cut");

    EXPECT_EQ(read(path, 0, 10), "deep");
    EXPECT_EQ(readcache_find(path), nullptr);
    EXPECT_TRUE(open_files().empty());
    EXPECT_EQ(read(cut, 0, 10), "cut");
    EXPECT_EQ(read(path, 0, 10), "deep");
}

// ---- file_read ------------------------------------------------------------------

using FileRead = FileLayer;

TEST_F(FileRead, OffsetsAndEnds) {
    put("six", "abcdef");
    fs::create_directories(cdrive / "dir");
    struct Case {
        std::string path;
        uint32_t offset, count;
        std::string expected;
    };
    const Case cases[] = {
        {"c:\\six", 0, 3, "abc"},
        {"c:\\six", 4, 100, "ef"},
        {"c:\\six", 6, 10, ""},
        {"c:\\six", 1000, 10, ""},
        {"c:\\six", 2, 0, ""},
        {"c:\\missing", 0, 10, "<error>"},
        {"c:\\dir", 0, 10, "<error>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " @" + std::to_string(c.offset));
        EXPECT_EQ(read(c.path, c.offset, c.count), c.expected);
    }
}

// Positions are unsigned 32-bit: everything up to 4 GiB reads and writes.
TEST_F(FileRead, BeyondTwoGibibytes) {
    int fd = plat::open("c:\\sparse", plat::open_readwrite | plat::open_create);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat::seek(fd, 3 * GiB), int64_t(3 * GiB));
    ASSERT_EQ(plat::write(fd, "X", 1), 1);
    ASSERT_TRUE(plat::close(fd));

    EXPECT_EQ(read("c:\\sparse", uint32_t(3 * GiB - 1), 10), std::string("\0X", 2));
    EXPECT_EQ(read("c:\\sparse", uint32_t(3 * GiB + 1), 10), "");
    EXPECT_EQ(read("c:\\sparse", UINT32_MAX, 10), "");

    NfsAttr a;
    int64_t number = inode_enter("c:\\sparse");
    ASSERT_EQ(file_write(uint32_t(number), uint32_t(3 * GiB + 1), 2,
                         reinterpret_cast<const unsigned char*>("YZ"), a), 0);
    EXPECT_EQ(a.size, 3 * GiB + 3);
    EXPECT_EQ(a.blocks, 3 * GiB / 1024 + 1);
    write_close();
    EXPECT_EQ(read("c:\\sparse", uint32_t(3 * GiB), 10), "XYZ");

    // A write at the last positions makes the file 4 GiB or more: its size
    // is reported as the largest there is, by WRITE as by the attribute read.
    ASSERT_EQ(file_write(uint32_t(number), UINT32_MAX - 1, 3, reinterpret_cast<const unsigned char*>("end"), a), 0);
    EXPECT_EQ(a.size, UINT32_MAX);
    EXPECT_EQ(a.blocks, 4194304u);
    write_close();
    ASSERT_EQ(file_getattr("c:\\sparse", a), 1);
    EXPECT_EQ(a.size, UINT32_MAX);
}

// ---- write cache ----------------------------------------------------------------

using WriteCache = FileLayer;

int write_text(int64_t number, uint32_t offset, const std::string& text, NfsAttr& a) {
    return file_write(uint32_t(number), offset, uint32_t(text.size()),
                      reinterpret_cast<const unsigned char*>(text.data()), a);
}

TEST_F(WriteCache, ConsecutiveWritesShareOneOpen) {
    put("w.txt", "old text");
    int64_t w = inode_enter("c:\\w.txt");
    ASSERT_EQ(read("c:\\w.txt", 0, 3), "old");  // leaves a read stream in the cache

    NfsAttr a;
    ASSERT_EQ(write_text(w, 0, "abc", a), 0);
    EXPECT_EQ(readcache_find("c:\\w.txt"), nullptr);
    EXPECT_EQ(open_files(), (std::map<std::string, int>{{"w.txt", 1}}));
    EXPECT_EQ(a.type, NFREG);
    EXPECT_EQ(a.mode, 0100777u);
    EXPECT_EQ(a.nlink, 1u);
    EXPECT_EQ(a.size, 8u);
    EXPECT_EQ(a.blocks, 1u);
    EXPECT_EQ(a.blocksize, 8192u);
    EXPECT_EQ(a.rdev, 3u);
    EXPECT_EQ(a.fsid, 3u);
    EXPECT_EQ(a.fileid, w);

    // The second write goes through the descriptor already open: with the
    // name gone, opening it again would fail.
    fs::rename(cdrive / "w.txt", cdrive / "moved.txt");
    ASSERT_EQ(write_text(w, 8, "def", a), 0);
    EXPECT_EQ(a.size, 11u);
    write_close();
    EXPECT_TRUE(open_files().empty());
    EXPECT_EQ(contents("moved.txt"), "abc textdef");

    // After the close the next write opens the file again.
    EXPECT_EQ(write_text(w, 0, "x", a), 2);
    EXPECT_TRUE(open_files().empty());
}

TEST_F(WriteCache, AnotherFileTakesTheSlot) {
    put("u.txt");
    put("v.txt");
    int64_t u = inode_enter("c:\\u.txt"), v = inode_enter("c:\\v.txt");
    NfsAttr a;
    ASSERT_EQ(write_text(u, 0, "1", a), 0);
    ASSERT_EQ(write_text(v, 0, "2", a), 0);
    EXPECT_EQ(open_files(), (std::map<std::string, int>{{"v.txt", 1}}));
    ASSERT_EQ(write_text(u, 1, "3", a), 0);
    EXPECT_EQ(open_files(), (std::map<std::string, int>{{"u.txt", 1}}));
    EXPECT_EQ(a.size, 2u);
}

TEST_F(WriteCache, FailuresAnswerTheRuntimeNumber) {
    put("ro.txt", "keep");
    ASSERT_TRUE(plat::set_attributes("c:\\ro.txt", plat::attr_readonly));
    fs::create_directories(cdrive / "dir");
    struct Case {
        const char* what;
        int64_t number;
        int status;
    };
    const Case cases[] = {
        {"read-only file", inode_enter("c:\\ro.txt"), 13},
        {"directory", inode_enter("c:\\dir"), 13},
        {"entry whose file is gone", inode_enter("c:\\gone.txt"), 2},
        {"number without an entry", 39999, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NfsAttr a;
        EXPECT_EQ(write_text(c.number, 0, "new", a), c.status);
        EXPECT_TRUE(open_files().empty());
    }
    EXPECT_EQ(contents("ro.txt"), "keep");
}

// A WRITE is answered only once its data is on the disk, unless the
// operator chose speed; a disk that fails the flush fails the WRITE.
TEST_F(WriteCache, EachWriteIsFlushedBeforeItIsAnsweredUnlessTheProfileSaysNot) {
    struct Case {
        std::string nfs_section;
        bool flushes;
    };
    const Case cases[] = {
        {"", true},
        {"[nfs]\r\nhourAdj=0\r\n", true},
        {"[nfs]\r\nsyncWrites=1\r\n", true},
        {"[NFS]\r\nSYNCWRITES=0\r\n", false},
    };
    int64_t number = inode_enter("c:\\s.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nfs_section);
        put("s.txt");
        profile(c.nfs_section);
        sync_init();
        EXPECT_EQ(sync_writes(), c.flushes);

        // What each flush found in the file, read through its descriptor.
        std::vector<std::string> flushed;
        bool disk_fails = false;
        plat::set_flush_hook([&](int fd) {
            char data[16] = {};
            ssize_t n = pread(fd, data, sizeof data, 0);
            flushed.emplace_back(data, n > 0 ? size_t(n) : 0);
            return !disk_fails;
        });
        NfsAttr a;
        ASSERT_EQ(write_text(number, 0, "one", a), 0);
        // The second WRITE goes through the descriptor kept open: flushed all the same.
        ASSERT_EQ(write_text(number, 3, "two", a), 0);
        disk_fails = true;
        EXPECT_EQ(write_text(number, 6, "six", a), c.flushes ? 5 : 0);
        write_close();
        plat::set_flush_hook(nullptr);
        if (c.flushes)
            EXPECT_EQ(flushed, (std::vector<std::string>{"one", "onetwo", "onetwosix"}));
        else
            EXPECT_TRUE(flushed.empty());
    }
}

// Unlike hourAdj, the key is the chosen configuration file's.
TEST_F(WriteCache, FlushingIsSetInTheConfigurationFileInUse) {
    std::ofstream(cdrive / "velta/other.ini", std::ios::binary) << "[nfs]\r\nsyncWrites=0\r\n";
    set_config_file("c:\\velta\\other.ini");
    sync_init();
    EXPECT_FALSE(sync_writes());
}

// Reply times are the last-access time moved back by the hour adjustment;
// attribute reads report the last-write time as it is.
TEST_F(WriteCache, ReplyTimesTakeTheHourAdjustment) {
    struct Case {
        std::string nfs_section;
        int hours;
    };
    const Case cases[] = {{"", 17}, {"[nfs]\r\nhourAdj=-2\r\n", -2}, {"[nfs]\r\nhourAdj=\r\n", 0}};
    fs::path file = put("t.txt", "abc");
    int64_t number = inode_enter("c:\\t.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        profile(c.nfs_section);
        time_init();
        set_times(file, 1500000000, 1400000000);

        NfsAttr a;
        ASSERT_EQ(write_text(number, 0, "x", a), 0);
        write_close();
        const uint32_t expected = uint32_t(1500000000 - int64_t(c.hours) * 3600);
        EXPECT_EQ(a.atime_seconds, expected);
        EXPECT_EQ(a.mtime_seconds, expected);
        EXPECT_EQ(a.ctime_seconds, expected);
        EXPECT_EQ(a.mtime_useconds, 0u);

        plat::FileStatus st;
        ASSERT_TRUE(plat::stat("c:\\t.txt", st));
        ASSERT_EQ(file_getattr("c:\\t.txt", a), 1);
        EXPECT_EQ(a.mtime_seconds, uint32_t(st.write_time));
    }
}

}  // namespace
