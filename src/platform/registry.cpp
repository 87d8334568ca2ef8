#include "platform/registry.h"

#include <cstdio>
#include <vector>

#include "base/lines.h"
#include "platform/errors.h"
#include "platform/internal.h"

namespace plat {

using namespace detail;

struct RegKey {
    std::string name;
    RegAccess access;
};

namespace {

constexpr const char* registry_file = "registry.reg";

// One [key] block. Its lines are kept as text so that value kinds this code
// never writes (hex:, comments, continuation lines) survive a rewrite.
struct Block {
    std::string name;
    std::vector<std::string> lines;
};

struct Hive {
    std::vector<std::string> preamble;  // lines between the header and the first key
    std::vector<Block> blocks;
};

bool blank_line(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

Hive parse(const std::string& data) {
    Hive h;
    bool header_seen = false;
    Block* cur = nullptr;
    // A carriage return that ends the file ends its last line.
    LineReader reader(data, LineReader::FinalCr::line_end);
    std::string_view text;
    while (reader.next(text)) {
        std::string line(text);
        if (blank_line(line)) continue;
        if (line[0] == '[') {
            // Key names may hold ']', so the name runs to the last one.
            size_t close = line.rfind(']');
            if (close == 0) close = line.size();
            h.blocks.push_back({line.substr(1, close - 1), {}});
            cur = &h.blocks.back();
            header_seen = true;
        } else if (cur) {
            cur->lines.push_back(line);
        } else if (!header_seen) {
            header_seen = true;  // "REGEDIT4" or whatever signature the file had
        } else {
            h.preamble.push_back(line);
        }
    }
    return h;
}

std::string serialize(const Hive& h) {
    std::string out = "REGEDIT4\n\n";
    for (const std::string& l : h.preamble) out += l + "\n";
    if (!h.preamble.empty()) out += "\n";
    for (const Block& b : h.blocks) {
        out += "[" + b.name + "]\n";
        for (const std::string& l : b.lines) out += l + "\n";
        out += "\n";
    }
    return out;
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads a quoted string starting at `pos` (on the opening quote); leaves
// `pos` after the closing one.
bool unquote(const std::string& s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) c = s[++pos];
        out += c;
    }
    return false;
}

void skip_blanks(const std::string& s, size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

// The value name of a value line ("" for the default value "@"), and where
// its data starts.
bool value_name(const std::string& line, std::string& name, size_t& data) {
    size_t pos = 0;
    if (!line.empty() && line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!unquote(line, pos, name)) {
        return false;
    }
    skip_blanks(line, pos);
    if (pos >= line.size() || line[pos] != '=') return false;
    data = pos + 1;
    return true;
}

enum class Kind { string, dword, other };

Kind parse_data(const std::string& line, size_t pos, std::string& text, uint32_t& dword) {
    skip_blanks(line, pos);
    if (unquote(line, pos, text)) return Kind::string;
    if (line.size() - pos < 6 || !iequals(line.substr(pos, 6), "dword:")) return Kind::other;
    pos += 6;
    uint32_t v = 0;
    size_t digits = 0;
    for (; pos < line.size() && digits < 8; ++pos, ++digits) {
        char c = ascii_lower(line[pos]);
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | uint32_t(d);
    }
    if (!digits) return Kind::other;
    dword = v;
    return Kind::dword;
}

std::string normalize(const std::string& key) {
    size_t b = key.find_first_not_of(" \t\\");
    size_t e = key.find_last_not_of(" \t\\");
    return b == std::string::npos ? std::string() : key.substr(b, e - b + 1);
}

Block* find_block(Hive& h, const std::string& key) {
    for (Block& b : h.blocks)
        if (iequals(normalize(b.name), key)) return &b;
    return nullptr;
}

// A key exists when it has a line of its own or, as the parent of one that
// has, implicitly.
bool key_exists(Hive& h, const std::string& key) {
    if (find_block(h, key)) return true;
    for (const Block& b : h.blocks) {
        std::string n = normalize(b.name);
        if (n.size() > key.size() && n[key.size()] == '\\' && iequals(n.substr(0, key.size()), key))
            return true;
    }
    return false;
}

// Adds the key's own line, before its first subkey so parents read first.
Block& add_block(Hive& h, const std::string& key) {
    auto at = h.blocks.end();
    for (auto it = h.blocks.begin(); it != h.blocks.end(); ++it) {
        std::string n = normalize(it->name);
        if (n.size() > key.size() && n[key.size()] == '\\' && iequals(n.substr(0, key.size()), key)) {
            at = it;
            break;
        }
    }
    return *h.blocks.insert(at, Block{key, {}});
}

bool hive_file(HostFile& host) { return host_file(registry_file, host); }

// A missing file is an empty registry.
bool load(const HostFile& host, Hive& h) {
    std::string data;
    if (!read_host_file(host, data, SIZE_MAX)) {
        if (last_error() != crt_enoent) return false;
        data.clear();
    }
    h = parse(data);
    return true;
}

// The line of `name` in `b`, or -1.
long find_value(const Block& b, const std::string& name) {
    for (size_t i = 0; i < b.lines.size(); ++i) {
        std::string n;
        size_t data;
        if (value_name(b.lines[i], n, data) && iequals(n, name)) return long(i);
    }
    return -1;
}

bool query(RegKey* key, const std::string& name, Kind want, std::string& text, uint32_t& dword) {
    if (!key) return fail(crt_einval);
    HostFile host;
    Hive h;
    if (!hive_file(host) || !load(host, h)) return false;
    Block* b = find_block(h, key->name);
    long i = b ? find_value(*b, name) : -1;
    if (i < 0) return fail(crt_enoent);
    std::string n;
    size_t data = 0;
    value_name(b->lines[size_t(i)], n, data);
    if (parse_data(b->lines[size_t(i)], data, text, dword) != want) return fail(crt_einval);
    return true;
}

// Re-reads the file under the lock, so a change made by another program
// since this one last looked is kept.
bool set(RegKey* key, const std::string& name, const std::string& data) {
    if (!key) return fail(crt_einval);
    if (key->access != RegAccess::set) return fail(crt_eacces);
    HostFile host;
    if (!hive_file(host)) return false;
    DirLock lock(parent_of(host.host));
    Hive h;
    if (!load(host, h)) return false;
    if (!key_exists(h, key->name)) return fail(crt_enoent);
    Block* b = find_block(h, key->name);
    if (!b) b = &add_block(h, key->name);
    long i = find_value(*b, name);
    if (i >= 0) {
        // Drop continuation lines of an old multi-line (hex) value.
        size_t end = size_t(i) + 1;
        while (b->lines[end - 1].back() == '\\' && end < b->lines.size() && b->lines[end][0] == ' ')
            ++end;
        b->lines.erase(b->lines.begin() + i + 1, b->lines.begin() + long(end));
        // The name keeps the spelling it was first written with.
        std::string old_name;
        size_t data_at = 0;
        value_name(b->lines[size_t(i)], old_name, data_at);
        b->lines[size_t(i)] = b->lines[size_t(i)].substr(0, data_at) + data;
    } else {
        b->lines.push_back((name.empty() ? std::string("@") : quote(name)) + "=" + data);
    }
    return write_host_file_atomic(host, serialize(h), false);
}

}  // namespace

RegKey* reg_open_key(const std::string& key, RegAccess access) {
    std::string name = normalize(key);
    HostFile host;
    Hive h;
    if (!hive_file(host) || !load(host, h)) return nullptr;
    if (name.empty() || !key_exists(h, name)) {
        fail(crt_enoent);
        return nullptr;
    }
    return new RegKey{name, access};
}

RegKey* reg_create_key(const std::string& key) {
    std::string name = normalize(key);
    if (name.empty()) {
        fail(crt_einval);
        return nullptr;
    }
    HostFile host;
    if (!hive_file(host)) return nullptr;
    DirLock lock(parent_of(host.host));
    Hive h;
    if (!load(host, h)) return nullptr;
    if (!find_block(h, name)) {
        add_block(h, name);
        if (!write_host_file_atomic(host, serialize(h), false)) return nullptr;
    }
    return new RegKey{name, RegAccess::set};
}

void reg_close_key(RegKey* key) { delete key; }

bool reg_query_string(RegKey* key, const std::string& name, std::string& value, size_t size) {
    std::string text;
    uint32_t dword = 0;
    if (!query(key, name, Kind::string, text, dword)) return false;
    value = size ? text.substr(0, size - 1) : std::string();
    return true;
}

bool reg_query_dword(RegKey* key, const std::string& name, uint32_t& value) {
    std::string text;
    return query(key, name, Kind::dword, text, value);
}

bool reg_set_string(RegKey* key, const std::string& name, const std::string& value) {
    // A line break would end the value's line early.
    return set(key, name, quote(value.substr(0, value.find_first_of("\r\n"))));
}

bool reg_set_dword(RegKey* key, const std::string& name, uint32_t value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "dword:%08x", value);
    return set(key, name, hex);
}

}  // namespace plat
