#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The users file: the accounts of PC clients, one a line, as
// "name password uid gid" split at white space. An empty line, or the end of
// the file, ends the list.

constexpr size_t USER_NAME_MAX = 63;
constexpr size_t USER_PASSWORD_MAX = 31;  // plain passwords; a crypt(3) hash is kept whole
constexpr size_t USER_LINE_MAX = 255;

struct UserRecord {
    std::string name;
    std::string password;  // as stored: plain text, or "$id$salt$hash"
    int32_t uid = 0;
    int32_t gid = 0;
};

// One line of the users file as its four words, exactly as they stand (a word
// the line lacks is empty): the form in which the users editor reads and
// rewrites the file, so that what it does not change goes back unchanged.
struct UserFileLine {
    std::string name;
    std::string password;
    std::string uid;
    std::string gid;
    bool operator==(const UserFileLine&) const = default;
};

// installdir + "\nfsusers".
std::string users_file_path();

// The lines of the users file up to the first empty one. Lines are read up to
// USER_LINE_MAX characters (the rest of a longer line is dropped); a line of
// white space only names nobody and is skipped. Answers false, with no lines,
// when the file cannot be read.
bool users_file_read(std::vector<UserFileLine>& lines);

// Replaces the users file with one "name password uid gid" line, ended by
// CR LF, per entry in this order. The new text goes to a temporary file that
// is renamed over the old one, so a write that fails (read-only file, full
// disk, a directory in the way) answers false and leaves the old file whole.
bool users_file_write(const std::vector<UserFileLine>& lines);

// Reads installdir + "\nfsusers" into the list, replacing what was there. A
// missing or unreadable file leaves the list empty; answers whether the file
// could be opened.
bool users_load();
// Moves on at every change of the list (a load, or letting it go).
uint64_t users_generation();
// The accounts in file order.
const std::vector<UserRecord>& users();
// Names of the accounts whose uid and gid are both these, in file order.
std::vector<std::string> users_named_by_ids(uint32_t uid, uint32_t gid);
// The first account, in file order, with exactly this name whose password is
// `password` (a hashed field checked by crypt, a plain one compared exactly),
// or nullptr. An account with the name but another password does not end the
// search.
const UserRecord* users_login(const std::string& name, const std::string& password);
// Whether checking a password for `name` means hashing it: an account of
// that name keeps a crypt(3) hash.
bool users_login_hashes(const std::string& name);
void users_free();
