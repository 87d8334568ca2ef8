// The file layer with Windows names: handles resolved into files,
// attributes, entry counts, free space, the hour adjustment, the files kept
// open for reading and for writing, and the export rules on what a walk
// reached.

#include "core/config.h"
#include "exports/exports.h"
#include "files/windows_files.h"
#include "inode/inode.h"
#include "platform/files.h"

#include "install_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using files::Status;

namespace {

constexpr uint64_t GiB = 1ull << 30;

// An installation whose whole drive c is exported read/write to every
// client, with an empty inode table.
class FileLayer : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        cdrive = cdrive_;
        exports("c:\\;1\r\n");
        ASSERT_TRUE(inode_init({}));
        layer.load_settings();
    }

    void TearDown() override {
        plat::set_flush_hook(nullptr);
        layer.close_all();
        exps_free();
        inode_free();
        InstallEnv::TearDown();
    }

    void profile(const std::string& extra) { write_ini(extra); }

    void exports(const std::string& text) {
        exps_free();
        PlatformEnv::put(cdrive_, "velta/exports", text);
        ASSERT_EQ(exps(), 1);
    }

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

    // The file of a handle, as a request resolves it; the number is entered
    // into the table first when it is a path.
    Status resolve(const FileHandle& handle, files::FileRef& file) {
        Request request;
        return layer.resolve(std::span<const unsigned char>(handle.bytes, FHSIZE_BYTES), request, file);
    }
    files::FileRef file(const std::string& path) {
        files::FileRef ref;
        EXPECT_EQ(resolve(inode_handle(static_cast<uint32_t>(inode_enter(path))), ref), Status::ok) << path;
        return ref;
    }

    Status attributes(const std::string& path, files::Attributes& a) { return layer.attributes(file(path), a); }

    // How many descriptors of this process are open on each file of the
    // drive (directories, which walks keep, aside).
    std::map<std::string, int> open_files() const {
        std::map<std::string, int> out;
        std::string prefix = fs::canonical(cdrive).string() + "/";
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::string target = fs::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind(prefix, 0) == 0 && !fs::is_directory(target, ec))
                ++out[target.substr(prefix.size())];
        }
        return out;
    }

    std::string read(const std::string& path, uint64_t offset, size_t count) {
        std::vector<unsigned char> buf(count + 1);
        size_t got = 0;
        if (layer.read(file(path), offset, count, buf.data(), got) != Status::ok) return "<error>";
        return std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got));
    }

    Status write(int64_t number, uint64_t offset, const std::string& text, files::Attributes& a) {
        files::FileRef ref;
        Status status = resolve(inode_handle(static_cast<uint32_t>(number)), ref);
        if (status != Status::ok) return status;
        Request request;
        return layer.write(ref, offset, reinterpret_cast<const unsigned char*>(text.data()), text.size(), request,
                           a);
    }

    static void set_times(const fs::path& p, time_t atime, time_t mtime) {
        struct timespec t[2] = {{atime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    }

    fs::path cdrive;
    files::WindowsFiles layer;
};

// ---- attributes ---------------------------------------------------------------

using Attributes = FileLayer;

TEST_F(Attributes, RegularFiles) {
    struct Case {
        std::string rel;   // created below c
        std::string path;  // as asked
        size_t size;
        bool read_only;
        uint32_t mode;
    };
    const Case cases[] = {
        {"empty.txt", "c:\\empty.txt", 0, false, 0100777},
        {"d/k.txt", "c:\\d\\k.txt", 1024, false, 0100777},
        {"d/k1.txt", "c:\\d\\k1.txt", 1025, true, 0100555},
        // Another spelling is another inode entry, but the same drive.
        {"Mixed.TXT", "C:\\MIXED.txt", 3000, false, 0100777},
    };
    int64_t when = 1000000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        put(c.rel, std::string(c.size, 'x'));
        ASSERT_TRUE(plat::set_write_time(c.path, ++when));
        if (c.read_only) {
            ASSERT_TRUE(plat::set_attributes(c.path, plat::attr_readonly));
        }

        files::Attributes a;
        a.nlink = 99;  // everything must be filled afresh
        ASSERT_EQ(attributes(c.path, a), Status::ok);
        EXPECT_EQ(a.type, files::Attributes::Type::regular);
        EXPECT_EQ(a.mode, c.mode);
        EXPECT_EQ(a.nlink, 1u);
        EXPECT_EQ(a.uid, 0u);
        EXPECT_EQ(a.gid, 0u);
        EXPECT_EQ(a.size, c.size);
        EXPECT_EQ(a.used, c.size);
        EXPECT_EQ(a.blocksize, 8192u);
        EXPECT_EQ(a.rdev, 3u);
        EXPECT_EQ(a.fsid, 3u);
        EXPECT_EQ(int64_t(a.fileid), lookup(c.path));
        for (const files::Time& t : {a.atime, a.mtime, a.ctime}) {
            EXPECT_EQ(t.seconds, when);
            EXPECT_EQ(t.nanoseconds, 0u);
        }
    }
    EXPECT_NE(lookup("C:\\MIXED.txt"), lookup("c:\\mixed.txt"));
}

