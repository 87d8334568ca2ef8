// The NFS service over the wire, with a client from the standard NFS version 2
// and MOUNT definitions.

#include "nfs_client.h"
#include "netd_suite.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace nfs_client;

namespace {

// The later line of the exports file comes first in the table. Drive d is a
// whole exported drive, e an empty one; c:\deep itself is not exported, only
// c:\deep\inner.
const char* const kExports =
    "c:\\pub;1  \r\n"
    "c:\\ro;0  -rw alice \r\n"
    "c:\\list;2 127.0.0.2 \r\n"
    "c:\\only 127.0.0.2;1  \r\n"
    "c:\\deep\\inner;1  \r\n"
    "d:\\;1  \r\n"
    "e:\\;1  \r\n";

constexpr int kHourAdj = 5;
constexpr u_int kUnset = 0xFFFFFFFF;
constexpr uid_t kAliceUid = 500;
constexpr gid_t kAliceGid = 100;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_host(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What the server process holds open, as host paths.
std::vector<std::string> open_files(pid_t pid) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_error;
        fs::path target = fs::read_symlink(fd.path(), link_error);
        if (!link_error)
            files.push_back(target.string());
    }
    return files;
}

size_t times_open(pid_t pid, const fs::path& file) {
    auto files = open_files(pid);
    return static_cast<size_t>(std::count(files.begin(), files.end(), file.string()));
}

class Nfs : public NetdSuite {
protected:
    static void SetUpTestSuite() {
        NetdSuite::SetUpTestSuite();
        install->write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n[nfs]\r\nhourAdj=" +
                                               std::to_string(kHourAdj) + "\r\n");
        install->write_c("velta/exports", kExports);
        install->write_c("velta/nfsusers", "alice pw 500 100\r\nbob pw 501 100\r\n");
        c = fs::canonical(install->drive_c());
        d = fs::canonical(fs::path(install->windir()).parent_path()) / "drive_d";
        fs::path e = d.parent_path() / "drive_e";
        fs::create_directories(d);
        fs::create_directories(e);
        fs::create_directory_symlink(d, fs::path(install->windir()) / "dosdevices" / "d:");
        fs::create_directory_symlink(e, fs::path(install->windir()) / "dosdevices" / "e:");
        for (const char* dir : {"pub", "ro", "list", "only", "deep/inner"})
            fs::create_directories(c / dir);
        write_host(d / "on_d.txt", "d");
        ASSERT_NO_FATAL_FAILURE(start_netd());
        for (const char* path : {"c:/pub", "c:/ro", "c:/list", "c:/deep/inner", "d:/"}) {
            Mounted m = mount(path);
            ASSERT_EQ(m.status, 0) << path;
            roots[path] = m.handle;
        }
        Mounted only = mount("c:/only", "127.0.0.2");
        ASSERT_EQ(only.status, 0);
        roots["c:/only"] = only.handle;
    }

    // A handle by LOOKUP below an export root, one name after another.
    Handle walk(const std::string& root, const std::vector<std::string>& names) {
        Handle handle = roots.at(root);
        for (const std::string& name : names) {
            DirOpReply r = client.lookup(handle, name);
            EXPECT_EQ(r.status, 0) << name;
            handle = r.handle;
        }
        return handle;
    }
    Handle pub(const std::string& name) { return walk("c:/pub", {name}); }

    static fs::path c, d;
    static std::map<std::string, Handle> roots;
    Client client;
};
fs::path Nfs::c, Nfs::d;
std::map<std::string, Handle> Nfs::roots;

