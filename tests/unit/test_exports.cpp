// The exports file, its loader and the questions the export table answers.

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/request.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "exports/test_seam.h"
#include "exportsfile/exports_file.h"
#include "inode/inode.h"
#include "users/users.h"
#include "install_env.h"

namespace {

in_addr_t ip(const char* dotted) { return ::inet_addr(dotted); }

std::string dotted(in_addr_t address) {
    in_addr in{};
    in.s_addr = address;
    return ::inet_ntoa(in);
}

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// "10.0.1.1 10.0.1.2 ... 10.0.1.n"
std::string hosts(int n) {
    std::vector<std::string> words;
    for (int i = 1; i <= n; ++i) words.push_back("10.0.1." + std::to_string(i));
    return join(words);
}

// One entry as "drive:path|clients|access|R/W addresses|options" ("-" for none).
std::string describe(const ExportEntry& e) {
    std::vector<std::string> rw;
    for (in_addr_t a : e.rw_hosts) rw.push_back(dotted(a));
    return std::string(1, static_cast<char>('a' - 1 + e.drive)) + ":" + e.path + "|" + join(e.clients) + "|" +
           std::to_string(e.access) + "|" + join(rw) + "|" + (e.has_options ? e.options : "-");
}

std::vector<std::string> table() {
    std::vector<std::string> rows;
    for (const ExportEntry& e : exps_table()) rows.push_back(describe(e));
    return rows;
}

Caller unix_caller(uint32_t uid, uint32_t gid) {
    Caller caller;
    caller.has_unix = true;
    caller.uid = uid;
    caller.gid = gid;
    return caller;
}

// The caller `who` (no credential by default) at `address`.
Caller at(const char* address, Caller who = {}) {
    who.address = ip(address);
    return who;
}

// An installation directory c:\velta with the exports and users files in it.
class ExportsEnv : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        exps_free();
        users_free();
    }

    void TearDown() override {
        trace_enable(false);
        exps_free();
        inode_free();
        users_free();
        InstallEnv::TearDown();
    }

    void exports_file(const std::string& text) { put(cdrive_, "velta/exports", text); }
    void users_file(const std::string& text) {
        put(cdrive_, "velta/nfsusers", text);
        users_load();
    }

    // Loads `text` as the exports file; answers exps()'s result and the trace.
    std::pair<int, std::string> load(const std::string& text) {
        exports_file(text);
        trace_enable(true);
        testing::internal::CaptureStderr();
        int result = exps();
        std::string traced = testing::internal::GetCapturedStderr();
        trace_enable(false);
        return {result, traced};
    }
};

// ---- the token reader --------------------------------------------------------

struct LoadCase {
    const char* what;
    std::string file;
    std::string error;               // trace text of a failed load; "" for success
    std::vector<std::string> rows;   // the table, head first
};

const char* const kDriveError = "exps: expected DRIVE_TOKEN\n";
const char* const kPathError = "exps: expected PATH_TOKEN\n";
const char* const kClientsError = "exps: too many clients\n";