TEST_F(Attributes, FileIdIsTheHandlesNumber) {
    put("d/a.txt");
    int64_t number = inode_enter("c:\\d\\a.txt");
    inode_enter("c:\\d\\later");  // numbers after it must not matter
    files::Attributes a;
    ASSERT_EQ(attributes("c:\\d\\a.txt", a), Status::ok);
    EXPECT_EQ(int64_t(a.fileid), number);
}

TEST_F(Attributes, DirectoryLinksCountItsEntries) {
    for (const char* f : {"dir/a", "dir/b", "dir/c.txt", "dir/sub1/deep1", "dir/sub1/deep2"}) put(f);
    fs::create_directories(cdrive / "dir/sub2");
    fs::create_directories(cdrive / "empty");
    ASSERT_TRUE(plat::set_write_time("c:\\dir", 1200000000));

    files::Attributes a;
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.type, files::Attributes::Type::directory);
    EXPECT_EQ(a.mode, 040777u);
    EXPECT_EQ(a.nlink, 7u);  // three files, two directories, "." and ".."
    EXPECT_EQ(a.size, 1024u);
    EXPECT_EQ(a.used, 1024u);
    EXPECT_EQ(a.blocksize, 8192u);
    EXPECT_EQ(a.fsid, 3u);
    EXPECT_EQ(int64_t(a.fileid), lookup("c:\\dir"));
    EXPECT_EQ(a.mtime.seconds, 1200000000);

    ASSERT_EQ(attributes("c:\\empty", a), Status::ok);
    EXPECT_EQ(a.nlink, 2u);
}

TEST_F(Attributes, DriveRootNeedsNoSearch) {
    put("a.txt");
    put("b.txt");
    // The root is no entry of any directory: a search for it finds nothing.
    plat::FindData d;
    ASSERT_EQ(plat::find_first("c:", d), nullptr);

    files::Attributes a;
    ASSERT_EQ(attributes("c:", a), Status::ok);
    EXPECT_EQ(a.type, files::Attributes::Type::directory);
    EXPECT_EQ(a.mode, 040777u);
    EXPECT_EQ(a.nlink, 5u);  // velta, a.txt, b.txt; a root has no "." or ".." of its own
    EXPECT_EQ(a.size, 1024u);
    EXPECT_EQ(a.rdev, 3u);
    EXPECT_EQ(int64_t(a.fileid), lookup("c:"));
}