TEST_F(Nfs, AttributesFollowTheFileAndItsDrive) {
    write_host(c / "pub/attrs/plain.txt", std::string(100, 'p'));
    write_host(c / "pub/attrs/readonly.txt", "r");
    fs::permissions(c / "pub/attrs/readonly.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    write_host(c / "pub/attrs/empty.txt", "");
    write_host(c / "pub/attrs/k1025.bin", std::string(1025, 'k'));
    write_host(c / "pub/attrs/k1024.bin", std::string(1024, 'k'));
    for (const char* name : {"sub/a", "sub/b", "sub/c"})
        write_host(c / "pub/attrs" / name, "");
    fs::create_directories(c / "pub/attrs/sub/x");
    fs::create_directories(c / "pub/attrs/sub/y");

    struct Case {
        std::string name;
        uint32_t type, mode, nlink, size, blocks;
    };
    const Case cases[] = {
        {"plain.txt", NFREG, 0100777, 1, 100, 1},   {"readonly.txt", NFREG, 0100555, 1, 1, 1},
        {"empty.txt", NFREG, 0100777, 1, 0, 0},     {"k1025.bin", NFREG, 0100777, 1, 1025, 2},
        {"k1024.bin", NFREG, 0100777, 1, 1024, 1},  {"sub", NFDIR, 040777, 3 + 2 + 2, 1024, 1},
    };
    for (const Case& k : cases) {
        Handle handle = walk("c:/pub", {"attrs", k.name});
        AttrReply r = client.getattr(handle);
        ASSERT_EQ(r.status, 0) << k.name;
        const fattr& a = r.attributes;
        EXPECT_EQ(a.type, k.type) << k.name;
        EXPECT_EQ(a.mode, k.mode) << k.name;
        EXPECT_EQ(a.nlink, k.nlink) << k.name;
        EXPECT_EQ(a.size, k.size) << k.name;
        EXPECT_EQ(a.blocks, k.blocks) << k.name;
        EXPECT_EQ(a.blocksize, 8192u) << k.name;
        EXPECT_EQ(a.uid, 0u);
        EXPECT_EQ(a.gid, 0u);
        EXPECT_EQ(a.rdev, 3u) << "drive c";
        EXPECT_EQ(a.fsid, 3u) << "drive c";
        EXPECT_EQ(a.fileid, field(handle, 4)) << k.name;
        struct stat st;
        ASSERT_EQ(::stat((c / "pub/attrs" / k.name).c_str(), &st), 0);
        EXPECT_EQ(a.mtime.seconds, static_cast<u_int>(st.st_mtime)) << k.name;
        EXPECT_EQ(a.atime.seconds, a.mtime.seconds);
        EXPECT_EQ(a.ctime.seconds, a.mtime.seconds);
        EXPECT_EQ(a.mtime.useconds, 0u);
    }

    AttrReply drive_d = client.getattr(roots.at("d:/"));
    ASSERT_EQ(drive_d.status, 0);
    EXPECT_EQ(drive_d.attributes.type, NFDIR);
    EXPECT_EQ(drive_d.attributes.size, 1024u);
    EXPECT_EQ(drive_d.attributes.rdev, 4u);
    EXPECT_EQ(drive_d.attributes.fsid, 4u);
}

TEST_F(Nfs, LookupOfDotAndDotDot) {
    fs::create_directories(c / "pub/up/down");
    Handle root = roots.at("c:/pub");
    Handle up = pub("up");
    Handle down = walk("c:/pub", {"up", "down"});

    DirOpReply dot = client.lookup(down, ".");
    ASSERT_EQ(dot.status, 0);
    EXPECT_EQ(dot.handle, down) << "the request's handle, byte for byte";

    DirOpReply parent = client.lookup(down, "..");
    ASSERT_EQ(parent.status, 0);
    EXPECT_EQ(parent.handle, up);

    DirOpReply above_root = client.lookup(root, "..");
    ASSERT_EQ(above_root.status, 0);
    EXPECT_EQ(above_root.handle, root) << "an export root is its own parent";
    DirOpReply above_drive = client.lookup(roots.at("d:/"), "..");
    ASSERT_EQ(above_drive.status, 0);
    EXPECT_EQ(above_drive.handle, roots.at("d:/"));

    // The parent comes from the table: bytes 16-19 of the client's handle
    // name nothing the server goes by, and a forged value makes the handle stale.
    EXPECT_EQ(client.lookup(with_field(down, 16, field(root, 4)), "..").status, NFSERR_STALE);
}

TEST_F(Nfs, LookupRefusesWildcardsAndSeparators) {
    write_host(c / "pub/names/file.txt", "x");
    fs::create_directories(c / "pub/names/a");
    write_host(c / "pub/names/a/b", "in a");
    Handle names = pub("names");
    for (const char* name : {"*", "*.*", "f*.txt", "file.tx?", "a\\b", "a/b", "c:", "missing.txt", "", "...", " "})
        EXPECT_EQ(client.lookup(names, name).status, NFSERR_NOENT) << name;
    EXPECT_EQ(client.lookup(walk("c:/pub", {"names", "file.txt"}), "x").status, NFSERR_NOENT)
        << "a file is not a directory";
}

TEST_F(Nfs, EverySpellingOfANameGivesTheOneHandleOfTheFile) {
    write_host(c / "pub/Case.txt", "case");
    write_host(c / "pub/A Long Name.text", "long");
    DirOpReply exact = client.lookup(roots.at("c:/pub"), "Case.txt");
    ASSERT_EQ(exact.status, 0);
    for (const char* name : {"CASE.TXT", "case.txt", "Case.txt.", "case.TXT .", "cASE.tXT"}) {
        DirOpReply other = client.lookup(roots.at("c:/pub"), name);
        ASSERT_EQ(other.status, 0) << name;
        EXPECT_EQ(other.handle, exact.handle) << name;
        EXPECT_EQ(other.attributes.fileid, exact.attributes.fileid) << name;
    }
    DirOpReply long_name = client.lookup(roots.at("c:/pub"), "A Long Name.text");
    ASSERT_EQ(long_name.status, 0);
    EXPECT_EQ(client.lookup(roots.at("c:/pub"), "ALONGN~1.TEX").handle, long_name.handle);
    EXPECT_EQ(client.lookup(roots.at("c:/pub"), "a long name.TEXT").handle, long_name.handle);

    // A client cycling through the spellings of one name takes no new
    // numbers: the next new file gets the number after the last one.
    std::string name = "spelling";
    write_host(c / "pub" / name, "s");
    uint32_t first = client.lookup(roots.at("c:/pub"), name).attributes.fileid;
    for (unsigned bits = 0; bits < 256; ++bits) {
        std::string variant = name;
        for (size_t i = 0; i < variant.size(); ++i)
            if (bits & (1u << i))
                variant[i] = static_cast<char>(variant[i] - 'a' + 'A');
        ASSERT_EQ(client.lookup(roots.at("c:/pub"), variant).attributes.fileid, first) << variant;
    }
    write_host(c / "pub/after-spellings", "a");
    EXPECT_EQ(client.lookup(roots.at("c:/pub"), "after-spellings").attributes.fileid, first + 1);
}

TEST_F(Nfs, SymlinksInsideTheDriveAreTheirTargetsOthersAreAbsent) {
    write_host(c / "pub/links/target.txt", "the target");
    write_host(c / "outside.txt", "outside the export, inside the drive");
    fs::create_symlink(c / "pub/links/target.txt", c / "pub/links/inside");
    fs::create_symlink(c / "outside.txt", c / "pub/links/elsewhere_on_c");
    fs::create_symlink("/etc/passwd", c / "pub/links/off_the_drive");
    Handle links = pub("links");

    DirOpReply inside = client.lookup(links, "inside");
    ASSERT_EQ(inside.status, 0);
    EXPECT_EQ(inside.attributes.type, NFREG);
    EXPECT_EQ(inside.attributes.size, 10u);
    EXPECT_EQ(client.read(inside.handle, 0, 100).data, "the target");
    EXPECT_EQ(client.lookup(links, "elsewhere_on_c").status, NFSERR_ACCES) << "no export holds where it leads";
    EXPECT_EQ(client.lookup(links, "off_the_drive").status, NFSERR_NOENT);

    std::set<std::string> listed;
    for (const DirEntry& e : client.readdir(links, 0, 1024).entries)
        listed.insert(e.name);
    EXPECT_EQ(listed, (std::set<std::string>{".", "..", "target.txt", "inside", "elsewhere_on_c"}));
}

TEST_F(Nfs, ReadCountsAndOffsets) {
    std::string big(20000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    write_host(c / "pub/read/big.bin", big);
    write_host(c / "pub/read/small.txt", std::string(100, 's'));
    Handle big_handle = walk("c:/pub", {"read", "big.bin"});
    Handle small_handle = walk("c:/pub", {"read", "small.txt"});

    struct Case {
        Handle* handle;
        uint32_t offset, count;
        std::string expected;
    };
    Case cases[] = {
        {&big_handle, 0, 8192, big.substr(0, 8192)},
        {&big_handle, 0, 8193, big.substr(0, 8192)},  // cut to what one reply carries
        {&big_handle, 0, 65535, big.substr(0, 8192)},
        {&big_handle, 12345, 100, big.substr(12345, 100)},
        {&big_handle, 19000, 8192, big.substr(19000)},
        {&big_handle, 20000, 10, ""},
        {&big_handle, 0xFFFFFF00u, 10, ""},  // past the end, and past 2 GiB
        {&small_handle, 0, 8193, std::string(100, 's')},
        {&small_handle, 0, 0, ""},
    };
    for (const Case& k : cases) {
        ReadReply r = client.read(*k.handle, k.offset, k.count);
        ASSERT_EQ(r.status, 0) << k.offset << " " << k.count;
        EXPECT_EQ(r.data, k.expected) << k.offset << " " << k.count;
    }
    ReadReply with_attributes = client.read(small_handle, 0, 10);
    EXPECT_EQ(with_attributes.attributes.size, 100u);
    EXPECT_EQ(with_attributes.attributes.fileid, field(small_handle, 4));

    EXPECT_EQ(client.read(pub("read"), 0, 100).status, NFSERR_IO) << "a directory cannot be read";
    fs::remove(c / "pub/read/small.txt");
    EXPECT_EQ(client.read(small_handle, 0, 100).status, NFSERR_NOENT);
}

TEST_F(Nfs, ReadCacheKeepsTheLastFiveFilesOpen) {
    std::vector<Handle> handles;
    for (int i = 1; i <= 6; ++i) {
        write_host(c / "pub/cache" / ("f" + std::to_string(i)), "content " + std::to_string(i));
        handles.push_back(walk("c:/pub", {"cache", "f" + std::to_string(i)}));
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        ReadReply r = client.read(handles[i], 0, 100);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.data, "content " + std::to_string(i + 1));
    }
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(times_open(netd->pid(), c / "pub/cache" / ("f" + std::to_string(i))), i == 1 ? 0u : 1u)
            << "f" << i;
    // Reading a cached file again reopens it (its attributes are read first,
    // which closes its stream) and leaves it open once.
    ASSERT_EQ(client.read(handles[5], 0, 100).status, 0);
    EXPECT_EQ(times_open(netd->pid(), c / "pub/cache/f6"), 1u);
}

TEST_F(Nfs, WriteKeepsTheFileOpenUntilAnotherProcedure) {
    write_host(c / "pub/wc/target", "");
    Handle target = walk("c:/pub", {"wc", "target"});
    pid_t pid = netd->pid();

    AttrReply first = client.write(target, 0, "one");
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(times_open(pid, c / "pub/wc/target"), 1u);

    // Moved away behind the server's back: only a descriptor opened before
    // the move can still reach the file.
    fs::rename(c / "pub/wc/target", c / "pub/wc/moved");
    AttrReply second = client.write(target, 3, "two");
    ASSERT_EQ(second.status, 0) << "the second WRITE opened nothing";
    EXPECT_EQ(text_of(c / "pub/wc/moved"), "onetwo");
    EXPECT_EQ(second.attributes.size, 6u);
    EXPECT_EQ(times_open(pid, c / "pub/wc/moved"), 1u);

    // Any other procedure closes it; the next WRITE opens the path again.
    ASSERT_EQ(client.getattr(roots.at("c:/pub")).status, 0);
    EXPECT_EQ(times_open(pid, c / "pub/wc/moved"), 0u);
    EXPECT_EQ(client.write(target, 6, "three").status, NFSERR_NOENT);
    fs::rename(c / "pub/wc/moved", c / "pub/wc/target");
    ASSERT_EQ(client.write(target, 6, "three").status, 0);
    EXPECT_EQ(times_open(pid, c / "pub/wc/target"), 1u);
    EXPECT_EQ(text_of(c / "pub/wc/target"), "onetwothree");
}

TEST_F(Nfs, WriteRepliesCarryTheHourAdjustedAccessTime) {
    write_host(c / "pub/hour.txt", "0123456789");
    Handle handle = pub("hour.txt");
    AttrReply r = client.write(handle, 2, "ab");
    ASSERT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(::stat((c / "pub/hour.txt").c_str(), &st), 0);
    EXPECT_EQ(r.attributes.mtime.seconds, static_cast<u_int>(st.st_atime - kHourAdj * 3600));
    EXPECT_EQ(r.attributes.atime.seconds, r.attributes.mtime.seconds);
    EXPECT_EQ(r.attributes.ctime.seconds, r.attributes.mtime.seconds);
    EXPECT_EQ(r.attributes.mode, 0100777u);
    EXPECT_EQ(r.attributes.size, 10u);
    EXPECT_EQ(r.attributes.fileid, field(handle, 4));
    EXPECT_EQ(text_of(c / "pub/hour.txt"), "01ab456789");

    AttrReply plain = client.getattr(handle);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.attributes.mtime.seconds, static_cast<u_int>(st.st_mtime)) << "no adjustment outside WRITE";
}

