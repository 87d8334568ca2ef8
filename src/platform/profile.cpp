#include "platform/profile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/lines.h"
#include "platform/errors.h"
#include "platform/internal.h"

namespace plat {

using namespace detail;

namespace {

struct Line {
    std::string text;
    std::string eol;  // "\r\n", "\n", or "" for a last line without one
};

// Lines with their own endings, so a rewrite reproduces untouched lines byte
// for byte whatever mix of CRLF and LF the file has.
std::vector<Line> split_lines(const std::string& data) {
    std::vector<Line> lines;
    LineReader reader(data);
    std::string_view text;
    while (reader.next(text))
        lines.push_back({std::string(text), std::string(reader.line_end())});
    return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s, size_t from = 0, size_t to = std::string::npos) {
    if (to > s.size()) to = s.size();
    while (from < to && is_blank(s[from])) ++from;
    while (to > from && is_blank(s[to - 1])) --to;
    return s.substr(from, to - from);
}

size_t first_text(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
}

bool section_of(const std::string& text, std::string& name) {
    size_t i = first_text(text);
    if (i >= text.size() || text[i] != '[') return false;
    size_t close = text.find(']', i + 1);
    name = trim(text, i + 1, close);
    return true;
}

bool is_comment(const std::string& text) {
    size_t i = first_text(text);
    return i < text.size() && text[i] == ';';
}

// Where a key is, or would go, in a parsed file.
struct Where {
    long section = -1;      // header line of the first matching section
    long key = -1;          // first line of that section holding the key
    long last_content = -1; // last line of the section that is neither blank nor a comment
    std::string value;
};

Where locate(const std::vector<Line>& lines, const std::string& section, const std::string& key) {
    Where w;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        std::string name;
        if (section_of(text, name)) {
            if (w.section >= 0) break;
            if (iequals(name, section)) w.section = w.last_content = long(i);
            continue;
        }
        if (w.section < 0 || is_comment(text) || first_text(text) == text.size()) continue;
        w.last_content = long(i);
        size_t eq = text.find('=');
        if (w.key < 0 && eq != std::string::npos && iequals(trim(text, 0, eq), key)) {
            w.key = long(i);
            w.value = trim(text, eq + 1);
        }
    }
    return w;
}

bool find_value(const std::string& section, const std::string& key, const std::string& file,
                std::string& value) {
    HostFile host;
    std::string data;
    if (!host_file(file, host) || !read_host_file(host, data, SIZE_MAX)) return false;
    Where w = locate(split_lines(data), section, key);
    if (w.key < 0) return fail(crt_enoent);
    value = std::move(w.value);
    return true;
}

}  // namespace

std::string get_profile_string(const std::string& section, const std::string& key,
                               const std::string& def, size_t size, const std::string& file) {
    if (size == 0) return {};
    std::string value;
    if (!find_value(section, key, file, value)) value = def;
    if (value.size() > size - 1) value.resize(size - 1);
    return value;
}

int get_profile_int(const std::string& section, const std::string& key, int def,
                    const std::string& file) {
    std::string value;
    if (!find_value(section, key, file, value)) return def;
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    // Saturate instead of overflowing on absurdly long digit runs.
    int64_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        n = std::min<int64_t>(n * 10 + (value[i] - '0'), int64_t(INT_MAX) + 1);
    if (negative) return int(-n);
    return int(std::min<int64_t>(n, INT_MAX));
}

bool write_profile_string(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& file) {
    HostFile host;
    if (!host_file(file, host)) return false;
    DirLock lock(parent_of(host.host));
    std::string data;
    if (!read_host_file(host, data, SIZE_MAX) && last_error() != crt_enoent) return false;

    // A line break inside the value would split it into lines of its own.
    std::string v = value.substr(0, value.find_first_of("\r\n"));
    std::vector<Line> lines = split_lines(data);
    std::string eol = data.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    Where w = locate(lines, section, key);
    if (w.key >= 0) {
        // Keep the key's spelling and the spacing around "=" as they were.
        std::string& text = lines[size_t(w.key)].text;
        size_t start = text.find('=') + 1;
        while (start < text.size() && is_blank(text[start])) ++start;
        text = text.substr(0, start) + v;
    } else if (w.section >= 0) {
        Line& after = lines[size_t(w.last_content)];
        if (after.eol.empty()) after.eol = eol;
        lines.insert(lines.begin() + w.last_content + 1, Line{key + "=" + v, eol});
    } else {
        if (!lines.empty()) {
            if (lines.back().eol.empty()) lines.back().eol = eol;
            if (first_text(lines.back().text) != lines.back().text.size()) lines.push_back({"", eol});
        }
        lines.push_back({"[" + section + "]", eol});
        lines.push_back({key + "=" + v, eol});
    }
    std::string out;
    out.reserve(data.size() + key.size() + v.size() + section.size() + 8);
    for (const Line& l : lines) out += l.text + l.eol;
    return write_host_file_atomic(host, out, true);
}

std::string profile_path(const std::string& file) {
    HostFile host;
    return host_file(file, host) ? host.host : std::string();
}

}  // namespace plat
