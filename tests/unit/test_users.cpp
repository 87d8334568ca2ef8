// The users file: the server's loader, and the word-for-word reading and
// rewriting of the users editor.

#include <algorithm>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/trace.h"
#include "platform/files.h"
#include "users/users.h"
#include "install_env.h"

namespace {

// Joins the four fields with '|' so one string comparison checks a whole record. The ids print as
// signed numbers, which is why the loader case with 4294967294 expects -2.
std::string describe(const UserRecord& u) {
    return u.name + "|" + u.password + "|" + std::to_string(u.uid) + "|" + std::to_string(u.gid);
}

// Each test starts and ends with users_free, so accounts loaded by one test cannot show up in the
// next.
class UsersFile : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        users_free();
    }
    // Frees the list before the base class tears down its environment, so a loaded list never
    // outlives the test.
    void TearDown() override {
        users_free();
        InstallEnv::TearDown();
    }

    // Writes the text as c:\velta\nfsusers, runs the server's loader, which must succeed, and
    // returns every record in list order as a describe string. An empty vector means the loader
    // kept no accounts.
    std::vector<std::string> load(const std::string& text) {
        put(cdrive_, "velta/nfsusers", text);
        EXPECT_TRUE(users_load());
        std::vector<std::string> rows;
        for (const UserRecord& u : users()) rows.push_back(describe(u));
        return rows;
    }
};

TEST_F(UsersFile, LinesToRecords) {
    // Both strings exceed the loader's limits: the "limits" case expects the name cut to 63
    // characters and the plain password cut to 31.
    const std::string name70(70, 'n'), plain40(40, 'p');
    // The prefix is 11 characters and the hash 97 in all. The expected rows show that a password
    // starting with '$' is not cut to 31 characters.
    const std::string hash = "$6$saltsalt$" + std::string(86, 'h');
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> rows;
    } cases[] = {
        {"fields in file order", "alice secret 100 10\r\nbob pw -2 4294967294\r\n",
         {"alice|secret|100|10", "bob|pw|-2|-2"}},
        {"runs of white space", "  carol \t pw\t\t300   30  \r\n", {"carol|pw|300|30"}},
        {"missing fields stay empty", "dan\r\neve pw\r\nfay pw 5\r\n", {"dan||0|0", "eve|pw|0|0", "fay|pw|5|0"}},
        {"numbers read as %d does", "gus pw abc 12z\r\n", {"gus|pw|0|12"}},
        {"empty line ends the list", "a p 1 1\r\n\r\nb p 2 2\r\n", {"a|p|1|1"}},
        {"bare line feeds", "a p 1 1\nb p 2 2\n\nc p 3 3\n", {"a|p|1|1", "b|p|2|2"}},
        {"no line end at the end", "a p 1 1", {"a|p|1|1"}},
        {"white space only names nobody", "a p 1 1\r\n \t \r\nb p 2 2\r\n", {"a|p|1|1", "b|p|2|2"}},
        {"limits", name70 + " " + plain40 + " 1 2\r\n", {name70.substr(0, 63) + "|" + plain40.substr(0, 31) + "|1|2"}},
        {"hashed password kept whole", "h " + hash + " 7 8\r\n", {"h|" + hash + "|7|8"}},
        // The tail of an overlong line is dropped, not read as a line of its own.
        {"line of more than 255 characters", "u $" + std::string(300, 'x') + " 7 8\r\nv p 3 4\r\n",
         {"u|$" + std::string(252, 'x') + "|0|0", "v|p|3|4"}},
    };
    // In the overlong case, "u " plus "$" and 252 x's fill the first 255 characters. The ids after
    // them are lost and read as 0, while "v" still starts a line of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.file), c.rows);
    }
}

// A failed load also clears the accounts loaded before it, so users() is empty rather than stale.
TEST_F(UsersFile, MissingFileEmptiesTheList) {
    load("a p 1 1\r\n");
    fs::remove(cdrive_ / "velta/nfsusers");
    EXPECT_FALSE(users_load());
    EXPECT_TRUE(users().empty());
}

// A name matches only when both its uid and gid match, so (100, 20) finds bob and not alice.
// Swapping the pair to (10, 100) finds nobody. 0xFFFFFFFE finds the account stored from -2, so the
// ids compare as the same 32-bit value.
TEST_F(UsersFile, NamesByIdsNeedBothIdsAndKeepFileOrder) {
    load("alice p 100 10\r\nbob p 100 20\r\nzed p 100 10\r\nneg p -2 -2\r\n");
    EXPECT_EQ(users_named_by_ids(100, 10), (std::vector<std::string>{"alice", "zed"}));
    EXPECT_EQ(users_named_by_ids(100, 20), std::vector<std::string>{"bob"});
    EXPECT_EQ(users_named_by_ids(0xFFFFFFFE, 0xFFFFFFFE), std::vector<std::string>{"neg"});
    EXPECT_TRUE(users_named_by_ids(10, 100).empty());
}

// With tracing on, everything the loader writes to stderr is captured, and none of the password
// text may appear in it.
TEST_F(UsersFile, PasswordsStayOutOfTheTrace) {
    trace_enable(true);
    testing::internal::CaptureStderr();
    load("alice s3cr3t-word 100 10\r\n");
    std::string traced = testing::internal::GetCapturedStderr();
    trace_enable(false);
    EXPECT_EQ(traced.find("s3cr3t"), std::string::npos);
}