// Every entry of a listing, following the cookies from the start until a
// reply says eof; then the call a client makes with the last cookie it got.
struct Listing {
    std::vector<DirEntry> entries;
    int calls = 0;
    int status = 0;                // the first status other than OK
    bool empty_before_eof = false; // a reply without entries did not end the listing
    bool eof_with_last = false;    // the reply that held the last entry said eof
    ReaddirReply after_last;       // asked again from the last entry's cookie
};

Listing list_all(Client& client, const Handle& dir, uint32_t count) {
    Listing listing;
    uint32_t cookie = 0;
    while (listing.calls < 10000) {
        ReaddirReply r = client.readdir(dir, cookie, count);
        ++listing.calls;
        if (r.status != 0) {
            listing.status = r.status;
            return listing;
        }
        listing.entries.insert(listing.entries.end(), r.entries.begin(), r.entries.end());
        if (r.entries.empty()) {
            listing.empty_before_eof = !r.eof;
            break;
        }
        listing.eof_with_last = r.eof;
        if (r.eof)
            break;
        cookie = r.entries.back().cookie;
    }
    if (!listing.entries.empty())
        listing.after_last = client.readdir(dir, listing.entries.back().cookie, count);
    return listing;
}

// A listing that has everything `expected` names once, ends on the reply that
// holds its last entry, and stays ended when asked from the last cookie.
void expect_whole_listing(const Listing& listing, const std::set<std::string>& expected, const std::string& what) {
    ASSERT_EQ(listing.status, 0) << what;
    std::multiset<std::string> seen;
    for (const DirEntry& e : listing.entries)
        seen.insert(e.name);
    EXPECT_EQ(seen, std::multiset<std::string>(expected.begin(), expected.end())) << what;
    for (size_t i = 0; i < listing.entries.size(); ++i)
        ASSERT_EQ(listing.entries[i].cookie, 272u * (i + 1)) << what;
    EXPECT_FALSE(listing.empty_before_eof) << what;
    EXPECT_TRUE(listing.eof_with_last) << what << ": the reply with the last entry did not say eof";
    EXPECT_EQ(listing.after_last.status, 0) << what << ": from the last cookie";
    EXPECT_TRUE(listing.after_last.entries.empty()) << what;
    EXPECT_TRUE(listing.after_last.eof) << what;
}

