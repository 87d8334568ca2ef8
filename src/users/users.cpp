#include "users/users.h"

#include "core/config.h"
#include "platform/files.h"
#include "platform/password.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::vector<UserRecord> g_users;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads one line of at most USER_LINE_MAX characters, without its line feed.
// The rest of a longer line is dropped, so that it cannot come back as an
// account of its own. Answers false at the end of the file.
bool read_line(FILE* file, std::string& line) {
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(file))
        if (line.size() < USER_LINE_MAX)
            line.push_back(static_cast<char>(c));
    if (c == '\n' && line.empty())
        line.push_back('\n');  // keeps an empty line recognisable as the end of the list
    return true;
}

// Decimal, with the reading of scanf's %d: leading digits count, anything
// else reads as 0. Values written unsigned ("4294967294") wrap to their
// signed 32-bit meaning.
int32_t to_id(const std::string& field) {
    long long value = std::strtoll(field.c_str(), nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

UserRecord parse(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (fields.size() < 4) {
        while (i < line.size() && is_white(line[i]))
            ++i;
        if (i == line.size())
            break;
        size_t start = i;
        while (i < line.size() && !is_white(line[i]))
            ++i;
        fields.push_back(line.substr(start, i - start));
    }
    fields.resize(4);

    UserRecord record;
    record.name = fields[0].substr(0, USER_NAME_MAX);
    // A crypt(3) hash is longer than a plain password may be; cutting it
    // would make it match nothing.
    record.password = fields[1].starts_with('$') ? fields[1] : fields[1].substr(0, USER_PASSWORD_MAX);
    record.uid = to_id(fields[2]);
    record.gid = to_id(fields[3]);
    return record;
}

}  // namespace

bool users_load() {
    g_users.clear();
    FILE* file = plat::fopen(install_path("\\nfsusers"), "r");
    if (!file)
        return false;
    std::string line;
    while (read_line(file, line)) {
        if (line[0] == '\r' || line[0] == '\n')
            break;
        UserRecord record = parse(line);
        // A line of only white space names nobody; an account without a name
        // would otherwise match an empty login and the caller ids 0/0.
        if (!record.name.empty())
            g_users.push_back(std::move(record));
    }
    std::fclose(file);
    return true;
}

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

void users_free() {
    g_users.clear();
    g_users.shrink_to_fit();
}
