// The account database behind the mapping sheet, the system directory's
// files and committed appends.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/append.h"
#include "platform/errors.h"
#include "platform/sysfiles.h"
#include "platform_env.h"

namespace {

TEST(NormalUidRange, ReadsLoginDefsKeysAndFallsBackPerKey) {
    struct Case {
        const char* text;
        uint32_t min, max;
    } cases[] = {
        {"", 1000, 60000},
        {"UID_MIN\t\t\t 500\nUID_MAX\t\t\t29999\n", 500, 29999},
        {"# UID_MIN 1\n  UID_MIN   2000  \r\nGID_MIN 10\n", 2000, 60000},
        {"UID_MAX 0x7530\n", 1000, 30000},
        {"UID_MIN many\nUID_MAX -5\nUID_MIN_X 7\n", 1000, 60000},
        {"UID_MAX 99999999999\n", 1000, 60000},
    };
    for (const Case& c : cases) {
        plat::UidRange range = plat::normal_uid_range(c.text);
        EXPECT_EQ(range.min, c.min) << c.text;
        EXPECT_EQ(range.max, c.max) << c.text;
    }
}

class FixedAccounts : public plat::AccountDatabase {
public:
    std::string machine_name() override { return "fixed"; }
    bool user_accounts(std::vector<std::string>& names) override { return names = {"ann"}, true; }
    bool local_groups(std::vector<std::string>& names) override { return names = {"staff"}, true; }
};

TEST(AccountDatabase, ATestDatabaseStandsInUntilRemoved) {
    FixedAccounts fixed;
    plat::set_account_database(&fixed);
    std::vector<std::string> names;
    EXPECT_EQ(plat::account_database().machine_name(), "fixed");
    EXPECT_TRUE(plat::account_database().local_groups(names));
    EXPECT_EQ(names, std::vector<std::string>{"staff"});
    plat::set_account_database(nullptr);
    EXPECT_NE(&plat::account_database(), &fixed);
}

// The system database: every group the machine has, and users only within
// the normal range (root, uid 0, never is).
TEST(AccountDatabase, SystemDatabaseListsGroupsAndOnlyNormalUsers) {
    plat::AccountDatabase& system = plat::account_database();
    EXPECT_FALSE(system.machine_name().empty());
    std::vector<std::string> groups, users;
    ASSERT_TRUE(system.local_groups(groups));
    EXPECT_NE(std::find(groups.begin(), groups.end(), "root"), groups.end());
    ASSERT_TRUE(system.user_accounts(users));
    EXPECT_EQ(std::find(users.begin(), users.end(), "root"), users.end());
}

// Single lookups in the system's database, as the identity mapping makes
// them: every Linux host has root and nobody.
TEST(AccountLookup, FindsUsersWithTheirGroupsAndGroupsByName) {
    plat::UserAccount root;
    ASSERT_EQ(plat::find_user("root", root), plat::Lookup::found);
    EXPECT_EQ(root.uid, 0u);
    EXPECT_EQ(root.gid, 0u);
    EXPECT_NE(std::find(root.groups.begin(), root.groups.end(), 0u), root.groups.end());
    plat::UserAccount nobody;
    ASSERT_EQ(plat::find_user("nobody", nobody), plat::Lookup::found);
    EXPECT_EQ(nobody.uid, 65534u);
    EXPECT_NE(std::find(nobody.groups.begin(), nobody.groups.end(), nobody.gid), nobody.groups.end());
    uint32_t gid = 1;
    ASSERT_EQ(plat::find_group("root", gid), plat::Lookup::found);
    EXPECT_EQ(gid, 0u);
    EXPECT_EQ(plat::find_user("no such account", nobody), plat::Lookup::missing);
    EXPECT_EQ(plat::find_group("no such group", gid), plat::Lookup::missing);
}

class SystemFiles : public PlatformEnv {};

TEST_F(SystemFiles, WritesBelowTheSystemDirectoryMakingItsDirectories) {
    ASSERT_TRUE(plat::write_system_file_atomic("drivers\\etc\\passwd", "a::1:::: \r\n"));
    EXPECT_EQ(slurp(windir_ / "system32/drivers/etc/passwd"), "a::1:::: \r\n");
    std::string data;
    ASSERT_TRUE(plat::read_system_file("drivers/etc/passwd", data));
    EXPECT_EQ(data, "a::1:::: \r\n");
    EXPECT_FALSE(plat::read_system_file("drivers\\etc\\group", data));
    EXPECT_EQ(plat::last_error(), plat::crt_enoent);
}

TEST_F(SystemFiles, RefusesNamesLeavingTheDirectoryAndReadOnlyFiles) {
    EXPECT_EQ(plat::system_file_path("..\\velta.ini"), "");
    EXPECT_FALSE(plat::write_system_file_atomic("drivers\\..\\..\\x", "x"));
    EXPECT_FALSE(fs::exists(windir_ / "x"));

    fs::path group = put(windir_, "system32/drivers/etc/group", "old\r\n");
    ::chmod(group.c_str(), 0444);
    EXPECT_FALSE(plat::write_system_file_atomic("drivers\\etc\\group", "new\r\n"));
    EXPECT_EQ(plat::last_error(), plat::crt_eacces);
    EXPECT_EQ(slurp(group), "old\r\n");
}

TEST_F(SystemFiles, CommittedAppendAddsToTheEndAndCreatesTheFile) {
    fs::create_directories(cdrive_ / "svc");
    ASSERT_TRUE(plat::append_file_committed("c:\\svc\\Unlock.NLM", std::string("a\0b", 3)));
    ASSERT_TRUE(plat::append_file_committed("c:\\svc\\Unlock.NLM", "cd"));
    EXPECT_EQ(slurp(cdrive_ / "svc/Unlock.NLM"), std::string("a\0bcd", 5));
    EXPECT_FALSE(plat::append_file_committed("c:\\missing\\Unlock.NLM", "x"));
    ::chmod((cdrive_ / "svc/Unlock.NLM").c_str(), 0444);
    EXPECT_FALSE(plat::append_file_committed("c:\\svc\\Unlock.NLM", "x"));
    EXPECT_EQ(slurp(cdrive_ / "svc/Unlock.NLM"), std::string("a\0bcd", 5));
}

}  // namespace