TEST_F(Nfs, ReaddirOfASmallDirectory) {
    write_host(c / "pub/small/a.txt", "a");
    Handle dir = pub("small");
    uint32_t fileid = client.getattr(dir).attributes.fileid;

    ReaddirReply r = client.readdir(dir, 0, 1024);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.eof);
    ASSERT_EQ(r.entries.size(), 3u);
    const char* names[] = {".", "..", "a.txt"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.entries[i].name, names[i]);
        EXPECT_EQ(r.entries[i].cookie, 272u * (i + 1));
    }
    EXPECT_EQ(r.entries[0].fileid, fileid);
    EXPECT_EQ(r.entries[1].fileid, fileid) << "\"..\" carries the directory's own number";
    EXPECT_EQ(r.entries[2].fileid, client.lookup(dir, "a.txt").attributes.fileid);

    ReaddirReply from_second = client.readdir(dir, 272, 1024);
    ASSERT_EQ(from_second.status, 0);
    ASSERT_EQ(from_second.entries.size(), 2u);
    EXPECT_EQ(from_second.entries[0].name, "..");

    // From the last entry's cookie, or one past the end: the listing is over.
    for (uint32_t cookie : {3 * 272u, 100 * 272u}) {
        ReaddirReply end = client.readdir(dir, cookie, 1024);
        EXPECT_EQ(end.status, 0) << cookie;
        EXPECT_TRUE(end.entries.empty()) << cookie;
        EXPECT_TRUE(end.eof) << cookie;
    }
    EXPECT_EQ(client.readdir(walk("c:/pub", {"small", "a.txt"}), 0, 1024).status, NFSERR_NOENT) << "a file";
}

TEST_F(Nfs, ReaddirOfDriveRoots) {
    ReaddirReply d_root = client.readdir(roots.at("d:/"), 0, 1024);
    ASSERT_EQ(d_root.status, 0);
    ASSERT_EQ(d_root.entries.size(), 1u) << "a drive root lists no \".\" or \"..\"";
    EXPECT_EQ(d_root.entries[0].name, "on_d.txt");
    EXPECT_EQ(d_root.entries[0].cookie, 272u);
    EXPECT_TRUE(d_root.eof);

    Mounted e = mount("e:/");
    ASSERT_EQ(e.status, 0);
    ReaddirReply empty = client.readdir(e.handle, 0, 1024);
    EXPECT_EQ(empty.status, 0) << "an empty drive root is listed as empty";
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_TRUE(empty.eof);
}

TEST_F(Nfs, ReaddirContinuationListsEveryEntryOnce) {
    std::set<std::string> expected = {".", ".."};
    for (int i = 0; i < 300; ++i) {
        std::string name = "entry_" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
        write_host(c / "pub/many" / name, "");
        expected.insert(name);
    }
    Handle dir = pub("many");
    for (uint32_t count : {1024u, 100u, 1u}) {
        Listing listing = list_all(client, dir, count);
        expect_whole_listing(listing, expected, "count " + std::to_string(count));
        EXPECT_GT(listing.calls, 5) << count;
    }

    // Counts of 0 and above 1024 give the 1024-byte limit.
    ReaddirReply limit = client.readdir(dir, 0, 1024);
    ASSERT_EQ(limit.status, 0);
    EXPECT_FALSE(limit.eof);
    for (uint32_t count : {0u, 5000u}) {
        ReaddirReply r = client.readdir(dir, 0, count);
        ASSERT_EQ(r.status, 0) << count;
        ASSERT_EQ(r.entries.size(), limit.entries.size()) << count;
        EXPECT_EQ(r.entries.back().name, limit.entries.back().name) << count;
    }

    // A listing from the start sees what changed since the last one.
    write_host(c / "pub/many/late_arrival", "");
    Listing again = list_all(client, dir, 1024);
    EXPECT_EQ(again.entries.size(), expected.size() + 1);
}