// A handle whose file is gone resolves (its number is known), and what needs
// the file answers NOENT; a name that is not there enters nothing.
TEST_F(Attributes, MissingFilesAnswerNoentAndEnterNothing) {
    put("d/file.txt");
    files::Attributes a;
    EXPECT_EQ(attributes("c:\\gone", a), Status::noent);

    struct Case {
        std::string dir, name;
    };
    const Case cases[] = {
        {"c:", "nothing"},
        {"c:\\nodir", "x"},
        {"c:\\d\\file.txt", "below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + "\\" + c.name);
        Request request;
        files::FileRef found;
        EXPECT_EQ(layer.lookup(file(c.dir), c.name, request, found), Status::noent);
        EXPECT_EQ(lookup(c.dir + "\\" + c.name), -1);
    }

    // No such drive: no export holds it.
    files::FileRef on_q;
    EXPECT_EQ(resolve(inode_handle(static_cast<uint32_t>(inode_enter("q:\\x"))), on_q), Status::acces);
}

// ---- entry counts ---------------------------------------------------------------

using EntryCount = FileLayer;

// Changes follow each other faster than the directory's time can tell apart
// on a coarse clock; every count must still be right.
TEST_F(EntryCount, FollowsEveryAddAndRemove) {
    fs::create_directories(cdrive / "dir");
    files::Attributes a;
    for (int i = 1; i <= 12; ++i) {
        put("dir/f" + std::to_string(i));
        ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
        ASSERT_EQ(a.nlink, uint32_t(i + 2)) << "after adding f" << i;
    }
    fs::create_directory(cdrive / "dir/sub");
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.nlink, 15u);
    fs::rename(cdrive / "dir/f1", cdrive / "elsewhere");
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.nlink, 14u);
    for (int i = 2; i <= 12; ++i) {
        fs::remove(cdrive / ("dir/f" + std::to_string(i)));
        ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
        ASSERT_EQ(a.nlink, uint32_t(12 - i + 1 + 2)) << "after removing f" << i;
    }
}

// A directory whose identity and time have not changed is not read again:
// the count is answered from what was counted before.
TEST_F(EntryCount, UnchangedDirectoryIsNotCountedAgain) {
    for (const char* f : {"dir/a", "dir/b", "dir/c"}) put(f);
    const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(cdrive / "dir", settled);

    files::Attributes a;
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.nlink, 5u);
    put("dir/d");
    fs::last_write_time(cdrive / "dir", settled);
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.nlink, 5u);

    fs::last_write_time(cdrive / "dir", settled + std::chrono::nanoseconds(1));
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.nlink, 6u);
}

// A change within the clock's last tick may leave the directory's time as it
// was; a count taken that recently is no proof that nothing changed.
TEST_F(EntryCount, RecentlyChangedDirectoryIsCountedAgain) {
    for (const char* f : {"dir/a", "dir/b", "dir/c"}) put(f);
    const auto recent = fs::file_time_type::clock::now();
    fs::last_write_time(cdrive / "dir", recent);

    files::Attributes a;
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.nlink, 5u);
    put("dir/d");
    fs::last_write_time(cdrive / "dir", recent);
    ASSERT_EQ(attributes("c:\\dir", a), Status::ok);
    EXPECT_EQ(a.nlink, 6u);
}

// ---- free space -----------------------------------------------------------------

using FreeSpace = FileLayer;

TEST_F(FreeSpace, TheDrivesFigures) {
    fs::space_info s = fs::space(cdrive);
    files::Space space;
    ASSERT_EQ(layer.space(file("c:\\"), space), Status::ok);
    EXPECT_EQ(space.total_bytes, s.capacity);
    // Other programs write to the same file system meanwhile.
    EXPECT_NEAR(double(space.free_bytes), double(s.available), 64.0 * 1024 * 1024);
    EXPECT_EQ(space.available_bytes, space.free_bytes);
    EXPECT_GE(space.total_bytes, space.free_bytes);
    EXPECT_GT(space.free_bytes, 0u);

    // An upper-case path names the same drive.
    files::Space upper;
    ASSERT_EQ(layer.space(file("C:"), upper), Status::ok);
    EXPECT_EQ(upper.total_bytes, space.total_bytes);
}

