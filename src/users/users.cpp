#include "users/users.h"

#include "base/lines.h"
#include "core/config.h"
#include "platform/files.h"
#include "platform/password.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

std::vector<UserRecord> g_users;
uint64_t g_generation = 0;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first four words of a line; missing ones empty.
UserFileLine split(std::string_view line) {
    std::string words[4];
    size_t i = 0;
    for (std::string& word : words) {
        while (i < line.size() && is_white(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !is_white(line[i]))
            ++i;
        word = line.substr(start, i - start);
    }
    return {words[0], words[1], words[2], words[3]};
}

// Decimal, with the reading of scanf's %d: leading digits count, anything
// else reads as 0. Values written unsigned ("4294967294") wrap to their
// signed 32-bit meaning.
int32_t to_id(const std::string& field) {
    long long value = std::strtoll(field.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

UserRecord to_record(const UserFileLine& line) {
    UserRecord record;
    record.name = line.name.substr(0, USER_NAME_MAX);
    // A crypt(3) hash is longer than a plain password may be; cutting it
    // would make it match nothing.
    record.password = line.password.starts_with('$') ? line.password : line.password.substr(0, USER_PASSWORD_MAX);
    record.uid = to_id(line.uid);
    record.gid = to_id(line.gid);
    return record;
}

}  // namespace

std::string users_file_path() { return install_path("\\nfsusers"); }

bool users_file_read(std::vector<UserFileLine>& lines) {
    lines.clear();
    std::string text;
    if (!plat::read_file(users_file_path(), text))
        return false;
    LineReader reader(text);
    std::string_view line;
    while (reader.next(line)) {
        // The rest of an overlong line is dropped, so that it cannot come
        // back as an account of its own.
        line = line.substr(0, USER_LINE_MAX);
        if (line.empty() || line[0] == '\r')
            break;
        UserFileLine words = split(line);
        // A line of only white space names nobody; an account without a name
        // would otherwise match an empty login and the caller ids 0/0.
        if (!words.name.empty())
            lines.push_back(std::move(words));
    }
    return true;
}

bool users_file_write(const std::vector<UserFileLine>& lines) {
    std::string text;
    for (const UserFileLine& line : lines)
        text += line.name + ' ' + line.password + ' ' + line.uid + ' ' + line.gid + "\r\n";
    return plat::write_file_atomic(users_file_path(), text);
}

bool users_load() {
    ++g_generation;
    g_users.clear();
    std::vector<UserFileLine> lines;
    if (!users_file_read(lines))
        return false;
    for (const UserFileLine& line : lines)
        g_users.push_back(to_record(line));
    return true;
}

uint64_t users_generation() { return g_generation; }

const std::vector<UserRecord>& users() { return g_users; }

std::vector<std::string> users_named_by_ids(uint32_t uid, uint32_t gid) {
    std::vector<std::string> names;
    for (const UserRecord& user : g_users)
        if (static_cast<uint32_t>(user.uid) == uid && static_cast<uint32_t>(user.gid) == gid)
            names.push_back(user.name);
    return names;
}

const UserRecord* users_login(const std::string& name, const std::string& password) {
    for (const UserRecord& user : g_users)
        if (user.name == name && plat::password_matches(user.password, password))
            return &user;
    return nullptr;
}

bool users_login_hashes(const std::string& name) {
    for (const UserRecord& user : g_users)
        if (user.name == name && user.password.starts_with('$'))
            return true;
    return false;
}

void users_free() {
    ++g_generation;
    g_users.clear();
    g_users.shrink_to_fit();
}