// Directories whose listing ends exactly at a reply's byte limit, or one entry
// either side of it. On the wire an entry takes 16 bytes and its name rounded
// up to 4 ("." and ".." 20 each); the server counts a name's NUL too.
TEST_F(Nfs, ReaddirListingsEndingAtTheReplyLimit) {
    struct Case {
        uint32_t count;
        size_t name_length;
        int files;
        const char* what;
    };
    const Case cases[] = {
        {1024, 7, 40, "the last entry 24 bytes short of the limit"},
        {1024, 7, 41, "the last entry ends at the limit: 40 + 41 * 24 = 1024"},
        {1024, 7, 42, "one entry past the limit"},
        {1024, 7, 83, "a second reply 16 bytes short of the limit"},
        {1024, 7, 84, "a second reply passes the limit on its last entry: 43 * 24 = 1032"},
        {1024, 7, 85, "one entry into a third reply"},
        {1024, 11, 36, "a last entry of 28 bytes passes the limit: 40 + 35 * 28 = 1020"},
        {1024, 8, 37, "names counted 4 bytes longer than sent (28, 24): all in one reply"},
        {1024, 8, 38, "names counted longer than sent: the count ends the first reply"},
        {1000, 3, 48, "a count of 1000 met exactly: 40 + 48 * 20"},
        {1000, 3, 49, "one entry past a count of 1000"},
    };
    for (const Case& k : cases) {
        std::string dir_name = "edge_" + std::to_string(k.count) + "_" + std::to_string(k.name_length) + "_" +
                               std::to_string(k.files);
        for (int i = 0; i < k.files; ++i) {
            std::string number = std::to_string(i);
            write_host(c / "pub" / dir_name / (std::string(k.name_length - number.size(), 'n') + number), "");
        }
        std::set<std::string> on_disk = {".", ".."};
        for (const auto& entry : fs::directory_iterator(c / "pub" / dir_name))
            on_disk.insert(entry.path().filename().string());
        ASSERT_EQ(on_disk.size(), static_cast<size_t>(k.files) + 2) << k.what;
        expect_whole_listing(list_all(client, pub(dir_name), k.count), on_disk, k.what);
    }
}

TEST_F(Nfs, StatfsReportsTheDrive) {
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(c.c_str(), &vfs), 0);
    uint64_t sectors = std::max<uint64_t>((vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize) / 512, 1);
    uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(sectors * vfs.f_blocks, UINT32_MAX) / 2);

    StatfsReply r = client.statfs(pub("."));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.fs.tsize, 512u);
    EXPECT_EQ(r.fs.bsize, 1024u);
    EXPECT_EQ(r.fs.blocks, total);
    EXPECT_EQ(r.fs.bavail, r.fs.bfree);
    EXPECT_LE(r.fs.bfree, r.fs.blocks);
    EXPECT_GT(r.fs.bfree, 0u);
}

// The write procedures under each access code, from each kind of caller.
TEST_F(Nfs, WriteProceduresFollowTheAccessCode) {
    struct Case {
        const char* root;  // export
        const char* source;
        bool alice;
        bool allowed;
    };
    const Case cases[] = {
        {"c:/pub", nullptr, false, true},  {"c:/pub", "127.0.0.2", false, true},  {"c:/pub", nullptr, true, true},
        {"c:/ro", nullptr, false, false},  {"c:/ro", "127.0.0.2", false, false},  {"c:/ro", nullptr, true, true},
        {"c:/list", nullptr, false, false}, {"c:/list", "127.0.0.2", false, true}, {"c:/list", nullptr, true, false},
    };
    int n = 0;
    for (const Case& k : cases) {
        std::string p = "w" + std::to_string(n++);
        std::string label = std::string(k.root) + " from " + (k.source ? k.source : "127.0.0.1") +
                            (k.alice ? " as alice" : "");
        fs::path dir = c / std::string(k.root).substr(3);
        write_host(dir / (p + "_file"), "keep");
        write_host(dir / (p + "_attrs"), "keep");
        fs::create_directories(dir / (p + "_olddir"));

        Client caller(k.source);
        ASSERT_TRUE(caller.ok());
        if (k.alice)
            caller.as_user(kAliceUid, kAliceGid);
        Handle root = roots.at(k.root);
        int want = k.allowed ? 0 : NFSERR_ACCES;

        EXPECT_EQ(caller.create(root, p + "_new").status, want) << label;
        EXPECT_EQ(fs::exists(dir / (p + "_new")), k.allowed) << label;

        DirOpReply file = caller.lookup(root, p + "_file");
        ASSERT_EQ(file.status, 0) << label << ": reading is for everyone";
        EXPECT_EQ(caller.write(file.handle, 0, "DATA").status, want) << label;
        EXPECT_EQ(text_of(dir / (p + "_file")), k.allowed ? "DATA" : "keep") << label;

        EXPECT_EQ(caller.mkdir(root, p + "_dir").status, want) << label;
        EXPECT_EQ(fs::is_directory(dir / (p + "_dir")), k.allowed) << label;
        EXPECT_EQ(caller.rmdir(root, p + "_olddir"), want) << label;
        EXPECT_EQ(fs::exists(dir / (p + "_olddir")), !k.allowed) << label;

        EXPECT_EQ(caller.rename(root, p + "_file", root, p + "_moved"), want) << label;
        EXPECT_EQ(fs::exists(dir / (p + "_moved")), k.allowed) << label;
        std::string victim = k.allowed ? p + "_moved" : p + "_file";
        EXPECT_EQ(caller.remove(root, victim), want) << label;
        EXPECT_EQ(fs::exists(dir / victim), !k.allowed) << label;

        // A refused SETATTR answers 0 with the attributes as they are.
        DirOpReply attrs = caller.lookup(root, p + "_attrs");
        ASSERT_EQ(attrs.status, 0) << label;
        u_int mtime = attrs.attributes.mtime.seconds;
        sattr change = unchanged();
        change.mode = 0444;
        change.mtime = {1000000000, 0};
        AttrReply set = caller.setattr(attrs.handle, change);
        EXPECT_EQ(set.status, 0) << label;
        EXPECT_EQ(set.attributes.mode, k.allowed ? 0100555u : 0100777u) << label;
        EXPECT_EQ(set.attributes.mtime.seconds, k.allowed ? 1000000000u : mtime) << label;
    }
}

