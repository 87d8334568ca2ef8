#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/lines.h"
#include "platform/internal.h"

namespace plat {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// A number as login.defs writes them (decimal, 0x hex, 0 octal); false for
// anything else or a value beyond 32 bits.
bool parse_number(const std::string& text, uint32_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || n > UINT32_MAX) return false;
    value = static_cast<uint32_t>(n);
    return true;
}

class SystemAccounts : public AccountDatabase {
public:
    std::string machine_name() override {
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0) return {};
        return name;
    }

    bool user_accounts(std::vector<std::string>& names) override {
        names.clear();
        std::string defs;
        detail::HostFile login_defs;
        if (detail::host_file_at("/etc/login.defs", login_defs))
            detail::read_host_file(login_defs, defs, 1 << 20);
        UidRange range = normal_uid_range(defs);
        errno = 0;
        ::setpwent();
        while (struct passwd* pw = ::getpwent())
            if (pw->pw_uid >= range.min && pw->pw_uid <= range.max) names.push_back(pw->pw_name);
        // getpwent answers nullptr both at the end and on failure; only errno tells.
        bool ok = errno == 0 || errno == ENOENT;
        ::endpwent();
        return ok;
    }

    bool local_groups(std::vector<std::string>& names) override {
        names.clear();
        errno = 0;
        ::setgrent();
        while (struct group* gr = ::getgrent()) names.push_back(gr->gr_name);
        bool ok = errno == 0 || errno == ENOENT;
        ::endgrent();
        return ok;
    }
};

// The *_r lookups want a buffer for the entry's strings; one that is too
// small answers ERANGE and the lookup is tried again with twice the room.
constexpr size_t kEntryBufferStart = 1024;
constexpr size_t kEntryBufferMax = size_t(1) << 20;
constexpr size_t kGroupsMax = 65536;

// glibc answers 0 with no entry for an unknown name; some modules answer
// ENOENT instead.
Lookup absent_or_failed(int rc) {
    if (rc == 0 || rc == ENOENT) return Lookup::missing;
    errno = rc;
    return Lookup::failed;
}

SystemAccounts g_system;
AccountDatabase* g_database = nullptr;

}  // namespace

AccountDatabase& account_database() { return g_database ? *g_database : g_system; }

void set_account_database(AccountDatabase* database) { g_database = database; }

Lookup find_user(const std::string& name, UserAccount& account) {
    std::vector<char> buffer(kEntryBufferStart);
    struct passwd entry, *found = nullptr;
    int rc;
    while ((rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kEntryBufferMax)
        buffer.resize(buffer.size() * 2);
    if (!found) return absent_or_failed(rc);
    account.uid = entry.pw_uid;
    account.gid = entry.pw_gid;
    // getgrouplist answers -1 and the count it needs when the room is short;
    // the count can grow between calls, so it is asked until it fits.
    // Beyond the kernel's limit (NGROUPS_MAX) the list would be no use to
    // setgroups, so it is cut there.
    std::vector<gid_t> groups(16);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0 &&
           groups.size() < kGroupsMax) {
        size_t wanted = std::max(static_cast<size_t>(count), groups.size() * 2);
        groups.resize(std::min(wanted, kGroupsMax));
        count = static_cast<int>(groups.size());
    }
    account.groups.assign(groups.begin(), groups.begin() + std::min(static_cast<size_t>(count), groups.size()));
    return Lookup::found;
}

Lookup find_group(const std::string& name, uint32_t& gid) {
    std::vector<char> buffer(kEntryBufferStart);
    struct group entry, *found = nullptr;
    int rc;
    while ((rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kEntryBufferMax)
        buffer.resize(buffer.size() * 2);
    if (!found) return absent_or_failed(rc);
    gid = entry.gr_gid;
    return Lookup::found;
}

UidRange normal_uid_range(const std::string& login_defs) {
    UidRange range;
    LineReader reader(login_defs);
    std::string_view line;
    while (reader.next(line)) {
        size_t i = 0;
        while (i < line.size() && blank(line[i])) ++i;
        size_t key_end = i;
        while (key_end < line.size() && !blank(line[key_end]) && line[key_end] != '\r') ++key_end;
        std::string key(line.substr(i, key_end - i));
        if (key != "UID_MIN" && key != "UID_MAX") continue;
        size_t v = key_end;
        while (v < line.size() && blank(line[v])) ++v;
        size_t v_end = v;
        while (v_end < line.size() && !blank(line[v_end]) && line[v_end] != '\r') ++v_end;
        uint32_t value;
        if (!parse_number(std::string(line.substr(v, v_end - v)), value)) continue;
        (key == "UID_MIN" ? range.min : range.max) = value;
    }
    return range;
}

std::string effective_user() {
    const uid_t uid = ::geteuid();
    const std::string number = "uid " + std::to_string(uid);
    const passwd* account = ::getpwuid(uid);
    return account && account->pw_name && *account->pw_name ? account->pw_name + (" (" + number + ")") : number;
}

}  // namespace plat