// The editor's reading keeps every word as it stands: nothing is converted,
// cut to the loader's limits or dropped, so an untouched account is written
// back byte for byte.
TEST_F(UsersFile, EditorReadsTheWordsOfEachLine) {
    using Lines = std::vector<UserFileLine>;
    // Longer than the loader's 63-character limit, yet the editor must keep it whole.
    const std::string name70(70, 'n');
    struct Case {
        const char* what;
        std::string file;
        Lines lines;
    } cases[] = {
        {"four words", "alice $y$j9T$salt$hash 100 10\r\n", {{"alice", "$y$j9T$salt$hash", "100", "10"}}},
        {"ids as text", "bob pw -2 4294967294\r\ngus pw abc 12z\r\n",
         {{"bob", "pw", "-2", "4294967294"}, {"gus", "pw", "abc", "12z"}}},
        {"missing words empty", "dan\r\neve pw\r\n", {{"dan", "", "", ""}, {"eve", "pw", "", ""}}},
        {"words after the fourth ignored", " fay\tpw  5 6 extra\r\n", {{"fay", "pw", "5", "6"}}},
        {"names beyond the loader's limit kept whole", name70 + " pw 1 2\n", {{name70, "pw", "1", "2"}}},
        {"empty line ends the list", "a p 1 1\r\n\r\nb p 2 2\r\n", {{"a", "p", "1", "1"}}},
        {"white space only names nobody", "a p 1 1\r\n  \t\r\nb p 2 2", {{"a", "p", "1", "1"}, {"b", "p", "2", "2"}}},
        {"line cut at 255 characters", "u " + std::string(300, 'x') + " 7 8\r\nv p 3 4\r\n",
         {{"u", std::string(253, 'x'), "", ""}, {"v", "p", "3", "4"}}},
        {"empty file", "", {}},
    };
    // In the cut case, "u " and 253 x's make the first 255 characters. The ids lie beyond that
    // cut, so they come back empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(cdrive_, "velta/nfsusers", c.file);
        // The stale entry checks that the read replaces the vector's contents instead of appending
        // to them.
        Lines lines{{"stale", "", "", ""}};
        EXPECT_TRUE(users_file_read(lines));
        EXPECT_EQ(lines, c.lines);
    }
}

// Without a file the read fails and still empties the vector. A directory at that path is a
// failure too.
TEST_F(UsersFile, EditorReadFailsWithoutAFile) {
    std::vector<UserFileLine> lines{{"stale", "", "", ""}};
    EXPECT_FALSE(users_file_read(lines));
    EXPECT_TRUE(lines.empty());
    fs::create_directory(cdrive_ / "velta/nfsusers");
    EXPECT_FALSE(users_file_read(lines));
}

TEST_F(UsersFile, WritesOneLinePerAccountInOrder) {
    std::vector<UserFileLine> lines{{"zed", "$y$j9T$s$h", "7", "8"}, {"alice", "pw", "100", "10"}, {"dan", "", "", ""}};
    ASSERT_TRUE(users_file_write(lines));
    // Each account is its four words joined by single spaces and ended with CRLF, so the empty
    // words leave "dan" followed by three spaces.
    EXPECT_EQ(slurp(cdrive_ / "velta/nfsusers"), "zed $y$j9T$s$h 7 8\r\nalice pw 100 10\r\ndan   \r\n");

    // What the editor writes, the loader reads as the same accounts.
    ASSERT_TRUE(users_load());
    ASSERT_EQ(users().size(), 3u);
    EXPECT_EQ(describe(users()[0]), "zed|$y$j9T$s$h|7|8");
    EXPECT_EQ(describe(users()[1]), "alice|pw|100|10");

    // An empty list still succeeds and leaves an empty file.
    ASSERT_TRUE(users_file_write({}));
    EXPECT_EQ(slurp(cdrive_ / "velta/nfsusers"), "");
}

// A write that cannot be done leaves the old file whole, and no temporary
// file behind.
TEST_F(UsersFile, FailedWriteKeepsTheOldFile) {
    const std::vector<UserFileLine> lines{{"new", "pw", "1", "1"}};
    const std::string old = "old pw 5 5\r\n";
    // Sorted names of everything in the folder; comparing them before and after the write catches
    // any temporary file left behind.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(cdrive_ / "velta")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };

    put(cdrive_, "velta/nfsusers", old);
    // The read-only attribute makes the write fail. The content and the folder listing must both
    // stay exactly as they were.
    ASSERT_TRUE(plat::set_attributes("c:\\velta\\nfsusers", plat::attr_readonly));
    auto before = entries();
    EXPECT_FALSE(users_file_write(lines));
    EXPECT_EQ(slurp(cdrive_ / "velta/nfsusers"), old);
    EXPECT_EQ(entries(), before);

    ASSERT_TRUE(plat::set_attributes("c:\\velta\\nfsusers", plat::attr_normal));
    fs::remove(cdrive_ / "velta/nfsusers");
    // A directory standing where the file goes also makes the write fail, and the directory is
    // left in place.
    fs::create_directory(cdrive_ / "velta/nfsusers");
    EXPECT_FALSE(users_file_write(lines));
    EXPECT_TRUE(fs::is_directory(cdrive_ / "velta/nfsusers"));

    // With the whole folder gone there is nowhere to write, and the answer is still false.
    fs::remove_all(cdrive_ / "velta");
    EXPECT_FALSE(users_file_write(lines));
}

}  // namespace