TEST_F(Nfs, WriteProcedureStatuses) {
    write_host(c / "pub/st/exists.txt", "full");
    write_host(c / "pub/st/readonly.txt", "ro");
    fs::permissions(c / "pub/st/readonly.txt", fs::perms::owner_read);
    write_host(c / "pub/st/full/inside", "");
    write_host(c / "pub/st/other.txt", "other");
    Handle st = pub("st");

    EXPECT_EQ(client.remove(st, "missing"), NFSERR_NOENT);
    EXPECT_EQ(client.rmdir(st, "missing"), NFSERR_NOENT);
    EXPECT_EQ(client.rename(st, "missing", st, "anything"), NFSERR_NOENT);
    EXPECT_EQ(client.mkdir(st, "full").status, NFSERR_EXIST);
    EXPECT_EQ(client.rename(st, "exists.txt", st, "other.txt"), NFSERR_EXIST);
    EXPECT_EQ(text_of(c / "pub/st/other.txt"), "other") << "a rename never replaces its target";
    EXPECT_EQ(client.rename(st, "other.txt", roots.at("d:/"), "other.txt"), 18) << "nor crosses drives";
    EXPECT_EQ(client.rmdir(st, "full"), 66) << "not empty: NFSERR_NOTEMPTY";
    EXPECT_TRUE(fs::exists(c / "pub/st/full/inside"));
    EXPECT_EQ(client.remove(st, "readonly.txt"), NFSERR_ACCES);
    EXPECT_TRUE(fs::exists(c / "pub/st/readonly.txt"));
    Handle readonly = walk("c:/pub", {"st", "readonly.txt"});
    EXPECT_EQ(client.write(readonly, 0, "x").status, NFSERR_ACCES);
    EXPECT_EQ(client.write(readonly, 0, "x").status, NFSERR_ACCES) << "and again";
    EXPECT_EQ(client.write(walk("c:/pub", {"st", "full"}), 0, "x").status, NFSERR_ACCES) << "a directory";

    // Creating an existing file empties it.
    DirOpReply created = client.create(st, "exists.txt");
    ASSERT_EQ(created.status, 0);
    EXPECT_EQ(created.attributes.size, 0u);
    EXPECT_EQ(text_of(c / "pub/st/exists.txt"), "");
    EXPECT_EQ(created.handle, walk("c:/pub", {"st", "exists.txt"}));

    DirOpReply made = client.mkdir(st, "made");
    ASSERT_EQ(made.status, 0);
    EXPECT_EQ(made.attributes.type, NFDIR);
    EXPECT_EQ(made.attributes.mode, 040777u);
    EXPECT_EQ(made.attributes.nlink, 2u);

    // Names that are no single component of the directory, or name the
    // directory itself once trailing dots and blanks are gone.
    fs::create_directories(c / "pub/st/empty");
    Handle empty = walk("c:/pub", {"st", "empty"});
    for (const char* name : {"", "...", ". ", " "})
        EXPECT_EQ(client.rmdir(empty, name), NFSERR_ACCES) << "\"" << name << "\"";
    EXPECT_TRUE(fs::is_directory(c / "pub/st/empty"));
    for (const char* name : {"a\\b", "a/b", "a:b", ".", "..", "", "..."}) {
        EXPECT_EQ(client.create(st, name).status, NFSERR_ACCES) << name;
        EXPECT_EQ(client.mkdir(st, name).status, NFSERR_ACCES) << name;
        EXPECT_EQ(client.remove(st, name), NFSERR_ACCES) << name;
        EXPECT_EQ(client.rmdir(st, name), NFSERR_ACCES) << name;
        EXPECT_EQ(client.rename(st, "other.txt", st, name), NFSERR_ACCES) << name;
        EXPECT_EQ(client.rename(st, name, st, "x"), NFSERR_ACCES) << name;
    }
    EXPECT_EQ(client.remove(walk("c:/pub", {"st"}), "full\\inside"), NFSERR_ACCES);
    EXPECT_TRUE(fs::exists(c / "pub/st/full/inside"));
    EXPECT_TRUE(fs::exists(c / "pub/st/other.txt"));
}

// A handle names its file, not the name the file had when the handle was
// made: RENAME moves the file's number with it, REMOVE retires the number.
TEST_F(Nfs, HandlesFollowTheirFilesAcrossRenameAndRemove) {
    write_host(c / "pub/old/gone.txt", "g");
    write_host(c / "pub/old/before.txt", "b");
    Handle old = pub("old");
    Handle gone = walk("c:/pub", {"old", "gone.txt"});
    Handle before = walk("c:/pub", {"old", "before.txt"});

    ASSERT_EQ(client.remove(old, "gone.txt"), 0);
    EXPECT_EQ(client.getattr(gone).status, NFSERR_STALE);
    EXPECT_EQ(client.read(gone, 0, 10).status, NFSERR_STALE);
    DirOpReply again = client.create(old, "gone.txt");
    ASSERT_EQ(again.status, 0);
    EXPECT_NE(again.attributes.fileid, field(gone, 4)) << "a removed file's number went to a new file";
    EXPECT_EQ(client.getattr(gone).status, NFSERR_STALE);

    ASSERT_EQ(client.rename(old, "before.txt", old, "after.txt"), 0);
    AttrReply moved = client.getattr(before);
    ASSERT_EQ(moved.status, 0);
    EXPECT_EQ(moved.attributes.size, 1u);
    DirOpReply after = client.lookup(old, "after.txt");
    ASSERT_EQ(after.status, 0);
    EXPECT_EQ(after.attributes.fileid, field(before, 4));

    // Across directories of the same drive, still through the first handle.
    fs::create_directories(c / "pub/old2");
    ASSERT_EQ(client.rename(old, "after.txt", pub("old2"), "after.txt"), 0);
    EXPECT_EQ(client.write(before, 1, "+").status, 0);
    EXPECT_EQ(text_of(c / "pub/old2/after.txt"), "b+");
}