TEST_F(ExportsEnv, TokenReaderTable) {
    const LoadCase cases[] = {
        {"empty file", "", "", {}},
        {"every field", "d:\\src alpha 10.0.0.7;2 10.0.0.5 -ro guest -rw alice \r\n", "",
         {"d:\\src|alpha 10.0.0.7|2|10.0.0.5|-ro guest -rw alice \n"}},
        {"reverse file order, comment line between", "# exports\r\nc:\\a;1  \r\n   # gone\r\nC:\\b;0  \r\n", "",
         {"c:\\b||0||-", "c:\\a||1||-"}},
        {"# inside a client word", "c:\\a al#pha;1\r\n", "", {"c:\\a|al#pha|1||-"}},
        {"# where a field begins", "c:\\a alpha #beta;2 x\r\nd:\\b;1\r\n", "",
         {"d:\\b||1||-", "c:\\a|alpha|0||-"}},
        {"bare line feeds, options at end of file", "c:\\a;1\nc:\\b;0 -rw bob", "",
         {"c:\\b||0||-rw bob", "c:\\a||1||-"}},
        {"no code reads as read-only", "c:\\a alpha\r\n", "", {"c:\\a|alpha|0||-"}},
        {"code word after line ends", "c:\\a;\r\n\r\n  1 10.0.0.5\r\n", "", {"c:\\a||1|10.0.0.5|-"}},
        {"dash before a word is dropped", "c:\\a -alpha;1\r\n", "", {"c:\\a|alpha|1||-"}},
        {"whole drive", "e:\\;1\r\n", "", {"e:\\||1||-"}},
        {"50 clients", "c:\\a " + hosts(50) + ";1\r\n", "", {"c:\\a|" + hosts(50) + "|1||-"}},
        {"50 R/W hosts", "c:\\a;2 " + hosts(50) + "\r\n", "", {"c:\\a||2|" + hosts(50) + "|-"}},
        {"51 clients", "c:\\a " + hosts(51) + ";1\r\n", kClientsError, {}},
        {"51 R/W hosts", "c:\\a;2 " + hosts(51) + "\r\n", kDriveError, {}},
        {"no drive", "\\a;1\r\n", kDriveError, {}},
        {"word where a drive belongs", "alpha\r\nc:\\a;1\r\n", kDriveError, {}},
        {"word after the user options", "c:\\a;1 -rw bob\r\nalpha\r\n", kDriveError, {}},
        {"drive without a path", "c: alpha;1\r\n", kPathError, {}},
        {"drive at end of file", "c:", kPathError, {}},
        {"punctuation", "c:\\a;1\r\n%x\r\n", kDriveError, {}},
        {"dash before punctuation", "c:\\a -;1\r\n", kDriveError, {}},
        {"lone carriage return", "c:\\a;1\r\n\r\r\n", kDriveError, {}},
        {"bad line after good ones leaves the table alone", "c:\\a;1\r\nd:\\b;0\r\n!\r\n", kDriveError, {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        exps_free();
        auto [result, traced] = load(c.file);
        if (c.error.empty()) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(traced.starts_with("\nexps: finished parsing exps file\n")) << traced;
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(traced, c.error);
        }
        EXPECT_EQ(table(), c.rows);
    }
}

TEST_F(ExportsEnv, MissingFileIsAnEmptyTable) {
    trace_enable(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exps(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "exps: cannot open exports file\n");
    EXPECT_TRUE(exps_table().empty());
}

TEST_F(ExportsEnv, OverlongWordsAndOptionsAreCutAndStayOneField) {
    std::string path = "\\" + std::string(100, 'p');
    std::string client = "h" + std::string(100, 'x');
    std::string options = "-rw " + std::string(900, 'u');
    ASSERT_EQ(load("c:" + path + " " + client + " beta;1 " + options + "\r\nd:\\b;0\r\n").first, 1);
    ASSERT_EQ(exps_table().size(), 2u);
    const ExportEntry& e = exps_table().back();
    EXPECT_EQ(e.path, path.substr(0, 79));
    EXPECT_EQ(e.clients, (std::vector<std::string>{client.substr(0, 79), "beta"}));
    EXPECT_EQ(e.options, options.substr(0, 799));
}

TEST_F(ExportsEnv, ShowexpsTrace) {
    auto [result, traced] = load("c:\\a alpha beta;1\r\nd:\\b;0\r\n");
    ASSERT_EQ(result, 1);
    EXPECT_EQ(traced,
              "\nexps: finished parsing exps file\n"
              "\n\tCurrent exported filesystems are :\n\n"
              "Drive =  d;  Directory is \\b\n"
              "Drive =  c;  Directory is \\a\n\tclnt #1 is alpha\n\tclnt #2 is beta\n");
}

TEST_F(ExportsEnv, HostsResolveOnceAtLoad) {
    ASSERT_EQ(load("c:\\a localhost 10.0.0.7 0.0.0.0 no-such-host.invalid 300.1.1.1 9lives;2 localhost 0.0.0.0 "
                   "10.0.0.5\r\n")
                  .first,
              1);
    const ExportEntry& e = exps_table().front();
    const std::vector<in_addr_t> clients = {ip("127.0.0.1"), ip("10.0.0.7"), EXPORT_NO_ADDRESS,
                                            EXPORT_NO_ADDRESS, EXPORT_NO_ADDRESS, EXPORT_NO_ADDRESS};
    EXPECT_EQ(e.client_addresses, clients);
    EXPECT_EQ(e.rw_hosts, (std::vector<in_addr_t>{ip("127.0.0.1"), EXPORT_NO_ADDRESS, ip("10.0.0.5")}));

    exps_free();
    ASSERT_EQ(load("c:\\a " + hosts(50) + ";1\r\n").first, 1);
    ASSERT_EQ(exps_table().front().client_addresses.size(), 50u);
    EXPECT_EQ(exps_table().front().client_addresses.back(), ip("10.0.1.50"));
}

// The inode table is seeded with these: comments and blank lines between
// entries do not end the list, and exports added at run time are not roots
// of the file.
TEST_F(ExportsEnv, FileRootsComeInFileOrder) {
    ASSERT_EQ(load("# shared\r\nC:\\data 10.0.0.1;0\r\n\r\n# more\r\nd:\\;1  \r\nc:\\data\\sub;2 h -ro a \r\n").first, 1);
    ASSERT_TRUE(inode_init({}));
    exps_addexport("c:\\velta\\SPOOL\\PCNFSD");
    EXPECT_EQ(exps_file_roots(), (std::vector<std::string>{"c:\\data", "d:\\", "c:\\data\\sub"}));
}

TEST_F(ExportsEnv, LaterLineAndAddedExportsComeFirst) {
    ASSERT_EQ(load("c:\\Data 10.0.0.1;0\r\nc:\\Data 10.0.0.2;1\r\n").first, 1);
    const ExportEntry* e = exps_isexport("c:/Data");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->clients, std::vector<std::string>{"10.0.0.2"});

    fs::create_directories(cdrive_ / "velta/SPOOL/PCNFSD");
    ASSERT_TRUE(inode_init({}));
    exps_addexport("C:\\velta\\SPOOL\\PCNFSD");
    EXPECT_EQ(table().front(), "c:\\velta\\SPOOL\\PCNFSD||1||-");
    EXPECT_TRUE(isclnt("c:/velta/SPOOL/PCNFSD", Request(at("10.9.9.9"))));
    std::string spool = "C:\\velta\\SPOOL\\PCNFSD";
    EXPECT_GE(inode_lookup(spool), 2);
}

// A reload (netsvc's SIGHUP) replaces the file's entries, keeps the ones
// added at run time, and leaves the numbers of the inode table as they were,
// so every handle given out stays good; a file that does not read well
// changes nothing.
TEST_F(ExportsEnv, ReloadReplacesTheFilesEntriesAndKeepsHandles) {
    ASSERT_EQ(load("c:\\Data;0\r\nc:\\Old;1\r\n").first, 1);
    ASSERT_TRUE(inode_init(exps_file_roots()));
    exps_addexport("c:\\velta\\SPOOL\\PCNFSD");
    std::string data = "c:\\Data";
    const int64_t data_number = inode_lookup(data);
    ASSERT_GE(data_number, 2);

    exports_file("c:\\New;1\r\nc:\\Data 10.0.0.1;0\r\n");
    ASSERT_EQ(exps_reload(), 1);
    EXPECT_EQ(table(), (std::vector<std::string>{"c:\\velta\\SPOOL\\PCNFSD||1||-", "c:\\Data|10.0.0.1|0||-",
                                                 "c:\\New||1||-"}));
    data = "c:\\Data";
    EXPECT_EQ(inode_lookup(data), data_number);
    std::string added = "c:\\New";
    EXPECT_GE(inode_lookup(added), 2) << "a new root enters the inode table";

    exports_file("c:\\Broken;1 -rw\r\n;;;\r\n");
    ASSERT_EQ(exps_reload(), 0);
    EXPECT_EQ(table().size(), 3u);

    fs::remove(cdrive_ / "velta/exports");
    ASSERT_EQ(exps_reload(), 1);
    EXPECT_EQ(table(), std::vector<std::string>{"c:\\velta\\SPOOL\\PCNFSD||1||-"});
}

// ---- the writers ---------------------------------------------------------------

TEST(ExportsWriters, LayOutLinesWithExactlyOneLineEnd) {
    struct Case {
        std::string line, expected;
    } cases[] = {
        {exports_line_server('c', "\\public", "", 1, "", ""), "c:\\public;1  \r\n"},
        {exports_line_server('D', "\\src", "alpha 10.0.0.7", 2, "alpha", "-ro guest -rw alice "),
         "d:\\src alpha 10.0.0.7;2 alpha -ro guest -rw alice \r\n"},
        {exports_line_server('c', "\\a", "", 0, "", "-rw bob \n"), "c:\\a;0  -rw bob \r\n"},
        {exports_line_server('c', "\\a", "", 0, "", "-rw bob \r\n"), "c:\\a;0  -rw bob \r\n"},
        {exports_line_console('c', "\\pub", "", 0, ""), "c:\\pub;0 \r\n"},
        {exports_line_console('C', "\\pub", "h1 h2", 2, "h1"), "c:\\pub h1 h2;2 h1\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST_F(ExportsEnv, ServerWriterRoundTrip) {
    const std::string file = exports_line_server('c', "\\public", "", 1, "", "") +
                             exports_line_server('d', "\\src", "alpha 10.0.0.7", 2, "10.0.0.5 10.0.0.6",
                                                 "-ro guest -rw alice ") +
                             exports_line_server('c', "\\", "beta", 0, "", "-ro -rw ");
    ASSERT_EQ(load(file).first, 1);

    // Written again from what was read, earliest line first.
    std::string again;
    for (auto e = exps_table().rbegin(); e != exps_table().rend(); ++e) {
        std::vector<std::string> rw;
        for (in_addr_t a : e->rw_hosts) rw.push_back(dotted(a));
        again += exports_line_server(static_cast<char>('a' - 1 + e->drive), e->path, join(e->clients), e->access,
                                     join(rw), e->options);
    }
    EXPECT_EQ(again, file);
}

// ---- exps_isexport -------------------------------------------------------------

TEST_F(ExportsEnv, IsexportPathForms) {
    ASSERT_EQ(load("C:\\Data;1\r\nd:\\;1\r\n").first, 1);
    const std::pair<const char*, bool> cases[] = {
        {"c:/Data", true},   {"C:/Data", true},   {"c:\\Data", true},  {"c://Data", true},
        {"c:///Data", true}, {"c:\\\\Data", true}, {"c::\\Data", true}, {"c::://Data", true},
        {"c:/data", false},  {"c:/Data/", false}, {"c:/Dat", false},   {"c:/Data/x", false},
        {"d:/Data", false},  {"d:/", true},       {"d:\\\\", true},    {"", false},
    };
    for (auto [path, found] : cases) {
        SCOPED_TRACE(path);
        const ExportEntry* e = exps_isexport(path);
        EXPECT_EQ(e != nullptr, found);
    }
}

// ---- who may mount and who may write ------------------------------------------

class ExportChecks : public ExportsEnv {
protected:
    void SetUp() override {
        ExportsEnv::SetUp();
        users_file(
            "alice pw 100 10\r\n"
            "bob pw 200 20\r\n"
            "al pw 300 30\r\n"
            "zed pw 200 20\r\n");
        ASSERT_EQ(load("c:\\open;0  \r\n"
                       "c:\\listed 10.0.0.1 localhost;0  \r\n"
                       "c:\\ghost no-such-host.invalid;0  -ro bob -rw alice \r\n"
                       "c:\\users 10.0.0.1;2 10.0.0.5 -ro bob -rw \r\n"
                       "c:\\zed 10.0.0.1;0  -ro -rw zed \r\n"
                       "c:\\tight 10.0.0.1;0 -rw alice")
                      .first,
                  1);
    }
};

TEST_F(ExportChecks, MountAndWriteByAddressAndUser) {
    const Caller nobody{}, alice = unix_caller(100, 10), bob = unix_caller(200, 20), al = unix_caller(300, 30);
    Caller alice_ids_no_unix = alice;
    alice_ids_no_unix.has_unix = false;
    struct Case {
        const char* export_path;
        const char* address;
        Caller caller;
        bool mount, write;
    } cases[] = {
        {"c:/open", "10.9.9.9", nobody, true, false},
        {"c:/listed", "10.0.0.1", nobody, true, false},
        {"c:/listed", "127.0.0.1", nobody, true, false},
        {"c:/listed", "10.0.0.2", nobody, false, false},
        {"c:/ghost", "10.0.0.1", nobody, false, false},
        {"c:/ghost", "255.255.255.255", nobody, false, false},
        {"c:/ghost", "10.9.9.9", bob, true, false},
        {"c:/ghost", "10.9.9.9", alice, true, true},
        {"c:/ghost", "10.9.9.9", unix_caller(100, 20), false, false},
        {"c:/ghost", "10.9.9.9", alice_ids_no_unix, false, false},
        {"c:/ghost", "10.9.9.9", al, false, false},  // "al" is no word of " alice "
        {"c:/users", "10.0.0.5", nobody, false, false},  // a R/W host that may not mount writes nothing
        {"c:/users", "10.0.0.1", nobody, true, false},
        {"c:/users", "10.9.9.9", bob, true, false},
        {"c:/zed", "10.9.9.9", bob, true, true},  // bob's ids are zed's too
        {"c:/tight", "10.9.9.9", alice, true, true},
        {"c:/nothere", "10.0.0.1", alice, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.export_path) + " from " + c.address + " uid " + std::to_string(c.caller.uid));
        Request request(at(c.address, c.caller));
        EXPECT_EQ(isclnt(c.export_path, request), c.mount);
        EXPECT_EQ(can_write_path(std::string(c.export_path) + "/file", request), c.write);
    }
}

TEST_F(ExportChecks, IsuserTrimsTheOptionsInPlace) {
    const Caller alice = unix_caller(100, 10);
    const ExportEntry* ghost = exps_isexport("c:/ghost");
    const ExportEntry* tight = exps_isexport("c:/tight");
    ASSERT_TRUE(ghost && tight);
    EXPECT_TRUE(exps_isuser(*ghost, UserMode::write, alice));
    EXPECT_TRUE(exps_isuser(*tight, UserMode::write, alice));
    EXPECT_EQ(ghost->options, "-ro bob -rw alice ");
    EXPECT_EQ(tight->options, "-rw alice ");
    EXPECT_TRUE(exps_isuser(*ghost, UserMode::any, alice));
    EXPECT_EQ(ghost->options, "-ro bob -rw alice ");
}

// ---- export_of and can_write ---------------------------------------------------

TEST_F(ExportsEnv, ExportOfIsTheInnermostExportWhereThePathLiesOnDisk) {
    for (const char* dir : {"a/b", "ab", "p/q", "abc", "Private Files"})
        fs::create_directories(cdrive_ / dir);
    fs::create_directories(ddrive_ / "x");
    fs::create_directory_symlink("../Private Files", cdrive_ / "a" / "door");
    ASSERT_EQ(load("c:\\;0\r\n"
                   "c:\\;1\r\n"
                   "c:\\a;0\r\n"
                   "c:\\a\\b;1\r\n"
                   "d:\\x;1\r\n"
                   "c:\\ab;2 10.0.0.5\r\n"
                   "c:\\p\\q;0\r\n"
                   "c:\\p;2\r\n"
                   "c:\\PRIVAT~1;2\r\n")
                  .first,
              1);
    struct Case {
        const char* path;
        const char* entry;  // drive:path|access of the answer, "" for none
    } cases[] = {
        {"c:\\a\\b\\f", "c:\\a\\b|1"},
        {"c:/a/b/f", "c:\\a\\b|1"},
        {"c:\\A\\B\\f", "c:\\a\\b|1"},       // the spelling does not matter, the place does
        {"c:\\a.\\b. \\f", "c:\\a\\b|1"},
        {"c:\\a\\f", "c:\\a|0"},
        {"C:\\a", "c:\\a|0"},
        {"c:\\ab", "c:\\ab|2"},
        {"c:\\AB\\new", "c:\\ab|2"},
        {"c:\\abc", "c:\\|1"},               // no export \ab answers \abc
        {"c:\\", "c:\\|1"},                  // of two lines for one place, the later one
        {"c:\\p\\q\\f", "c:\\p\\q|0"},       // the innermost, though listed above its parent
        {"c:\\p\\f", "c:\\p|2"},
        {"c:\\a\\door\\f", "c:\\PRIVAT~1|2"}, // a link leads where it leads
        {"c:\\private files\\f", "c:\\PRIVAT~1|2"},
        {"d:\\x\\y", "d:\\x|1"},
        {"d:\\y", ""},
        {"e:\\x", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ExportEntry* e = export_of_path(c.path, Request());
        std::string got = e ? std::string(1, static_cast<char>('a' - 1 + e->drive)) + ":" + e->path + "|" +
                                  std::to_string(e->access)
                            : "";
        EXPECT_EQ(got, c.entry);
    }
}

// Requests keep where the export directories lie for a second; a place
// refused by what was kept is judged again by where they lie now.
TEST_F(ExportsEnv, KeptExportDirectoriesNeverRefuseWhatTheDiskGrants) {
    for (const char* dir : {"pub", "other"})
        fs::create_directories(cdrive_ / dir);
    ASSERT_EQ(load("c:\\pub 10.0.0.1\r\n").first, 1);
    const std::string pub = fs::canonical(cdrive_ / "pub").string();
    const std::string other = fs::canonical(cdrive_ / "other").string();
    {
        Request first(at("10.0.0.1"));
        EXPECT_TRUE(exps_host_reachable(pub + "/f", first));
        EXPECT_FALSE(exps_host_reachable(other + "/f", first));
    }

    // The export's name now leads to the other directory; the next request
    // comes within the second its directories are trusted for.
    fs::rename(cdrive_ / "pub", cdrive_ / "old");
    fs::create_directory_symlink("other", cdrive_ / "pub");
    Request next(at("10.0.0.1"));
    EXPECT_TRUE(exps_host_reachable(other + "/f", next));
    EXPECT_FALSE(exps_host_reachable(pub + "/f", next));
    EXPECT_FALSE(exps_host_reachable(other + "/f", Request(at("10.0.0.2"))));
    // Whether a path holds an export is judged by the disk as it is.
    EXPECT_TRUE(holds_export_root_path("c:\\other", Request()));
    EXPECT_FALSE(holds_export_root_path("c:\\old", Request()));
}

// A nested export open to one host only, inside an export open to all: no
// spelling, and no link, reaches into it from elsewhere.
TEST_F(ExportsEnv, NestedExportsHoldWhateverTheSpelling) {
    users_file("alice pw 100 10\r\n");
    for (const char* dir : {"Data/confidential/deep", "Data/ROSUB", "Data/plain", "hidden"})
        fs::create_directories(cdrive_ / dir);
    fs::create_directory_symlink("../../hidden", cdrive_ / "Data" / "plain" / "tunnel");
    fs::create_directory_symlink("confidential", cdrive_ / "Data" / "alias");
    ASSERT_EQ(load("c:\\Data;1\r\n"
                   "c:\\Data\\confidential 10.0.0.7;1\r\n"
                   "c:\\Data\\ROSUB;0\r\n")
                  .first,
              1);
    struct Case {
        const char* path;
        bool reach, write;
    } cases[] = {
        {"c:\\Data\\plain\\f", true, true},
        {"c:\\Data\\confidential\\f", false, false},
        {"c:\\Data\\CONFIDENTIAL\\f", false, false},
        {"c:\\Data\\confidential.\\f", false, false},
        {"c:\\Data\\confidential \\f", false, false},
        {"c:\\Data\\CONFID~1\\deep", false, false},
        {"c:\\Data\\alias\\f", false, false},
        {"c:\\Data\\ROSUB\\f", true, false},
        {"c:\\Data\\rosub\\f", true, false},
        {"c:\\Data\\plain\\tunnel\\f", false, false},  // leads to a directory no export holds
        {"c:\\hidden\\f", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Request request(at("10.0.0.9"));
        EXPECT_EQ(may_reach_path(c.path, request), c.reach);
        EXPECT_EQ(can_write_path(c.path, request), c.write);
    }
    Request from_7(at("10.0.0.7")), from_9(at("10.0.0.9"));
    EXPECT_TRUE(may_reach_path("c:\\Data\\CONFID~1\\deep", from_7));
    EXPECT_TRUE(can_write_path("c:\\Data\\confidential.\\f", from_7));

    // The link itself lies in \Data: removing or moving it is a change there.
    EXPECT_TRUE(can_write_path("c:\\Data\\alias", from_9, LinkRule::itself));
    EXPECT_FALSE(can_write_path("c:\\Data\\alias", from_9, LinkRule::follow));

    // Export roots, and what holds them, are not to be taken away.
    for (const char* path : {"c:\\Data", "c:\\data\\Confidential", "c:\\Data\\ROSUB.", "c:\\DATA\\CONFID~1"})
        EXPECT_TRUE(holds_export_root_path(path, from_9)) << path;
    for (const char* path : {"c:\\Data\\plain", "c:\\Data\\alias", "c:\\Data\\confidential\\deep", "c:\\hidden"})
        EXPECT_FALSE(holds_export_root_path(path, from_9)) << path;
}

TEST_F(ExportsEnv, TwoExportsOfOnePlaceMustBothAllow) {
    fs::create_directories(cdrive_ / "shared");
    fs::create_directory_symlink("shared", cdrive_ / "door");
    ASSERT_EQ(load("c:\\door;1\r\n"
                   "c:\\shared 10.0.0.7;1\r\n")
                  .first,
              1);
    EXPECT_FALSE(may_reach_path("c:\\door\\f", Request(at("10.0.0.9"))));
    EXPECT_FALSE(isclnt("c:\\door", Request(at("10.0.0.9"))));
    EXPECT_TRUE(isclnt("c:\\door", Request(at("10.0.0.7"))));
    EXPECT_TRUE(can_write_path("c:\\door\\f", Request(at("10.0.0.7"))));
}

TEST_F(ExportsEnv, CanWriteByAccessCode) {
    users_file("alice pw 100 10\r\n");
    ASSERT_EQ(load("c:\\ro;0  \r\n"
                   "c:\\rw;1  \r\n"
                   "c:\\list;2 10.0.0.5 localhost\r\n"
                   "c:\\users;0  -ro -rw alice \r\n"
                   "c:\\odd;7\r\n"
                   "c:\\none\r\n")
                  .first,
              1);
    struct Case {
        const char* path;
        const char* address;
        bool alice, allowed;
    } cases[] = {
        {"c:\\ro\\f", "10.0.0.5", false, false},     {"c:\\rw\\f", "10.9.9.9", false, true},
        {"/c:\\rw\\f", "10.9.9.9", false, true},     {"c:/rw/f", "10.9.9.9", false, true},
        {"c:\\list\\f", "10.0.0.5", false, true},    {"c:\\list\\f", "127.0.0.1", false, true},
        {"c:\\list\\f", "10.0.0.6", false, false},   {"c:\\users\\f", "10.9.9.9", false, false},
        {"c:\\users\\f", "10.9.9.9", true, true},    {"c:\\ro\\f", "10.9.9.9", true, false},
        {"c:\\odd\\f", "10.0.0.5", false, false},    {"c:\\none\\f", "10.0.0.5", false, false},
        {"c:\\elsewhere", "10.0.0.5", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + c.address + (c.alice ? " as alice" : ""));
        Request request(at(c.address, c.alice ? unix_caller(100, 10) : Caller{}));
        EXPECT_EQ(can_write_path(c.path, request), c.allowed);
    }
}

}  // namespace
