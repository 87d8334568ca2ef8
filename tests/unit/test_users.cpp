// The users file loader.

#include <string>
#include <vector>

#include "core/config.h"
#include "core/trace.h"
#include "users/users.h"
#include "install_env.h"

namespace {

std::string describe(const UserRecord& u) {
    return u.name + "|" + u.password + "|" + std::to_string(u.uid) + "|" + std::to_string(u.gid);
}

class UsersFile : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        users_free();
    }
    void TearDown() override {
        users_free();
        InstallEnv::TearDown();
    }

    std::vector<std::string> load(const std::string& text) {
        put(cdrive_, "velta/nfsusers", text);
        EXPECT_TRUE(users_load());
        std::vector<std::string> rows;
        for (const UserRecord& u : users()) rows.push_back(describe(u));
        return rows;
    }
};

TEST_F(UsersFile, LinesToRecords) {
    const std::string name70(70, 'n'), plain40(40, 'p');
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.file), c.rows);
    }
}

TEST_F(UsersFile, MissingFileEmptiesTheList) {
    load("a p 1 1\r\n");
    fs::remove(cdrive_ / "velta/nfsusers");
    EXPECT_FALSE(users_load());
    EXPECT_TRUE(users().empty());
}

TEST_F(UsersFile, NamesByIdsNeedBothIdsAndKeepFileOrder) {
    load("alice p 100 10\r\nbob p 100 20\r\nzed p 100 10\r\nneg p -2 -2\r\n");
    EXPECT_EQ(users_named_by_ids(100, 10), (std::vector<std::string>{"alice", "zed"}));
    EXPECT_EQ(users_named_by_ids(100, 20), std::vector<std::string>{"bob"});
    EXPECT_EQ(users_named_by_ids(0xFFFFFFFE, 0xFFFFFFFE), std::vector<std::string>{"neg"});
    EXPECT_TRUE(users_named_by_ids(10, 100).empty());
}

TEST_F(UsersFile, PasswordsStayOutOfTheTrace) {
    trace_enable(true);
    testing::internal::CaptureStderr();
    load("alice s3cr3t-word 100 10\r\n");
    std::string traced = testing::internal::GetCapturedStderr();
    trace_enable(false);
    EXPECT_EQ(traced.find("s3cr3t"), std::string::npos);
}

}  // namespace
