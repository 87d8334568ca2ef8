// File calls with the rules of the Windows C runtime, enforced although the
// server runs as root.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/test_seam.h"
#include "platform/walk.h"
#include "platform/windir.h"
#include "platform_env.h"

namespace {

TEST(CrtErrno, MapsLinuxErrnoToRuntimeNumbers) {
    const std::pair<int, int> cases[] = {
        {0, 0},         {ENOENT, 2},     {ENOTDIR, 2},   {ENAMETOOLONG, 2}, {ELOOP, 2},
        {ENOMEM, 12},   {EACCES, 13},    {EPERM, 13},    {EISDIR, 13},      {EROFS, 13},
        {ETXTBSY, 13},  {EBUSY, 13},     {EEXIST, 17},   {EXDEV, 18},       {EMFILE, 24},
        {ENFILE, 24},   {ENOSPC, 28},    {EDQUOT, 28},   {ENOTEMPTY, 41},   {EINVAL, 22},
        {EIO, 22},      {EBADF, 22},
    };
    for (auto [linux_errno, crt] : cases) EXPECT_EQ(plat::crt_errno(linux_errno), crt) << linux_errno;
}

TEST(CrtErrno, LastErrorIsPerThread) {
    plat::set_last_error(17);
    int other = -1;
    std::thread([&] { other = plat::last_error(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(plat::last_error(), 17);
}

class Files : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        put(cdrive_, "dir/a.txt", "hello world");
        put(cdrive_, "dir/b.TXT");
        put(cdrive_, "dir/noext");
        put(cdrive_, "dir/ro.txt", "keep");
        fs::create_directories(cdrive_ / "dir/Sub");
        fs::create_directories(cdrive_ / "empty");
        ASSERT_TRUE(plat::set_attributes("c:\\dir\\ro.txt", plat::attr_readonly));
    }

    static void expect_fails(bool ok, int error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(plat::last_error(), error);
    }
};

TEST_F(Files, ReadOnlyFileRefusesEveryWayOfWriting) {
    unsigned attrib = 0;
    ASSERT_TRUE(plat::get_attributes("c:\\dir\\RO.TXT", attrib));
    EXPECT_EQ(attrib, plat::attr_readonly);
    EXPECT_EQ(fs::status(cdrive_ / "dir/ro.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    for (int flags : {int(plat::open_write), int(plat::open_readwrite), plat::open_read | plat::open_truncate,
                      plat::open_write | plat::open_create}) {
        SCOPED_TRACE(flags);
        expect_fails(plat::open("c:\\dir\\ro.txt", flags) >= 0, 13);
    }
    for (const char* mode : {"r+b", "wb", "a", "a+", "w+"}) {
        SCOPED_TRACE(mode);
        expect_fails(plat::fopen("c:\\dir\\ro.txt", mode) != nullptr, 13);
    }
    expect_fails(plat::remove("c:\\dir\\ro.txt"), 13);
    expect_fails(plat::write_file_atomic("c:\\dir\\ro.txt", "x"), 13);
    EXPECT_EQ(slurp(cdrive_ / "dir/ro.txt"), "keep");

    // Reading is fine, and so is moving it.
    int fd = plat::open("c:\\dir\\ro.txt", plat::open_read);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(plat::close(fd));
    FILE* f = plat::fopen("c:\\dir\\ro.txt", "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_TRUE(plat::rename("c:\\dir\\ro.txt", "c:\\dir\\moved.txt"));
    ASSERT_TRUE(plat::get_attributes("c:\\dir\\moved.txt", attrib));
    EXPECT_EQ(attrib, plat::attr_readonly);

    // Clearing the attribute makes it writable and removable again.
    ASSERT_TRUE(plat::set_attributes("c:\\dir\\moved.txt", plat::attr_normal));
    ASSERT_TRUE(plat::get_attributes("c:\\dir\\moved.txt", attrib));
    EXPECT_EQ(attrib, 0u);
    fd = plat::open("c:\\dir\\moved.txt", plat::open_write);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(plat::close(fd));
    EXPECT_TRUE(plat::remove("c:\\dir\\moved.txt"));
}

TEST_F(Files, RenameNeverReplacesAndStaysOnItsDrive) {
    expect_fails(plat::rename("c:\\dir\\a.txt", "c:\\dir\\B.txt"), 17);
    expect_fails(plat::rename("c:\\dir\\a.txt", "c:\\dir\\sub"), 17);
    expect_fails(plat::rename("c:\\dir\\a.txt", "d:\\a.txt"), 18);
    expect_fails(plat::rename("c:\\dir\\missing", "c:\\dir\\x"), 2);
    expect_fails(plat::rename("c:\\dir\\a.txt", "c:\\nodir\\x"), 2);
    EXPECT_EQ(slurp(cdrive_ / "dir/a.txt"), "hello world");
    EXPECT_EQ(slurp(cdrive_ / "dir/b.TXT"), "");

    // Even when both letters lead to the same place, they are two drives.
    fs::create_directory_symlink(cdrive_, windir_ / "dosdevices" / "e:");
    expect_fails(plat::rename("c:\\dir\\a.txt", "e:\\dir\\new.txt"), 18);

    ASSERT_TRUE(plat::rename("c:/DIR/A.TXT", "c:\\empty\\moved.txt"));
    EXPECT_EQ(slurp(cdrive_ / "empty/moved.txt"), "hello world");
    EXPECT_FALSE(fs::exists(cdrive_ / "dir/a.txt"));

    // Changing only the case of a name is a rename of the file onto itself.
    ASSERT_TRUE(plat::rename("c:\\empty\\moved.txt", "c:\\empty\\Moved.TXT"));
    EXPECT_TRUE(fs::exists(cdrive_ / "empty/Moved.TXT"));
    EXPECT_FALSE(fs::exists(cdrive_ / "empty/moved.txt"));
}

// A request keeps its walks, so that it finds out where a path lies and then
// acts on it with one walk; whatever it changes is seen by the walks after
// the change.
TEST_F(Files, KeptWalksSeeEveryChangeMadeThroughTheLayer) {
    fs::create_directory_symlink("Sub", cdrive_ / "dir/link");
    std::string outside;
    ASSERT_TRUE(plat::disk_path("c:\\DIR\\link\\new.txt", outside));
    plat::Walks walks(std::chrono::steady_clock::now());
    auto walk = [&](const std::string& path, plat::Resolve mode, plat::Entry& entry) {
        return plat::walk(path, mode, entry, &walks);
    };
    plat::Entry made;
    ASSERT_TRUE(walk("c:\\DIR\\link\\new.txt", plat::Resolve::parent_exists, made));
    EXPECT_TRUE(made.missing());
    EXPECT_EQ(made.host(), outside);

    plat::Entry file;
    plat::FileStatus st;
    ASSERT_TRUE(walk("c:\\dir\\a.txt", plat::Resolve::existing, file));
    ASSERT_TRUE(file.status(st));
    EXPECT_EQ(st.size, 11u);
    int fd = file.open(plat::open_write);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat::write_at(fd, "!!", 2, 11), 2);
    EXPECT_TRUE(plat::close(fd));
    ASSERT_TRUE(walk("c:\\dir\\a.txt", plat::Resolve::existing, file));
    ASSERT_TRUE(file.status(st));
    EXPECT_EQ(st.size, 13u);

    plat::Entry dir;
    EXPECT_FALSE(walk("c:\\dir\\link\\new.txt", plat::Resolve::existing, dir));
    ASSERT_TRUE(made.mkdir());
    ASSERT_TRUE(walk("c:\\dir\\link\\new.txt", plat::Resolve::existing, dir));
    EXPECT_TRUE(dir.is_directory());
    plat::Entry from, to;
    ASSERT_TRUE(walk("c:\\dir\\link\\new.txt", plat::Resolve::entry, from));
    ASSERT_TRUE(walk("c:\\dir\\link\\old", plat::Resolve::entry_or_new, to));
    ASSERT_TRUE(plat::rename(from, to));
    EXPECT_FALSE(walk("c:\\dir\\link\\new.txt", plat::Resolve::existing, dir));
    ASSERT_TRUE(walk("c:\\dir\\link\\old", plat::Resolve::entry, dir));
    ASSERT_TRUE(dir.rmdir());
    EXPECT_FALSE(walk("c:\\dir\\link\\old", plat::Resolve::existing, dir));
    ASSERT_TRUE(walk("c:\\dir\\a.txt", plat::Resolve::entry, file));
    ASSERT_TRUE(file.remove());
    EXPECT_FALSE(walk("c:\\dir\\a.txt", plat::Resolve::existing, file));
}

TEST_F(Files, DirectoriesFollowTheRuntimeRules) {
    expect_fails(plat::remove("c:\\dir\\sub"), 13);
    expect_fails(plat::rmdir("c:\\dir"), 41);
    expect_fails(plat::rmdir("c:\\dir\\a.txt"), 2);
    expect_fails(plat::rmdir("c:\\"), 13);
    expect_fails(plat::mkdir("c:\\DIR"), 17);
    expect_fails(plat::mkdir("c:\\nodir\\new"), 2);

    ASSERT_TRUE(plat::set_attributes("c:\\empty", plat::attr_readonly));
    unsigned attrib = 0;
    ASSERT_TRUE(plat::get_attributes("c:\\empty", attrib));
    EXPECT_EQ(attrib, plat::attr_readonly | plat::attr_directory);
    expect_fails(plat::rmdir("c:\\empty"), 13);
    ASSERT_TRUE(plat::set_attributes("c:\\empty", plat::attr_normal));
    EXPECT_TRUE(plat::rmdir("c:\\EMPTY"));
    EXPECT_FALSE(fs::exists(cdrive_ / "empty"));

    ASSERT_TRUE(plat::mkdir("c:\\dir\\New Dir"));
    EXPECT_TRUE(plat::is_directory("c:\\dir\\new dir"));
    EXPECT_FALSE(plat::is_directory("c:\\dir\\a.txt"));
}

TEST_F(Files, DescriptorRoundTrip) {
    int fd = plat::open("c:\\dir\\Created.bin", plat::open_readwrite | plat::open_create);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::write_at(fd, "hello world", 11, 0), 11);
    char buf[16] = {};
    EXPECT_EQ(plat::read_at(fd, buf, sizeof buf, 6), 5);
    EXPECT_STREQ(buf, "world");
    plat::FileStatus st;
    ASSERT_TRUE(plat::fstat(fd, st));
    EXPECT_EQ(st.size, 11u);
    EXPECT_EQ(st.attrib, 0u);  // a new file is writable
    EXPECT_TRUE(plat::close(fd));

    expect_fails(plat::open("c:\\dir\\created.bin", plat::open_write | plat::open_create |
                                                       plat::open_exclusive) >= 0, 17);
    expect_fails(plat::open("c:\\dir\\missing", plat::open_read) >= 0, 2);
    expect_fails(plat::open("c:\\dir\\sub", plat::open_read) >= 0, 13);
    expect_fails(plat::read_at(-1, buf, 1, 0) >= 0, 22);

    fd = plat::open("c:\\dir\\CREATED.BIN", plat::open_write | plat::open_truncate);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(plat::close(fd));
    ASSERT_TRUE(plat::stat("c:\\dir\\created.bin", st));
    EXPECT_EQ(st.size, 0u);

    FILE* f = plat::fopen("c:\\dir\\stream.txt", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    f = plat::fopen("c:\\dir\\STREAM.TXT", "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("def", f);
    std::fclose(f);
    EXPECT_EQ(slurp(cdrive_ / "dir/stream.txt"), "abcdef");
    expect_fails(plat::fopen("c:\\dir\\missing", "rb") != nullptr, 2);
    expect_fails(plat::fopen("c:\\dir\\a.txt", "q") != nullptr, 22);
}

TEST_F(Files, TimesAndAttributes) {
    plat::FileStatus before, after;
    ASSERT_TRUE(plat::stat("c:\\dir\\a.txt", before));
    ASSERT_TRUE(plat::set_write_time("c:\\dir\\A.txt", 1000000000));
    ASSERT_TRUE(plat::stat("c:\\dir\\a.txt", after));
    EXPECT_EQ(after.write_time, 1000000000);
    EXPECT_EQ(after.access_time, before.access_time);
    EXPECT_EQ(after.size, 11u);
    EXPECT_EQ(after.attrib, 0u);

    // Clearing read-only gives the owner write access back without
    // granting it to anyone else.
    fs::permissions(cdrive_ / "dir/noext", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(plat::set_attributes("c:\\dir\\noext", plat::attr_normal));
    EXPECT_EQ(fs::status(cdrive_ / "dir/noext").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    expect_fails(plat::set_write_time("c:\\dir\\missing", 0), 2);
    unsigned attrib;
    expect_fails(plat::get_attributes("c:\\dir\\missing", attrib), 2);
}

TEST_F(Files, WholeFileHelpers) {
    std::string data;
    ASSERT_TRUE(plat::read_file("c:\\dir\\A.TXT", data));
    EXPECT_EQ(data, "hello world");
    ASSERT_TRUE(plat::read_file("c:\\dir\\a.txt", data, 5));
    EXPECT_EQ(data, "hello");

    fs::permissions(cdrive_ / "dir/a.txt", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(plat::write_file_atomic("c:\\dir\\a.txt", "replaced"));
    ASSERT_TRUE(plat::write_file_atomic("c:\\dir\\fresh.txt", "new"));
    EXPECT_EQ(slurp(cdrive_ / "dir/a.txt"), "replaced");
    EXPECT_EQ(slurp(cdrive_ / "dir/fresh.txt"), "new");
    EXPECT_EQ(fs::status(cdrive_ / "dir/a.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (auto& e : fs::directory_iterator(cdrive_ / "dir"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();

    expect_fails(plat::read_file("c:\\dir\\missing", data), 2);
    expect_fails(plat::read_file("c:\\dir\\sub", data), 13);
    expect_fails(plat::write_file_atomic("c:\\nodir\\x", "x"), 2);
}

TEST_F(Files, DiskFreeSpace) {
    plat::DiskSpace space;
    ASSERT_TRUE(plat::disk_free_space("c:\\", space));
    EXPECT_EQ(space.bytes_per_sector, 512u);
    EXPECT_GE(space.sectors_per_cluster, 1u);
    EXPECT_GT(space.total_clusters, 0u);
    EXPECT_LE(space.free_clusters, space.total_clusters);
    expect_fails(plat::disk_free_space("q:\\", space), 2);
}

// ---- directory search ------------------------------------------------------

class Find : public Files {
protected:
    struct Entry {
        std::string name;
        unsigned attrib;
    };

    static std::vector<Entry> all(const std::string& pattern) {
        std::vector<Entry> out;
        plat::FindData d;
        plat::Finder* f = plat::find_first(pattern, d);
        if (!f) return out;
        do out.push_back({d.name, d.attrib});
        while (plat::find_next(f, d));
        EXPECT_EQ(plat::last_error(), 2);
        plat::find_close(f);
        return out;
    }

    static std::vector<std::string> sorted_names(std::vector<Entry> entries, size_t from = 0) {
        std::vector<std::string> names;
        for (size_t i = from; i < entries.size(); ++i) names.push_back(entries[i].name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Find, StarDotStarListsEverythingWithDotsFirst) {
    auto entries = all("c:\\DIR\\*.*");
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, ".");
    EXPECT_EQ(entries[1].name, "..");
    EXPECT_EQ(entries[0].attrib, plat::attr_directory);
    EXPECT_EQ(entries[1].attrib, plat::attr_directory);
    EXPECT_EQ(sorted_names(entries, 2),
              (std::vector<std::string>{"Sub", "a.txt", "b.TXT", "noext", "ro.txt"}));
    for (const Entry& e : entries) {
        unsigned want = e.name == "ro.txt" ? plat::attr_readonly
                        : (e.name == "Sub" || e.name[0] == '.') ? plat::attr_directory
                                                               : 0u;
        EXPECT_EQ(e.attrib, want) << e.name;
    }
}

TEST_F(Find, DriveRootHasNoDotEntries) {
    EXPECT_EQ(sorted_names(all("c:\\*.*")), (std::vector<std::string>{"dir", "empty"}));
    EXPECT_EQ(sorted_names(all("c:/*")), (std::vector<std::string>{"dir", "empty"}));
}

TEST_F(Find, PatternsMatchCaseInsensitively) {
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"c:\\dir\\*.txt", {"a.txt", "b.TXT", "ro.txt"}},
        {"c:\\dir\\?.TxT", {"a.txt", "b.TXT"}},
        {"c:\\dir\\NO*.*", {"noext"}},  // "x.*" also takes names without a dot
        {"c:\\dir\\*ext", {"noext"}},
        {"c:\\dir\\zz*", {}},
        {"c:\\missing\\*.*", {}},
        {"c:\\dir\\a.txt\\*.*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        plat::set_last_error(0);
        EXPECT_EQ(sorted_names(all(c.pattern)), c.names);
        if (c.names.empty()) {
            EXPECT_EQ(plat::last_error(), 2);
        }
    }
}

TEST_F(Find, PlainPathGivesTheEntryUnderItsRealName) {
    ASSERT_TRUE(plat::set_write_time("c:\\dir\\a.txt", 1234567890));
    plat::FindData d;
    plat::Finder* f = plat::find_first("c:\\DIR\\A.TXT", d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(d.name, "a.txt");
    EXPECT_EQ(d.size, 11u);
    EXPECT_EQ(d.write_time, 1234567890);
    EXPECT_EQ(d.attrib, 0u);
    EXPECT_FALSE(plat::find_next(f, d));
    plat::find_close(f);

    EXPECT_EQ(plat::find_first("c:\\dir\\missing.txt", d), nullptr);
    EXPECT_EQ(plat::last_error(), 2);
}

TEST_F(Find, SymlinksLeavingTheDriveAreSkipped) {
    fs::create_directories(base_ / "outside");
    fs::create_directory_symlink(base_ / "outside", cdrive_ / "dir/out");
    fs::create_directory_symlink("Sub", cdrive_ / "dir/link");
    fs::create_symlink("nowhere", cdrive_ / "dir/dangling");
    auto entries = all("c:\\dir\\*");
    std::vector<std::string> names = sorted_names(entries, 2);
    EXPECT_EQ(names, (std::vector<std::string>{"Sub", "a.txt", "b.TXT", "link", "noext", "ro.txt"}));
    for (const Entry& e : entries)
        if (e.name == "link") {
            EXPECT_EQ(e.attrib, plat::attr_directory);
        }

    plat::FindData d;
    EXPECT_EQ(plat::find_first("c:\\dir\\out", d), nullptr);
    EXPECT_EQ(plat::last_error(), 2);
}

// A names-only search lists exactly the entries of a full one, links on the
// drive with the kind of what they lead to, each with its directory bit alone.
TEST_F(Find, NamesOnlySearchListsTheSameEntries) {
    fs::create_directories(base_ / "outside");
    fs::create_directory_symlink(base_ / "outside", cdrive_ / "dir/out");
    fs::create_directory_symlink("Sub", cdrive_ / "dir/link");
    fs::create_symlink("a.txt", cdrive_ / "dir/filelink");
    fs::create_symlink("nowhere", cdrive_ / "dir/dangling");
    for (const char* pattern : {"c:\\dir\\*.*", "c:\\dir\\*.TXT", "c:\\*", "c:\\dir\\zz*"}) {
        SCOPED_TRACE(pattern);
        std::vector<Entry> full = all(pattern);
        std::vector<Entry> bare;
        plat::FindData d;
        if (plat::Finder* f = plat::find_first(pattern, d, plat::FindDetail::names)) {
            do {
                bool dot = d.name == "." || d.name == "..";
                if (!dot) {
                    EXPECT_EQ(d.size, 0u) << d.name;
                    EXPECT_EQ(d.write_time, 0) << d.name;
                }
                bare.push_back({d.name, d.attrib});
            } while (plat::find_next(f, d));
            EXPECT_EQ(plat::last_error(), 2);
            plat::find_close(f);
        } else {
            EXPECT_EQ(plat::last_error(), 2);
        }
        ASSERT_EQ(bare.size(), full.size());
        for (size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(bare[i].name, full[i].name);
            bool dot = full[i].name == "." || full[i].name == "..";
            EXPECT_EQ(bare[i].attrib, dot ? full[i].attrib : full[i].attrib & plat::attr_directory) << full[i].name;
        }
    }
}

// ---- what happens on disk between resolving and acting ---------------------

// A local user who can write inside a drive swaps a directory for a symlink
// to a place off the drive, or a file for a symlink to an outside file, at
// the worst moment: after the path was resolved, before the call acts. A
// call by path runs the test's hook exactly there, so it stages the swap; a
// call on what a walk reached gets it staged between the walk and the act.
class Swap : public Files {
protected:
    void SetUp() override {
        Files::SetUp();
        put(cdrive_, "race/Sub/f.txt", "inside");
        outside_ = base_ / "outside";
        put(outside_, "f.txt", "outside");
        fs::permissions(outside_ / "f.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        before_ = listing();
    }
    void TearDown() override {
        plat::test_seam::set_between_walk_and_act(nullptr);
        Files::TearDown();
    }

    // Runs `call` with the swap staged between its first walk and its act.
    void with_swap(bool swap_file, const std::function<void()>& call) {
        swapped_ = false;
        swap_file_ = swap_file;
        plat::test_seam::set_between_walk_and_act([this](const std::string&, bool) { swap(); });
        call();
        plat::test_seam::set_between_walk_and_act(nullptr);
        EXPECT_TRUE(swapped_);
    }

    // The swap itself, once a call: for a call on a walk's entry, between
    // the two.
    void swap() {
        if (swapped_)
            return;
        swapped_ = true;
        if (swap_file_) {
            fs::rename(cdrive_ / "race/Sub/f.txt", cdrive_ / "race/Sub/f.old");
            fs::create_symlink(outside_ / "f.txt", cdrive_ / "race/Sub/f.txt");
        } else {
            fs::rename(cdrive_ / "race/Sub", cdrive_ / "race/Sub.old");
            fs::create_directory_symlink(outside_, cdrive_ / "race/Sub");
        }
    }

    // The entry a walk of `path` reached, then the swap.
    plat::Entry walked(const std::string& path, plat::Resolve mode) {
        plat::Entry entry;
        EXPECT_TRUE(plat::walk(path, mode, entry, &*walks_)) << path;
        swap();
        return entry;
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(outside_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void expect_outside_untouched() {
        EXPECT_EQ(listing(), before_);
        EXPECT_EQ(slurp(outside_ / "f.txt"), "outside");
        EXPECT_EQ(fs::status(outside_ / "f.txt").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        struct ::stat st;
        ASSERT_EQ(::stat((outside_ / "f.txt").c_str(), &st), 0);
        EXPECT_NE(st.st_mtime, 1000000000);
    }

    fs::path outside_;
    std::vector<std::string> before_;
    bool swapped_ = false;
    bool swap_file_ = false;
    // The walks of the request a case stands for.
    std::optional<plat::Walks> walks_;
};

TEST_F(Swap, NoCallLeavesTheDriveWhateverIsSwappedMeanwhile) {
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"read", [] {
             int fd = plat::open("c:\\race\\sub\\F.TXT", plat::open_read);
             if (fd >= 0) {
                 char buf[16] = {};
                 plat::read_at(fd, buf, sizeof buf - 1, 0);
                 EXPECT_STRNE(buf, "outside");
                 plat::close(fd);
             }
         }},
        {"fopen read", [] {
             FILE* f = plat::fopen("c:\\race\\Sub\\f.txt", "rb");
             if (f) {
                 char buf[16] = {};
                 EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 6u);
                 EXPECT_STREQ(buf, "inside");
                 std::fclose(f);
             }
         }},
        {"read_file", [] {
             std::string data;
             if (plat::read_file("c:\\race\\Sub\\f.txt", data)) {
                 EXPECT_EQ(data, "inside");
             }
         }},
        {"write", [] {
             int fd = plat::open("c:\\race\\Sub\\f.txt", plat::open_readwrite);
             if (fd >= 0) {
                 plat::write_at(fd, "XX", 2, 0);
                 plat::close(fd);
             }
         }},
        {"truncate", [] {
             int fd = plat::open("c:\\race\\Sub\\f.txt", plat::open_write | plat::open_truncate);
             if (fd >= 0) plat::close(fd);
         }},
        {"create", [] {
             int fd = plat::open("c:\\race\\Sub\\new.txt", plat::open_write | plat::open_create);
             if (fd >= 0) plat::close(fd);
         }},
        {"fopen wb", [] {
             if (FILE* f = plat::fopen("c:\\race\\Sub\\f.txt", "wb")) std::fclose(f);
         }},
        {"remove", [] { plat::remove("c:\\race\\Sub\\f.txt"); }},
        {"rename away", [] { plat::rename("c:\\race\\Sub\\f.txt", "c:\\race\\moved.txt"); }},
        {"rename into", [] { plat::rename("c:\\dir\\a.txt", "c:\\race\\Sub\\planted.txt"); }},
        {"mkdir", [] { plat::mkdir("c:\\race\\Sub\\newdir"); }},
        {"set read-only", [] { plat::set_attributes("c:\\race\\Sub\\f.txt", plat::attr_readonly); }},
        {"set write time", [] { plat::set_write_time("c:\\race\\Sub\\f.txt", 1000000000); }},
        {"write_file_atomic", [] { plat::write_file_atomic("c:\\race\\Sub\\f.txt", "replaced"); }},
        // The same acts on what a walk reached, as a service makes them.
        {"walked, read", [this] {
             int fd = walked("c:\\race\\sub\\F.TXT", plat::Resolve::existing).open(plat::open_read);
             if (fd >= 0) {
                 char buf[16] = {};
                 plat::read_at(fd, buf, sizeof buf - 1, 0);
                 EXPECT_STRNE(buf, "outside");
                 plat::close(fd);
             }
         }},
        {"walked, write", [this] {
             int fd = walked("c:\\race\\Sub\\f.txt", plat::Resolve::existing).open(plat::open_readwrite);
             if (fd >= 0) {
                 plat::write_at(fd, "XX", 2, 0);
                 plat::close(fd);
             }
         }},
        {"walked, truncate", [this] {
             int fd = walked("c:\\race\\Sub\\f.txt", plat::Resolve::existing)
                          .open(plat::open_write | plat::open_truncate);
             if (fd >= 0) plat::close(fd);
         }},
        {"walked, create", [this] {
             int fd = walked("c:\\race\\Sub\\new.txt", plat::Resolve::parent_exists)
                          .open(plat::open_readwrite | plat::open_create | plat::open_truncate);
             if (fd >= 0) plat::close(fd);
         }},
        {"walked, remove", [this] { walked("c:\\race\\Sub\\f.txt", plat::Resolve::entry).remove(); }},
        {"walked, rename away", [this] {
             plat::Entry from = walked("c:\\race\\Sub\\f.txt", plat::Resolve::entry);
             plat::Entry to;
             if (plat::walk("c:\\race\\moved.txt", plat::Resolve::entry_or_new, to, &*walks_))
                 plat::rename(from, to);
         }},
        {"walked, rename into", [this] {
             plat::Entry from;
             ASSERT_TRUE(plat::walk("c:\\dir\\a.txt", plat::Resolve::entry, from, &*walks_));
             plat::rename(from, walked("c:\\race\\Sub\\planted.txt", plat::Resolve::entry_or_new));
         }},
        {"walked, mkdir", [this] { walked("c:\\race\\Sub\\newdir", plat::Resolve::parent_exists).mkdir(); }},
        {"walked, set read-only", [this] {
             walked("c:\\race\\Sub\\f.txt", plat::Resolve::existing).set_attributes(plat::attr_readonly);
         }},
        {"walked, set write time", [this] {
             walked("c:\\race\\Sub\\f.txt", plat::Resolve::existing).set_write_time(1000000000);
         }},
    };
    for (bool swap_file : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (swap_file ? ", file swapped" : ", directory swapped"));
            // A fresh tree for every case.
            fs::remove_all(cdrive_ / "race");
            put(cdrive_, "race/Sub/f.txt", "inside");
            fs::remove_all(outside_);
            put(outside_, "f.txt", "outside");
            fs::permissions(outside_ / "f.txt",
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            if (!fs::exists(cdrive_ / "dir/a.txt")) put(cdrive_, "dir/a.txt", "hello world");
            walks_.emplace(std::chrono::steady_clock::now());
            with_swap(swap_file, c.call);
            expect_outside_untouched();
        }
    }
}

TEST_F(Swap, ADirectoryListedAfterTheSwapIsStillTheOneResolved) {
    put(outside_, "secret.txt", "s");
    std::vector<std::string> names;
    with_swap(false, [&] {
        plat::FindData d;
        plat::Finder* f = plat::find_first("c:\\race\\Sub\\*.*", d);
        ASSERT_NE(f, nullptr);
        do names.push_back(d.name);
        while (plat::find_next(f, d));
        plat::find_close(f);
    });
    EXPECT_EQ(std::count(names.begin(), names.end(), "secret.txt"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "f.txt"), 1);

    // Listed through what a walk reached, the same.
    fs::remove(cdrive_ / "race/Sub");
    fs::rename(cdrive_ / "race/Sub.old", cdrive_ / "race/Sub");
    names.clear();
    walks_.emplace(std::chrono::steady_clock::now());
    with_swap(false, [&] {
        plat::FindData d;
        plat::Finder* f = walked("c:\\race\\Sub", plat::Resolve::existing).find_first("*.*", d);
        ASSERT_NE(f, nullptr);
        do names.push_back(d.name);
        while (plat::find_next(f, d));
        plat::find_close(f);
    });
    EXPECT_EQ(std::count(names.begin(), names.end(), "secret.txt"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "f.txt"), 1);
}

// The walks of a service's requests (each with its own Walks) keep the
// directories they entered, and whole walks of files, for the next request. What a local user does
// to a directory between two requests must show in the second as it would
// with nothing kept: a link to outside counts as absent, another directory
// under the name is the one reached, and a directory moved off the drive is
// reached no more.
TEST_F(Swap, ADirectoryChangedBetweenCallsIsSeenAsItNowIs) {
    struct Case {
        const char* what;
        std::function<void()> change;
        bool readable;
        const char* content;
    };
    const Case cases[] = {
        {"swapped for a link to outside",
         [&] {
             fs::rename(cdrive_ / "race/Sub", cdrive_ / "race/Sub.old");
             fs::create_directory_symlink(outside_, cdrive_ / "race/Sub");
         },
         false, ""},
        {"replaced by another directory",
         [&] {
             fs::rename(cdrive_ / "race/Sub", cdrive_ / "race/Sub.old");
             put(cdrive_, "race/Sub/f.txt", "replaced");
         },
         true, "replaced"},
        {"its parent moved off the drive", [&] { fs::rename(cdrive_ / "race", base_ / "moved"); }, false, ""},
        {"the file swapped for a link to outside",
         [&] {
             fs::remove(cdrive_ / "race/Sub/f.txt");
             fs::create_symlink(outside_ / "f.txt", cdrive_ / "race/Sub/f.txt");
         },
         false, ""},
        {"the file replaced by another", [&] {
             fs::remove(cdrive_ / "race/Sub/f.txt");
             put(cdrive_, "race/Sub/f.txt", "another");
         },
         true, "another"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cdrive_ / "race");
        fs::remove_all(base_ / "moved");
        put(cdrive_, "race/Sub/f.txt", "inside");
        // Reads the file as a request would: walked, then opened.
        auto read = [](std::string& data) {
            plat::Walks request(std::chrono::steady_clock::now());
            plat::Entry entry;
            data.clear();
            if (!plat::walk("c:\\race\\Sub\\f.txt", plat::Resolve::existing, entry, &request))
                return false;
            int fd = entry.open(plat::open_read);
            if (fd < 0)
                return false;
            char buffer[64];
            int64_t n = plat::read_at(fd, buffer, sizeof buffer, 0);
            plat::close(fd);
            if (n < 0)
                return false;
            data.assign(buffer, static_cast<size_t>(n));
            return true;
        };
        // Twice: a walk through kept directories is kept whole.
        std::string data;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(read(data));
            ASSERT_EQ(data, "inside");
        }
        c.change();
        EXPECT_EQ(read(data), c.readable);
        EXPECT_EQ(data, c.content);
        plat::Walks request(std::chrono::steady_clock::now());
        plat::Entry entry;
        plat::FileStatus st;
        EXPECT_EQ(plat::walk("c:\\race\\Sub\\f.txt", plat::Resolve::existing, entry, &request) && entry.status(st),
                  c.readable);
    }
    expect_outside_untouched();
}

TEST_F(Files, RemoveAndRenameActOnALinkItself) {
    fs::create_symlink("a.txt", cdrive_ / "dir/link.txt");
    fs::create_directory_symlink("Sub", cdrive_ / "dir/dirlink");

    ASSERT_TRUE(plat::rename("c:\\dir\\LINK.TXT", "c:\\dir\\renamed.txt"));
    EXPECT_TRUE(fs::is_symlink(cdrive_ / "dir/renamed.txt"));
    EXPECT_EQ(slurp(cdrive_ / "dir/a.txt"), "hello world");

    ASSERT_TRUE(plat::remove("c:\\dir\\renamed.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cdrive_ / "dir/renamed.txt")));
    EXPECT_EQ(slurp(cdrive_ / "dir/a.txt"), "hello world");

    // A link to a directory goes as a directory does, and only the link goes.
    put(cdrive_, "dir/Sub/keep.txt", "k");
    expect_fails(plat::remove("c:\\dir\\dirlink"), 13);
    ASSERT_TRUE(plat::rmdir("c:\\dir\\dirlink"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cdrive_ / "dir/dirlink")));
    EXPECT_EQ(slurp(cdrive_ / "dir/Sub/keep.txt"), "k");

    // A read-only target does not protect the link to it.
    fs::create_symlink("ro.txt", cdrive_ / "dir/ro-link");
    EXPECT_TRUE(plat::remove("c:\\dir\\ro-link"));
    EXPECT_EQ(slurp(cdrive_ / "dir/ro.txt"), "keep");
}

TEST_F(Files, SizesOfFourGigabytesAndMoreStopAtTheLargest32BitValue) {
    for (auto [size, reported] : {std::pair<uint64_t, uint32_t>{0xFFFFFFFFull, 0xFFFFFFFFu},
                                  {0x100000000ull, 0xFFFFFFFFu}, {0x100000400ull, 0xFFFFFFFFu},
                                  {0xFFFFFFFEull, 0xFFFFFFFEu}}) {
        SCOPED_TRACE(size);
        fs::resize_file(put(cdrive_, "dir/big.bin"), size);
        plat::FindData d;
        plat::Finder* f = plat::find_first("c:\\dir\\big.bin", d);
        ASSERT_NE(f, nullptr);
        plat::find_close(f);
        EXPECT_EQ(d.size, reported);
        plat::FileStatus st;
        ASSERT_TRUE(plat::stat("c:\\dir\\big.bin", st));
        EXPECT_EQ(st.size, size);
    }
}

TEST_F(Files, AFifoIsNeitherOpenedNorWaitedFor) {
    ASSERT_EQ(::mkfifo((cdrive_ / "dir/pipe").c_str(), 0666), 0);
    expect_fails(plat::open("c:\\dir\\pipe", plat::open_read) >= 0, 13);
    expect_fails(plat::fopen("c:\\dir\\pipe", "rb") != nullptr, 13);
    std::string data;
    expect_fails(plat::read_file("c:\\dir\\pipe", data), 13);
}

// A service judges the place a call acts on before it acts: what a call by
// path reached, and what a walk reports, is where the name leads on disk,
// or for a call that takes a link away, the link's own place.
TEST_F(Files, CallsActOnThePlaceTheirWalkReports) {
    std::vector<std::pair<std::string, bool>> seen;
    plat::test_seam::set_between_walk_and_act([&](const std::string& host, bool write) {
        seen.emplace_back(host, write);
    });
    fs::create_symlink("Sub", cdrive_ / "dir/alias");
    int fd = plat::open("c:\\DIR\\A.TXT", plat::open_read);
    EXPECT_GE(fd, 0);
    if (fd >= 0) plat::close(fd);
    ASSERT_TRUE(plat::mkdir("c:\\dir\\alias\\x"));
    EXPECT_TRUE(fs::is_directory(cdrive_ / "dir/Sub/x"));
    EXPECT_TRUE(plat::rmdir("c:\\dir\\alias"));  // only the link goes
    EXPECT_TRUE(fs::is_directory(cdrive_ / "dir/Sub/x"));
    plat::test_seam::set_between_walk_and_act(nullptr);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair((cdrive_ / "dir/a.txt").string(), false));
    EXPECT_EQ(seen[1], std::make_pair((cdrive_ / "dir/Sub/x").string(), true));
    EXPECT_EQ(seen[2], std::make_pair((cdrive_ / "dir/alias").string(), true));

    fs::create_symlink("Sub", cdrive_ / "dir/alias");
    struct Case {
        const char* path;
        plat::Resolve mode;
        std::string host;
    } cases[] = {
        {"c:\\DIR\\A.TXT", plat::Resolve::existing, (cdrive_ / "dir/a.txt").string()},
        {"c:\\dir\\alias\\y", plat::Resolve::parent_exists, (cdrive_ / "dir/Sub/y").string()},
        {"c:\\dir\\ALIAS", plat::Resolve::existing, (cdrive_ / "dir/Sub").string()},
        {"c:\\dir\\ALIAS", plat::Resolve::entry, (cdrive_ / "dir/alias").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        plat::Entry entry;
        ASSERT_TRUE(plat::walk(c.path, c.mode, entry));
        EXPECT_EQ(entry.host(), c.host);
    }
}

}  // namespace
