#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The machine's account database as the mapping sheet sees it: the machine's
// name, its normal user accounts and its groups. The system's database (NSS)
// stands behind account_database(); tests put their own in its place.
namespace plat {

class AccountDatabase {
public:
    virtual ~AccountDatabase() = default;
    // The machine's host name; "" when it cannot be read.
    virtual std::string machine_name() = 0;
    // Names of the accounts people log in with, in the database's order.
    // False when the database cannot be enumerated.
    virtual bool user_accounts(std::vector<std::string>& names) = 0;
    // Names of all groups, in the database's order.
    virtual bool local_groups(std::vector<std::string>& names) = 0;
};

// The database in use: the system's unless one was set.
AccountDatabase& account_database();
// Puts `database` in place of the system's; nullptr gives the system's back.
void set_account_database(AccountDatabase* database);

// Who this process runs as, for the operator: "alice (uid 1000)", or
// "uid 1000" when the account has no name.
std::string effective_user();

// The user numbers of normal accounts, from the text of login.defs:
// UID_MIN and UID_MAX, 1000 and 60000 where a key is missing or unreadable.
struct UidRange {
    uint32_t min = 1000;
    uint32_t max = 60000;
};
UidRange normal_uid_range(const std::string& login_defs);

// Looking one account or group up by name in the system's database (NSS).
// These may wait on a directory server, so callers do it when they load
// their configuration, never while answering a request.
enum class Lookup {
    found,
    missing,  // the database answered: no such name
    failed,   // the database could not be asked (its error in errno)
};

struct UserAccount {
    uint32_t uid = 0;
    uint32_t gid = 0;             // the primary group
    std::vector<uint32_t> groups; // every group it belongs to, the primary one included
};
Lookup find_user(const std::string& name, UserAccount& account);
Lookup find_group(const std::string& name, uint32_t& gid);

}  // namespace plat
