#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The users file: the accounts of PC clients, one a line, as
// "name password uid gid" split at white space.

constexpr size_t USER_NAME_MAX = 63;
constexpr size_t USER_PASSWORD_MAX = 31;  // plain passwords; a crypt(3) hash is kept whole
constexpr size_t USER_LINE_MAX = 255;

struct UserRecord {
    std::string name;
    std::string password;  // as stored: plain text, or "$id$salt$hash"
    int32_t uid = 0;
    int32_t gid = 0;
};

// Reads installdir + "\nfsusers" into the list, replacing what was there. A
// missing or unreadable file leaves the list empty; answers whether the file
// could be opened.
bool users_load();
// The accounts in file order.
const std::vector<UserRecord>& users();
// Names of the accounts whose uid and gid are both these, in file order.
std::vector<std::string> users_named_by_ids(uint32_t uid, uint32_t gid);
// The first account, in file order, with exactly this name whose password is
// `password` (a hashed field checked by crypt, a plain one compared exactly),
// or nullptr. An account with the name but another password does not end the
// search.
const UserRecord* users_login(const std::string& name, const std::string& password);
void users_free();