TEST_F(FreeSpace, UnknownDrivesTellNothing) {
    for (const char* path : {"q:", ""}) {
        SCOPED_TRACE(path);
        files::FileRef nowhere;
        nowhere.path = path;
        files::Space space;
        space.total_bytes = 777;
        EXPECT_EQ(layer.space(nowhere, space), Status::ok);
        EXPECT_EQ(space.total_bytes, 0u);
        EXPECT_EQ(space.free_bytes, 0u);
    }
}

// ---- hour adjustment ------------------------------------------------------------

// Write replies carry the last-access time moved back by the hour
// adjustment; attributes report the last-write time as it is.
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
    fs::path p = put("t.txt", "abc");
    int64_t number = inode_enter("c:\\t.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nfs_section);
        profile(c.nfs_section);
        layer.load_settings();
        set_times(p, 1500000000, 1400000000);
        files::Attributes a;
        ASSERT_EQ(write(number, 0, "x", a), Status::ok);
        layer.close_written();
        const int64_t expected = 1500000000 - int64_t(c.hours) * 3600;
        EXPECT_EQ(a.atime.seconds, expected);
        EXPECT_EQ(a.mtime.seconds, expected);
        EXPECT_EQ(a.ctime.seconds, expected);
        EXPECT_EQ(a.mtime.nanoseconds, 0u);

        plat::FileStatus st;
        ASSERT_TRUE(plat::stat("c:\\t.txt", st));
        ASSERT_EQ(attributes("c:\\t.txt", a), Status::ok);
        EXPECT_EQ(a.mtime.seconds, st.write_time);
    }
}

TEST_F(HourAdjust, NotFromAnotherConfigurationFile) {
    std::ofstream(cdrive / "velta/other.ini", std::ios::binary) << "[nfs]\r\nhourAdj=9\r\n";
    profile("[nfs]\r\nhourAdj=4\r\n");
    set_config_file("c:\\velta\\other.ini");
    layer.load_settings();
    fs::path p = put("t.txt", "abc");
    set_times(p, 1500000000, 1400000000);
    files::Attributes a;
    ASSERT_EQ(write(inode_enter("c:\\t.txt"), 0, "x", a), Status::ok);
    EXPECT_EQ(a.atime.seconds, 1500000000 - 4 * 3600);
}

// ---- files kept open for reading ---------------------------------------------------

using ReadCache = FileLayer;

TEST_F(ReadCache, KeepsFiveFilesOpenAndReusesSlotsInTurn) {
    auto path = [](int i) { return "c:\\f" + std::to_string(i); };
    for (int i = 0; i < 6; ++i) put("f" + std::to_string(i), "file " + std::to_string(i));
    for (int i = 0; i < 6; ++i) ASSERT_EQ(read(path(i), 0, 100), "file " + std::to_string(i));

    std::map<std::string, int> expected{{"f1", 1}, {"f2", 1}, {"f3", 1}, {"f4", 1}, {"f5", 1}};
    EXPECT_EQ(open_files(), expected);

    // A read through a kept file opens nothing and sees the file as it is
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

    // Reading attributes keeps what is open. Once another file stands at a
    // kept file's place, the next read reads that one: the one before is let
    // go, and the new one takes the next slot in turn (f2's).
    files::Attributes a;
    ASSERT_EQ(attributes(path(3), a), Status::ok);
    EXPECT_EQ(open_files(), expected);
    put("f3.new", "another file 3");
    ASSERT_TRUE(plat::remove("c:\\f3"));
    ASSERT_TRUE(plat::rename("c:\\f3.new", "c:\\f3"));
    EXPECT_EQ(read(path(3), 0, 100), "another file 3");
    expected.erase("f2");
    EXPECT_EQ(open_files(), expected);
    EXPECT_EQ(std::count_if(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator(),
                            [](const fs::directory_entry& e) {
                                std::error_code ec;
                                return fs::read_symlink(e.path(), ec).string().ends_with("(deleted)");
                            }),
              0)
        << "the file that stood there before is no longer held";
}