// The sequence `echo original > x; exec 3>>x; mv x y; echo intruder > x;
// echo via-open-fd >&3` as a client sends it, and the ways a client goes on
// using a handle after a rename.
TEST_F(Nfs, RenamedFilesKeepTheirHandles) {
    fs::create_directories(c / "pub/mv");
    Handle dir = pub("mv");

    DirOpReply x = client.create(dir, "x");
    ASSERT_EQ(x.status, 0);
    ASSERT_EQ(client.write(x.handle, 0, "original\n").status, 0);
    ASSERT_EQ(client.rename(dir, "x", dir, "y"), 0);
    DirOpReply intruder = client.create(dir, "x");
    ASSERT_EQ(intruder.status, 0);
    EXPECT_NE(intruder.handle, x.handle);
    EXPECT_NE(intruder.attributes.fileid, x.attributes.fileid);
    ASSERT_EQ(client.write(intruder.handle, 0, "intruder\n").status, 0);
    AttrReply appended = client.write(x.handle, 9, "via-open-fd\n");
    ASSERT_EQ(appended.status, 0);
    EXPECT_EQ(appended.attributes.fileid, x.attributes.fileid);
    EXPECT_EQ(text_of(c / "pub/mv/x"), "intruder\n");
    EXPECT_EQ(text_of(c / "pub/mv/y"), "original\nvia-open-fd\n");

    // The client's unlink of an open file: RENAME to .nfsXXXX, then writes
    // and reads through the handle until the last close removes it.
    DirOpReply open = client.create(dir, "open.txt");
    ASSERT_EQ(open.status, 0);
    ASSERT_EQ(client.rename(dir, "open.txt", dir, ".nfs0000000012340001"), 0);
    ASSERT_EQ(client.write(open.handle, 0, "kept").status, 0);
    ReadReply back = client.read(open.handle, 0, 100);
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(back.data, "kept");
    EXPECT_FALSE(fs::exists(c / "pub/mv/open.txt"));
    ASSERT_EQ(client.remove(dir, ".nfs0000000012340001"), 0);
    EXPECT_EQ(client.getattr(open.handle).status, NFSERR_STALE);

    // A renamed directory takes what lies below it along.
    write_host(c / "pub/mv/sub/inner/deep.txt", "deep");
    Handle sub = walk("c:/pub", {"mv", "sub"});
    Handle inner = walk("c:/pub", {"mv", "sub", "inner"});
    Handle deep = walk("c:/pub", {"mv", "sub", "inner", "deep.txt"});
    ASSERT_EQ(client.rename(dir, "sub", dir, "sub2"), 0);
    DirOpReply below = client.lookup(inner, "deep.txt");
    ASSERT_EQ(below.status, 0);
    EXPECT_EQ(below.handle, deep);
    EXPECT_EQ(client.read(deep, 0, 10).data, "deep");
    DirOpReply up = client.lookup(sub, "..");
    ASSERT_EQ(up.status, 0);
    EXPECT_EQ(up.handle, dir);
    ASSERT_EQ(client.mkdir(dir, "sub").status, 0);
    EXPECT_EQ(client.lookup(sub, "inner").status, 0) << "the old handle left the directory it names";
    EXPECT_NE(client.lookup(dir, "sub").handle, sub);

    // A name spelled otherwise than on disk moves the file's own entry.
    DirOpReply cased = client.create(dir, "Cased.txt");
    ASSERT_EQ(cased.status, 0);
    ASSERT_EQ(client.rename(dir, "CASED.TXT", dir, "renamed.txt"), 0);
    EXPECT_EQ(client.getattr(cased.handle).status, 0);
    EXPECT_EQ(field(client.lookup(dir, "renamed.txt").handle, 4), field(cased.handle, 4));
}

