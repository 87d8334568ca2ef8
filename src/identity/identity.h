#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/mapping.h"
#include "platform/accounts.h"

// Whom an NFS caller acts as on this host, from the user and group number
// mappings that the console keeps (the passwd and group mapping files).
//
// A passwd mapping line "name::number::::" gives the client's user number to
// the host's account `name`: a caller with that AUTH_UNIX user acts as the
// account, with its user number, primary group and all its groups as the
// host's account database has them (the caller's own group numbers are then
// not used). A group mapping line gives a client's group number to the
// host's group `name` in the same way. Any other number acts as the same
// number here, with the caller's own groups (each mapped by the group lines).
//
// Never acted as: user 0 (a caller's user 0 is nobody, 65534, whatever the
// lines say) and group 0 (nogroup, 65534, wherever it appears), nor the
// number 4294967295, which names no one (also nobody / nogroup). A line that
// would map to the host's user or group 0 is left out.
//
// The name of a line:
//   name           the account (or group) of that name in the host's
//                  database (NSS), whichever source it comes from
//   \\host\name    `name` when `host` is this machine (its host name or the
//                  short form of it, in any case); another machine's
//                  account has no meaning here and the line is left out
//   host\name      the same when `host` is this machine; any other prefix
//                  names a domain account, asked of the database by the
//                  whole text (the form a host joined to a domain knows it
//                  by), and left out when the database does not know it
// The number must be a decimal number 1 to 4294967294; a line with anything
// else (the console's "-2" for a line without one, a sign, text) is left out.
// When two lines give the same number, the first counts.
//
// The other way, for attributes: a host user or group that a line counts for
// is shown to clients as the line's number (the first such line's, when
// several name it); any other is shown as it is.
//
// The table is built when the service loads its configuration (start and
// reload): the database is asked then, never while a request is answered,
// so a change of an account's groups is seen at the next reload.
namespace identity {

inline constexpr uint32_t kNobody = 65534;
inline constexpr uint32_t kNogroup = 65534;

struct Identity {
    uint32_t uid = kNobody;
    uint32_t gid = kNogroup;
    std::vector<uint32_t> groups;  // supplementary groups
    bool operator==(const Identity&) const = default;
};

// The host's accounts, as the mapping asks about them. system_accounts() is
// the host's database; tests give their own.
class Accounts {
public:
    virtual ~Accounts() = default;
    virtual std::string machine_name() = 0;
    virtual plat::Lookup user(const std::string& name, plat::UserAccount& account) = 0;
    virtual plat::Lookup group(const std::string& name, uint32_t& gid) = 0;
};
Accounts& system_accounts();

class IdentityMap {
public:
    // No lines: every number acts as itself (0 and 4294967295 as nobody).
    IdentityMap() = default;

    // The table of the given passwd and group records. Each line left out
    // adds a sentence to `notes` saying which and why, for the trace.
    static IdentityMap build(const std::vector<console::MappingRecord>& users,
                             const std::vector<console::MappingRecord>& groups, Accounts& accounts,
                             std::vector<std::string>& notes);
    // build() from the two files as they are now; a missing file has no lines.
    static IdentityMap load(Accounts& accounts, std::vector<std::string>& notes);

    // Whom a caller with AUTH_UNIX user `uid`, group `gid` and groups `gids`
    // acts as.
    Identity map_caller(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& gids) const;
    // The numbers a host user or group is shown to clients as.
    uint32_t client_uid(uint32_t local_uid) const;
    uint32_t client_gid(uint32_t local_gid) const;
    // The other way, for a client that sets an owner or group: the host's
    // user or group that a client number stands for (a line's account or
    // group, else the same number).
    uint32_t host_uid(uint32_t client_uid) const;
    uint32_t host_gid(uint32_t client_gid) const;

private:
    uint32_t local_gid(uint32_t client_gid) const;

    std::unordered_map<uint32_t, Identity> users_;        // client uid -> account
    std::unordered_map<uint32_t, uint32_t> groups_;       // client gid -> host gid
    std::unordered_map<uint32_t, uint32_t> client_uids_;  // host uid -> client uid
    std::unordered_map<uint32_t, uint32_t> client_gids_;  // host gid -> client gid
};

}  // namespace identity