TEST_F(ReadCache, PathsLongerThanASlotAreReadWithoutOne) {
    std::string rel = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(60, 'c');
    put(rel, "deep");
    std::string path = "c:\\" + std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(60, 'c');
    ASSERT_GT(path.size(), 259u);
    // Its first 259 characters name another file, which must stay apart.
    std::string cut = path.substr(0, 259);
    put(rel.substr(0, 256), "cut");

    EXPECT_EQ(read(path, 0, 10), "deep");
    EXPECT_TRUE(open_files().empty());
    EXPECT_EQ(read(cut, 0, 10), "cut");
    EXPECT_EQ(read(path, 0, 10), "deep");
}

// ---- reading ------------------------------------------------------------------

using FileRead = FileLayer;

TEST_F(FileRead, OffsetsAndEnds) {
    put("six", "abcdef");
    fs::create_directories(cdrive / "dir");
    struct Case {
        std::string path;
        uint64_t offset;
        size_t count;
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

// Positions are 64-bit: past 4 GiB, reads and writes go where they say.
TEST_F(FileRead, BeyondFourGibibytes) {
    int fd = plat::open("c:\\sparse", plat::open_readwrite | plat::open_create);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat::write_at(fd, "X", 1, 3 * GiB), 1);
    ASSERT_TRUE(plat::close(fd));

    EXPECT_EQ(read("c:\\sparse", 3 * GiB - 1, 10), std::string("\0X", 2));
    EXPECT_EQ(read("c:\\sparse", 3 * GiB + 1, 10), "");
    EXPECT_EQ(read("c:\\sparse", UINT32_MAX, 10), "");

    files::Attributes a;
    int64_t number = inode_enter("c:\\sparse");
    ASSERT_EQ(write(number, 3 * GiB + 1, "YZ", a), Status::ok);
    EXPECT_EQ(a.size, 3 * GiB + 3);
    EXPECT_EQ(a.used, 3 * GiB + 3);
    layer.close_written();
    EXPECT_EQ(read("c:\\sparse", 3 * GiB, 10), "XYZ");

    ASSERT_EQ(write(number, 5 * GiB, "end", a), Status::ok);
    EXPECT_EQ(a.size, 5 * GiB + 3);
    layer.close_written();
    EXPECT_EQ(read("c:\\sparse", 5 * GiB, 10), "end");
    ASSERT_EQ(attributes("c:\\sparse", a), Status::ok);
    EXPECT_EQ(a.size, 5 * GiB + 3);
}

// ---- the file kept open for writing -----------------------------------------------

using WriteCache = FileLayer;

TEST_F(WriteCache, ConsecutiveWritesShareOneOpen) {
    put("w.txt", "old text");
    int64_t w = inode_enter("c:\\w.txt");
    ASSERT_EQ(read("c:\\w.txt", 0, 3), "old");  // leaves the file open for reading

    files::Attributes a;
    ASSERT_EQ(write(w, 0, "abc", a), Status::ok);
    EXPECT_EQ(open_files(), (std::map<std::string, int>{{"w.txt", 1}})) << "the reading one let go";
    EXPECT_EQ(a.type, files::Attributes::Type::regular);
    EXPECT_EQ(a.mode, 0100777u);
    EXPECT_EQ(a.nlink, 1u);
    EXPECT_EQ(a.size, 8u);
    EXPECT_EQ(a.used, 8u);
    EXPECT_EQ(a.blocksize, 8192u);
    EXPECT_EQ(a.rdev, 3u);
    EXPECT_EQ(a.fsid, 3u);
    EXPECT_EQ(int64_t(a.fileid), w);

    // The second write goes through the descriptor already open: with the
    // name gone, opening it again would fail.
    fs::rename(cdrive / "w.txt", cdrive / "moved.txt");
    ASSERT_EQ(write(w, 8, "def", a), Status::ok);
    EXPECT_EQ(a.size, 11u);
    layer.close_written();
    EXPECT_TRUE(open_files().empty());
    EXPECT_EQ(contents("moved.txt"), "abc textdef");

    // After the close the next write opens the file again.
    EXPECT_EQ(write(w, 0, "x", a), Status::noent);
    EXPECT_TRUE(open_files().empty());
}

TEST_F(WriteCache, AnotherFileTakesTheSlot) {
    put("u.txt");
    put("v.txt");
    int64_t u = inode_enter("c:\\u.txt"), v = inode_enter("c:\\v.txt");
    files::Attributes a;
    ASSERT_EQ(write(u, 0, "1", a), Status::ok);
    ASSERT_EQ(write(v, 0, "2", a), Status::ok);
    EXPECT_EQ(open_files(), (std::map<std::string, int>{{"v.txt", 1}}));
    ASSERT_EQ(write(u, 1, "3", a), Status::ok);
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
        uint32_t status;
    };
    const Case cases[] = {
        {"read-only file", inode_enter("c:\\ro.txt"), 13},
        {"directory", inode_enter("c:\\dir"), 13},
        {"entry whose file is gone", inode_enter("c:\\gone.txt"), 2},
        {"number without an entry", 39999, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files::Attributes a;
        EXPECT_EQ(write(c.number, 0, "new", a), Status(c.status));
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
        layer.load_settings();
        EXPECT_EQ(layer.sync_writes(), c.flushes);

        // What each flush found in the file, read through its descriptor.
        std::vector<std::string> flushed;
        bool disk_fails = false;
        plat::set_flush_hook([&](int fd) {
            char data[16] = {};
            ssize_t n = pread(fd, data, sizeof data, 0);
            flushed.emplace_back(data, n > 0 ? size_t(n) : 0);
            return !disk_fails;
        });
        files::Attributes a;
        ASSERT_EQ(write(number, 0, "one", a), Status::ok);
        // The second WRITE goes through the descriptor kept open: flushed all the same.
        ASSERT_EQ(write(number, 3, "two", a), Status::ok);
        disk_fails = true;
        EXPECT_EQ(write(number, 6, "six", a), c.flushes ? Status::io : Status::ok);
        layer.close_written();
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
    layer.load_settings();
    EXPECT_FALSE(layer.sync_writes());
}

// ---- the export rules on what the walk reached -------------------------------------

// A handle or a name is judged where it leads on disk: a link into a place
// no export holds is refused, a file inside a read-only export cannot be
// written whatever name reached it, and the spool directory's control files
// are the server's.
TEST_F(FileLayer, TheExportRulesJudgeThePlaceReached) {
    for (const char* f : {"pub/f.txt", "ro/file.txt", "hidden/secret.txt"}) put(f, "x");
    fs::create_directory_symlink("../hidden", cdrive / "pub/door");
    fs::create_directory_symlink("../ro", cdrive / "pub/to-ro");
    exports("c:\\pub;1\r\nc:\\ro;0\r\n");
    Request request;
    files::FileRef pub = file("c:\\pub"), found;
    EXPECT_EQ(layer.lookup(pub, "door", request, found), Status::acces);
    EXPECT_EQ(layer.lookup(pub, "DOOR", request, found), Status::acces);
    ASSERT_EQ(layer.lookup(pub, "to-ro", request, found), Status::ok);
    files::FileRef ro_file;
    ASSERT_EQ(layer.lookup(found, "FILE.TXT", request, ro_file), Status::ok);
    files::Attributes a;
    EXPECT_EQ(layer.write(ro_file, 0, reinterpret_cast<const unsigned char*>("y"), 1, request, a), Status::acces);
    files::FileRef made;
    EXPECT_EQ(layer.create(found, "new.txt", request, made), Status::acces);
    EXPECT_EQ(contents("ro/file.txt"), "x");
    EXPECT_FALSE(fs::exists(cdrive / "ro/new.txt"));

    files::FileRef hidden;
    EXPECT_EQ(resolve(inode_handle(static_cast<uint32_t>(inode_enter("c:\\hidden\\secret.txt"))), hidden),
              Status::acces);
    EXPECT_EQ(layer.create(pub, "f2.txt", request, made), Status::ok);
    EXPECT_TRUE(fs::exists(cdrive / "pub/f2.txt"));
}

}  // namespace
