// Whom an NFS caller acts as: the console's passwd and group mapping lines
// applied to the host's accounts, and the numbers attributes show.

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "identity/identity.h"
#include "platform_env.h"

namespace {

using console::MappingRecord;
using identity::Identity;
using identity::IdentityMap;

// A host "box.example.com" with a few accounts; "flaky" stands for a name
// the database cannot be asked about (a directory server that is down).
class FakeAccounts : public identity::Accounts {
public:
    std::string machine_name() override { return "box.example.com"; }
    plat::Lookup user(const std::string& name, plat::UserAccount& account) override {
        if (name == "flaky") return errno = EIO, plat::Lookup::failed;
        auto it = users.find(name);
        if (it == users.end()) return plat::Lookup::missing;
        account = it->second;
        return plat::Lookup::found;
    }
    plat::Lookup group(const std::string& name, uint32_t& gid) override {
        auto it = groups.find(name);
        if (it == groups.end()) return plat::Lookup::missing;
        gid = it->second;
        return plat::Lookup::found;
    }

    std::map<std::string, plat::UserAccount> users{
        {"ann", {1001, 100, {100, 27, 0}}},
        {"bob", {1002, 1002, {1002}}},
        {"CORP\\carol", {20001, 20000, {20000}}},
        {"root", {0, 0, {0}}},
    };
    std::map<std::string, uint32_t> groups{{"staff", 50}, {"devs", 3000}, {"root", 0}};
};

const std::vector<MappingRecord> kUsers{
    {"ann", "500"},
    {"\\\\BOX\\bob", "501"},
    {"box.example.com\\bob", "502"},
    {"CORP\\carol", "504"},
    {"\\\\other\\ann", "503"},
    {"CORP\\dave", "505"},
    {"root", "506"},
    {"ghost", "507"},
    {"flaky", "508"},
    {"\\\\box\\", "509"},
    {"bob", "-2"},
    {"bob", "12x"},
    {"bob", "+7"},
    {"bob", "0"},
    {"bob", "4294967295"},
    {"bob", "500"},
};
const std::vector<MappingRecord> kGroups{
    {"staff", "600"}, {"\\\\box.example.com\\devs", "602"}, {"root", "601"}, {"nosuch", "603"}, {"devs", "-2"},
};

class Identities : public ::testing::Test {
protected:
    FakeAccounts accounts_;
    std::vector<std::string> notes_;
    IdentityMap map_ = IdentityMap::build(kUsers, kGroups, accounts_, notes_);
};

TEST_F(Identities, CallersActAsTheMappedAccountOrTheirOwnNumbersButNeverZero) {
    struct Case {
        uint32_t uid, gid;
        std::vector<uint32_t> gids;
        Identity expected;
    } cases[] = {
        // Mapped users take the account's groups, not the caller's; its group 0 is nogroup.
        {500, 7, {8}, {1001, 100, {100, 27, 65534}}},
        {501, 7, {}, {1002, 1002, {1002}}},
        {502, 7, {}, {1002, 1002, {1002}}},
        {504, 7, {}, {20001, 20000, {20000}}},
        // Other users keep their numbers; their groups go through the group lines.
        {503, 600, {602, 0, 9}, {503, 50, {3000, 65534, 9}}},
        {1001, 1001, {}, {1001, 1001, {}}},
        {506, 601, {}, {506, 601, {}}},
        {0, 0, {0, 600}, {65534, 65534, {65534, 50}}},
        {4294967295u, 4294967295u, {}, {65534, 65534, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(map_.map_caller(c.uid, c.gid, c.gids), c.expected) << c.uid;
}

TEST_F(Identities, AttributesShowMappedOwnersByTheirClientNumbers) {
    const std::pair<uint32_t, uint32_t> uids[] = {{1001, 500}, {1002, 501}, {20001, 504}, {0, 0}, {1234, 1234}};
    for (auto [local, client] : uids) EXPECT_EQ(map_.client_uid(local), client) << local;
    const std::pair<uint32_t, uint32_t> gids[] = {{50, 600}, {3000, 602}, {0, 0}, {100, 100}, {20000, 20000}};
    for (auto [local, client] : gids) EXPECT_EQ(map_.client_gid(local), client) << local;
}

TEST_F(Identities, OwnersSetByClientNumbersGoBackToTheHostsAccounts) {
    // 501 and 502 both name bob; unmapped numbers, 0 included, stay as they are.
    const std::pair<uint32_t, uint32_t> uids[] = {{500, 1001}, {501, 1002}, {502, 1002}, {503, 503}, {0, 0}};
    for (auto [client, local] : uids) EXPECT_EQ(map_.host_uid(client), local) << client;
    const std::pair<uint32_t, uint32_t> gids[] = {{600, 50}, {602, 3000}, {601, 601}, {7, 7}};
    for (auto [client, local] : gids) EXPECT_EQ(map_.host_gid(client), local) << client;
}

TEST_F(Identities, EveryLineLeftOutIsNotedWithItsReason) {
    const std::pair<const char*, const char*> left_out[] = {
        {"passwd line \"\\\\other\\ann::503\"", "another machine"},
        {"passwd line \"CORP\\dave::505\"", "no account \"CORP\\dave\""},
        {"passwd line \"root::506\"", "user 0"},
        {"passwd line \"ghost::507\"", "no account \"ghost\""},
        {"passwd line \"flaky::508\"", "failed: Input/output error"},
        {"passwd line \"\\\\box\\::509\"", "names no account"},
        {"passwd line \"bob::-2\"", "not a valid user number"},
        {"passwd line \"bob::12x\"", "not a valid user number"},
        {"passwd line \"bob::+7\"", "not a valid user number"},
        {"passwd line \"bob::0\"", "user 0 always acts as nobody"},
        {"passwd line \"bob::4294967295\"", "not a valid user number"},
        {"passwd line \"bob::500\"", "earlier line"},
        {"group line \"root::601\"", "group 0"},
        {"group line \"nosuch::603\"", "no group \"nosuch\""},
        {"group line \"devs::-2\"", "not a valid group number"},
    };
    ASSERT_EQ(notes_.size(), std::size(left_out));
    for (size_t i = 0; i < notes_.size(); ++i) {
        EXPECT_EQ(notes_[i].rfind(left_out[i].first, 0), 0u) << notes_[i];
        EXPECT_NE(notes_[i].find(left_out[i].second), std::string::npos) << notes_[i];
    }
}

TEST(EmptyIdentities, EveryNumberActsAsItselfButZero) {
    IdentityMap none;
    EXPECT_EQ(none.map_caller(5, 6, {7, 0}), (Identity{5, 6, {7, 65534}}));
    EXPECT_EQ(none.map_caller(0, 0, {}), (Identity{65534, 65534, {}}));
    EXPECT_EQ(none.client_uid(5), 5u);
    EXPECT_EQ(none.client_gid(0), 0u);
}

// The files as the console writes them, read by the console's own reader.
class IdentityFiles : public PlatformEnv {};

TEST_F(IdentityFiles, LoadReadsThePasswdAndGroupFilesAndMissingOnesHaveNoLines) {
    FakeAccounts accounts;
    std::vector<std::string> notes;
    IdentityMap none = IdentityMap::load(accounts, notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(none.map_caller(500, 600, {}), (Identity{500, 600, {}}));

    put(windir_, "system32/drivers/etc/passwd", "ann::500:::: \r\nbob::x:::: \r\n");
    put(windir_, "system32/drivers/etc/group", "staff::600:::: \r\n");
    IdentityMap map = IdentityMap::load(accounts, notes);
    EXPECT_EQ(map.map_caller(500, 600, {}), (Identity{1001, 100, {100, 27, 65534}}));
    EXPECT_EQ(map.map_caller(501, 600, {}), (Identity{501, 50, {}}));
    EXPECT_EQ(notes.size(), 1u);
}

// The host's own database: root is never acted as, nobody is.
TEST(SystemIdentities, RootIsLeftOutAndNobodyMapsThroughTheHostsDatabase) {
    identity::Accounts& system = identity::system_accounts();
    const std::string machine = system.machine_name();
    ASSERT_FALSE(machine.empty());
    std::vector<std::string> notes;
    IdentityMap map = IdentityMap::build({{"root", "500"}, {"\\\\" + machine + "\\nobody", "501"}}, {{"root", "600"}},
                                         system, notes);
    EXPECT_EQ(map.map_caller(500, 1, {}), (Identity{500, 1, {}}));
    Identity nobody = map.map_caller(501, 1, {});
    EXPECT_EQ(nobody.uid, 65534u);
    EXPECT_EQ(map.client_uid(65534), 501u);
    EXPECT_EQ(map.client_gid(0), 0u);
    EXPECT_EQ(notes.size(), 2u);
}

}  // namespace