TEST_F(Nfs, SetattrChanges) {
    const std::string tail(5000, 't');
    const std::string five_k = "12345" + tail.substr(5);
    struct Case {
        std::string name;
        std::string before;
        bool read_only;  // before
        u_int mode, size;
        uint32_t want_mode;
        std::string want_text;
    };
    const Case cases[] = {
        {"to_writable", "12345", true, 0644, kUnset, 0100777, "12345"},
        {"to_readonly", "12345", false, 0444, kUnset, 0100555, "12345"},
        {"emptied", "12345", false, kUnset, 0, 0100777, ""},
        {"extended", "12345", false, kUnset, 100, 0100777, "12345" + std::string(95, '\0')},
        {"shrunk", five_k, false, kUnset, 1000, 0100777, five_k.substr(0, 1000)},
        {"same_size", "12345", false, kUnset, 5, 0100777, "12345"},
        // The size is applied before the file becomes read-only, and after
        // it became writable.
        {"emptied_then_readonly", "12345", false, 0444, 0, 0100555, ""},
        {"writable_then_shrunk", "12345", true, 0644, 2, 0100777, "12"},
        {"nothing", "12345", false, kUnset, kUnset, 0100777, "12345"},
    };
    for (const Case& k : cases) {
        fs::path host = c / "pub/set" / k.name;
        write_host(host, k.before);
        if (k.read_only)
            fs::permissions(host, fs::perms::owner_read);
        Handle handle = walk("c:/pub", {"set", k.name});
        ASSERT_EQ(client.read(handle, 0, 10).status, 0) << "a cached read stream must not outlive the change";
        sattr change = unchanged();
        change.mode = k.mode;
        change.size = k.size;
        AttrReply r = client.setattr(handle, change);
        ASSERT_EQ(r.status, 0) << k.name;
        EXPECT_EQ(r.attributes.mode, k.want_mode) << k.name;
        EXPECT_EQ(r.attributes.size, k.want_text.size()) << k.name;
        EXPECT_EQ(text_of(host), k.want_text) << k.name;
        EXPECT_EQ(client.read(handle, 0, 8192).data, k.want_text.substr(0, 8192)) << k.name;
        EXPECT_EQ((fs::status(host).permissions() & fs::perms::owner_write) != fs::perms::none,
                  k.want_mode == 0100777u)
            << k.name;
    }

    // A time given with a size is not overwritten by the size change.
    write_host(c / "pub/set/sized_and_timed", "12345");
    sattr both = unchanged();
    both.size = 3;
    both.mtime = {1000000000, 0};
    AttrReply sized = client.setattr(walk("c:/pub", {"set", "sized_and_timed"}), both);
    ASSERT_EQ(sized.status, 0);
    EXPECT_EQ(sized.attributes.size, 3u);
    EXPECT_EQ(sized.attributes.mtime.seconds, 1000000000u);

    // The last-write time is exactly the seconds given, as UTC.
    write_host(c / "pub/set/timed", "t");
    sattr timed = unchanged();
    timed.mtime.seconds = 1000000000;
    timed.mtime.useconds = 0;
    AttrReply r = client.setattr(walk("c:/pub", {"set", "timed"}), timed);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.attributes.mtime.seconds, 1000000000u);
    struct stat st;
    ASSERT_EQ(::stat((c / "pub/set/timed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(Nfs, SetattrOfTheSizeOfAReadOnlyFileIsRefused) {
    write_host(c / "pub/locked.txt", "locked");
    fs::permissions(c / "pub/locked.txt", fs::perms::owner_read);
    for (u_int size : {0u, 3u, 100u}) {
        sattr change = unchanged();
        change.size = size;
        change.mtime = {1000000000, 0};
        AttrReply r = client.setattr(pub("locked.txt"), change);
        EXPECT_EQ(r.status, NFSERR_ACCES) << size;
    }
    EXPECT_EQ(text_of(c / "pub/locked.txt"), "locked");
    EXPECT_EQ(fs::status(c / "pub/locked.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(client.getattr(pub("locked.txt")).attributes.mode, 0100555u) << "the read-only attribute stays";
    struct stat st;
    ASSERT_EQ(::stat((c / "pub/locked.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 1000000000) << "nothing after the refused size";
    EXPECT_TRUE(netd->wait_stderr("[cannot open file in setattr] c:\\pub\\locked.txt", 2000))
        << "the operator is told as well";
}

TEST_F(Nfs, HandlesOutsideWhatTheCallerMayMount) {
    write_host(c / "only/secret.txt", "s");
    write_host(c / "deep/beside.txt", "b");
    Handle pub_root = roots.at("c:/pub");
    Handle only_root = roots.at("c:/only");
    Handle inner = roots.at("c:/deep/inner");
    uint32_t drive_c_number = field(pub_root, 16);
    Handle drive_root = with_name(with_field(with_field(Handle(32, '\0'), 0, 3), 12, 3), "c");
    drive_root = with_field(drive_root, 4, drive_c_number);
    // c:\deep is the parent of an export, and no export itself.
    Handle deep = with_name(with_field(with_field(with_field(with_field(Handle(32, '\0'), 0, 3), 12, 3), 4,
                                                  field(inner, 16)),
                                       16, drive_c_number),
                            "deep");

    struct Case {
        const char* what;
        Handle handle;
        int status;
    };
    const Case cases[] = {
        {"an export root", pub_root, 0},
        {"the drive root c:, not exported", drive_root, NFSERR_ACCES},
        {"the drive root with a wrong name", with_name(drive_root, "x"), NFSERR_STALE},
        {"a non-exported ancestor", deep, NFSERR_ACCES},
        {"an export listing other clients", only_root, NFSERR_ACCES},
        {"a wrong name", with_name(pub_root, "pubX"), NFSERR_STALE},
        {"a wrong parent", with_field(pub_root, 16, 99), NFSERR_STALE},
        {"number 0", with_field(pub_root, 4, 0), NFSERR_NOENT},
        {"number 1", with_field(pub_root, 4, 1), NFSERR_NOENT},
        {"a number never given", with_field(pub_root, 4, 39999), NFSERR_NOENT},
        {"a number past the table", with_field(pub_root, 4, 40960), NFSERR_NOENT},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(client.getattr(k.handle).status, k.status) << k.what;
        EXPECT_EQ(client.statfs(k.handle).status, k.status) << k.what;
        EXPECT_EQ(client.readdir(k.handle, 0, 1024).status, k.status) << k.what;
        EXPECT_EQ(client.lookup(k.handle, ".").status, k.status) << k.what;
        if (k.status != 0) {
            EXPECT_EQ(client.create(k.handle, "planted").status, k.status) << k.what;
        }
    }
    EXPECT_FALSE(fs::exists(c / "planted"));

    // The listed client reaches the same export; the others cannot reach it
    // by name from a parent either.
    Client listed("127.0.0.2");
    EXPECT_EQ(listed.getattr(only_root).status, 0);
    EXPECT_EQ(listed.lookup(only_root, "secret.txt").status, 0);
    Client alice;
    alice.as_user(kAliceUid, kAliceGid);
    EXPECT_EQ(alice.getattr(only_root).status, NFSERR_ACCES) << "named in no user options of it";
    EXPECT_EQ(client.lookup(deep, "inner").status, NFSERR_ACCES);
}

TEST_F(Nfs, RpcLevelAnswers) {
    for (rpcproc_t procedure : {3u, 5u, 7u, 12u, 13u, 18u, 99u}) {
        ReplyHeader reply = decode_reply(exchange(2049, encode_call(1, NFS_PROGRAM, NFS_VERSION, procedure)));
        ASSERT_TRUE(reply.decoded) << procedure;
        EXPECT_EQ(reply.accept, PROC_UNAVAIL) << procedure;
    }
    ReplyHeader null_reply = decode_reply(exchange(2049, encode_call(2, NFS_PROGRAM, NFS_VERSION, NFSPROC_NULL)));
    ASSERT_TRUE(null_reply.decoded);
    EXPECT_EQ(null_reply.accept, SUCCESS);

    ReplyHeader mismatch = decode_reply(exchange(2049, encode_call(3, NFS_PROGRAM, 3, NFSPROC_NULL)));
    ASSERT_TRUE(mismatch.decoded);
    EXPECT_EQ(mismatch.accept, PROG_MISMATCH);
    EXPECT_EQ(mismatch.low, 2u);
    EXPECT_EQ(mismatch.high, 2u);

    // Half a handle does not decode.
    auto half_handle = [](XDR* xdrs, void*) -> bool_t {
        char bytes[16] = {};
        return xdr_opaque(xdrs, bytes, sizeof bytes);
    };
    bool_t (*half)(XDR*, void*) = half_handle;
    ReplyHeader garbage =
        decode_reply(exchange(2049, encode_call(4, NFS_PROGRAM, NFS_VERSION, NFSPROC_GETATTR, xdrfn(half), nullptr)));
    ASSERT_TRUE(garbage.decoded);
    EXPECT_EQ(garbage.accept, GARBAGE_ARGS);

    // MKDIR reads the directory and the name only; the attributes after
    // them may be missing.
    diropargs args{to_fh(roots.at("c:/pub")), const_cast<char*>("bare_mkdir")};
    diropres result{};
    ReplyHeader bare = decode_reply(
        exchange(2049, encode_call(5, NFS_PROGRAM, NFS_VERSION, NFSPROC_MKDIR, xdrfn(xdr_diropargs), &args)),
        xdrfn(xdr_diropres), &result);
    ASSERT_TRUE(bare.decoded);
    EXPECT_EQ(bare.accept, SUCCESS);
    EXPECT_EQ(result.status, NFS_OK);
    EXPECT_TRUE(fs::is_directory(c / "pub/bare_mkdir"));
}

}  // namespace
