#include "identity/identity.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace identity {

namespace {

constexpr uint32_t kNoOne = 0xFFFFFFFFu;

class SystemAccounts : public Accounts {
public:
    std::string machine_name() override { return plat::account_database().machine_name(); }
    plat::Lookup user(const std::string& name, plat::UserAccount& account) override {
        return plat::find_user(name, account);
    }
    plat::Lookup group(const std::string& name, uint32_t& gid) override { return plat::find_group(name, gid); }
};

uint32_t squash_uid(uint32_t uid) { return uid == 0 || uid == kNoOne ? kNobody : uid; }
uint32_t squash_gid(uint32_t gid) { return gid == 0 || gid == kNoOne ? kNogroup : gid; }

bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The machine's host name, or its first label when the name is a full one.
bool this_machine(const std::string& host, const std::string& machine) {
    if (host.empty() || machine.empty()) return false;
    return same_text(host, machine) || same_text(host, machine.substr(0, machine.find('.')));
}

// The name to ask the database for, or "" with `why` set when the line
// names nothing of this host's.
std::string account_name(const std::string& name, const std::string& machine, std::string& why) {
    if (name.rfind("\\\\", 0) == 0) {
        size_t slash = name.find('\\', 2);
        std::string host = name.substr(2, slash == std::string::npos ? slash : slash - 2);
        if (slash == std::string::npos) {
            why = "it names no account";
            return {};
        }
        if (!this_machine(host, machine)) {
            why = "it names an account of another machine";
            return {};
        }
        std::string account = name.substr(slash + 1);
        if (account.empty()) why = "it names no account";
        return account;
    }
    size_t slash = name.find('\\');
    if (slash != std::string::npos && this_machine(name.substr(0, slash), machine)) {
        std::string account = name.substr(slash + 1);
        if (account.empty()) why = "it names no account";
        return account;
    }
    if (name.empty()) why = "it names no account";
    return name;
}

// 1 to 4294967294 in decimal digits; false for anything else.
bool client_number(const std::string& text, uint32_t& number) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value >= kNoOne) return false;
    number = static_cast<uint32_t>(value);
    return true;
}

std::string lookup_failure(plat::Lookup result, const char* kind, const std::string& name) {
    if (result == plat::Lookup::missing) return "this host has no " + std::string(kind) + " \"" + name + "\"";
    return "looking \"" + name + "\" up failed: " + std::string(std::strerror(errno));
}

void note(std::vector<std::string>& notes, const char* file, const console::MappingRecord& record,
          const std::string& why) {
    notes.push_back(std::string(file) + " line \"" + record.name + "::" + record.number + "\" left out: " + why);
}

}  // namespace

Accounts& system_accounts() {
    static SystemAccounts accounts;
    return accounts;
}

IdentityMap IdentityMap::build(const std::vector<console::MappingRecord>& users,
                               const std::vector<console::MappingRecord>& groups, Accounts& accounts,
                               std::vector<std::string>& notes) {
    IdentityMap map;
    const std::string machine = accounts.machine_name();
    for (const console::MappingRecord& record : users) {
        uint32_t number;
        if (!client_number(record.number, number)) {
            note(notes, "passwd", record, record.number == "0" ? "user 0 always acts as nobody"
                                                                : "not a valid user number");
            continue;
        }
        if (map.users_.count(number)) {
            note(notes, "passwd", record, "an earlier line gives this number");
            continue;
        }
        std::string why;
        std::string name = account_name(record.name, machine, why);
        if (name.empty()) {
            note(notes, "passwd", record, why);
            continue;
        }
        plat::UserAccount account;
        plat::Lookup result = accounts.user(name, account);
        if (result != plat::Lookup::found) {
            note(notes, "passwd", record, lookup_failure(result, "account", name));
            continue;
        }
        if (account.uid == 0 || account.uid == kNoOne) {
            note(notes, "passwd", record, "no caller acts as the host's user 0");
            continue;
        }
        Identity identity{account.uid, squash_gid(account.gid), {}};
        for (uint32_t gid : account.groups) identity.groups.push_back(squash_gid(gid));
        map.users_.emplace(number, std::move(identity));
        map.client_uids_.emplace(account.uid, number);
    }
    for (const console::MappingRecord& record : groups) {
        uint32_t number;
        if (!client_number(record.number, number)) {
            note(notes, "group", record, record.number == "0" ? "group 0 always acts as nogroup"
                                                               : "not a valid group number");
            continue;
        }
        if (map.groups_.count(number)) {
            note(notes, "group", record, "an earlier line gives this number");
            continue;
        }
        std::string why;
        std::string name = account_name(record.name, machine, why);
        if (name.empty()) {
            note(notes, "group", record, why);
            continue;
        }
        uint32_t gid;
        plat::Lookup result = accounts.group(name, gid);
        if (result != plat::Lookup::found) {
            note(notes, "group", record, lookup_failure(result, "group", name));
            continue;
        }
        if (gid == 0 || gid == kNoOne) {
            note(notes, "group", record, "no caller acts as the host's group 0");
            continue;
        }
        map.groups_.emplace(number, gid);
        map.client_gids_.emplace(gid, number);
    }
    return map;
}

IdentityMap IdentityMap::load(Accounts& accounts, std::vector<std::string>& notes) {
    console::MappingTable users(console::MappingKind::users);
    console::MappingTable groups(console::MappingKind::groups);
    users.load();
    groups.load();
    return build(users.records(), groups.records(), accounts, notes);
}

uint32_t IdentityMap::local_gid(uint32_t client_gid) const {
    auto it = groups_.find(client_gid);
    return it == groups_.end() ? squash_gid(client_gid) : it->second;
}

Identity IdentityMap::map_caller(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& gids) const {
    auto it = users_.find(uid);
    if (it != users_.end()) return it->second;
    Identity identity{squash_uid(uid), local_gid(gid), {}};
    identity.groups.reserve(gids.size());
    for (uint32_t g : gids) identity.groups.push_back(local_gid(g));
    return identity;
}

uint32_t IdentityMap::client_uid(uint32_t local_uid) const {
    auto it = client_uids_.find(local_uid);
    return it == client_uids_.end() ? local_uid : it->second;
}

uint32_t IdentityMap::client_gid(uint32_t local_gid) const {
    auto it = client_gids_.find(local_gid);
    return it == client_gids_.end() ? local_gid : it->second;
}

uint32_t IdentityMap::host_uid(uint32_t client_uid) const {
    auto it = users_.find(client_uid);
    return it == users_.end() ? client_uid : it->second.uid;
}

uint32_t IdentityMap::host_gid(uint32_t client_gid) const {
    auto it = groups_.find(client_gid);
    return it == groups_.end() ? client_gid : it->second;
}

}  // namespace identity
