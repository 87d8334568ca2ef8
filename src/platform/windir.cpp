#include "platform/windir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/errors.h"
#include "platform/internal.h"

namespace plat {

namespace detail {

bool fail(int crt_error) {
    set_last_error(crt_error);
    return false;
}

bool fail_errno() { return fail(crt_errno(errno)); }

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string to_lower(std::string s) {
    for (char& c : s) c = ascii_lower(c);
    return s;
}

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string parent_of(const std::string& host) {
    size_t slash = host.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host.substr(0, slash);
}

std::string canonical(const std::string& host) {
    char* real = ::realpath(host.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

bool inside(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace detail

using namespace detail;

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Names in a directory other than "." and "..".
bool list_dir(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
}

// ---- 8.3 short names -------------------------------------------------------
//
// The rule, shared by the lookup in resolve() and by short_path():
//  * A name that already is a valid 8.3 name (1-8 characters, optionally one
//    dot and 1-3 more, all from the 8.3 character set; letter case does not
//    matter) has no short name of its own.
//  * Every other name gets BASE~N[.EXT]: BASE is the part before the last dot
//    (the whole name when the only dot leads it), EXT the part after it;
//    blanks and dots are dropped, other characters outside the 8.3 set
//    (including every byte >= 0x80) become '_', letters are upper-cased; BASE
//    keeps its first 6 characters ("_" when nothing is left), EXT its first 3.
//  * N counts per 6-character prefix, handing numbers out to the names in
//    byte order (readdir order would change with every create and delete). A
//    number whose result would equal a real 8.3 name of the directory, or a
//    short name already handed out, is skipped. From ~10 on BASE gives up
//    characters so the whole stays within 8.
// Each directory thus maps names to short names one-to-one, and no short name
// can be shadowed by the exact or case-insensitive match that a lookup tries
// first.

bool is_83_char(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    if ((c >= '0' && c <= '9') || is_letter(ch)) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool is_83_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos) {
        std::string ext = name.substr(dot + 1);
        if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    }
    for (char c : name)
        if (c != '.' && !is_83_char(c)) return false;
    return true;
}

std::string upper(std::string s) {
    for (char& c : s) c = ascii_upper(c);
    return s;
}

std::string short_part(const std::string& part, size_t max) {
    std::string out;
    for (char c : part) {
        if (out.size() == max) break;
        if (c == ' ' || c == '.') continue;
        out += is_83_char(c) ? ascii_upper(c) : '_';
    }
    return out;
}

// Long name -> short name for the names of one directory that need one.
std::map<std::string, std::string> short_names(const std::vector<std::string>& names) {
    std::set<std::string> taken;
    std::vector<std::string> need;
    for (const std::string& n : names) {
        if (is_83_name(n))
            taken.insert(upper(n));
        else
            need.push_back(n);
    }
    std::sort(need.begin(), need.end());
    std::map<std::string, int> counter;
    std::map<std::string, std::string> out;
    for (const std::string& n : need) {
        size_t dot = n.rfind('.');
        bool has_ext = dot != std::string::npos && dot > 0;
        std::string prefix = short_part(has_ext ? n.substr(0, dot) : n, 6);
        if (prefix.empty()) prefix = "_";
        std::string ext = has_ext ? short_part(n.substr(dot + 1), 3) : "";
        int& k = counter[prefix];
        std::string candidate;
        do {
            ++k;
            std::string tail = "~" + std::to_string(k);
            candidate = prefix.substr(0, tail.size() < 8 ? 8 - tail.size() : 0) + tail;
            if (!ext.empty()) candidate += "." + ext;
        } while (taken.count(candidate));
        taken.insert(candidate);
        out[n] = candidate;
    }
    return out;
}

// ---- lookup of one component -----------------------------------------------

struct Lookup {
    enum State { found, absent, blocked, error } state = absent;
    std::string host;  // canonical path of the entry (its target for a symlink)
    std::string name;  // its name in the directory
    int err = 0;
};

// A symlink counts only while its whole chain ends inside the drive.
bool settle(const std::string& path, const struct ::stat& st, const std::string& root,
            std::string& host) {
    if (!S_ISLNK(st.st_mode)) {
        host = path;
        return true;
    }
    std::string target = canonical(path);
    if (target.empty() || !inside(target, root)) return false;
    host = target;
    return true;
}

// Finds `name` in the canonical directory `dir`. The exact name costs one
// lstat; only a miss reads the directory.
Lookup lookup(const std::string& dir, const std::string& name, const std::string& root) {
    Lookup r;
    std::string path = join(dir, name);
    struct ::stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        r.name = name;
        // The exact name is taken even when it is a link we refuse to follow:
        // nothing may be created under it either.
        r.state = settle(path, st, root, r.host) ? Lookup::found : Lookup::blocked;
        return r;
    }
    if (errno != ENOENT) {
        r.state = Lookup::error;
        r.err = errno;
        return r;
    }
    std::vector<std::string> names;
    if (!list_dir(dir, names)) {
        r.state = Lookup::error;
        r.err = errno;
        return r;
    }
    // Several names can differ from the one asked only in case; taking the
    // smallest keeps the choice independent of readdir order.
    const std::string* pick = nullptr;
    for (const std::string& n : names)
        if (iequals(n, name) && (!pick || n < *pick)) pick = &n;
    std::string long_name;
    if (pick) {
        long_name = *pick;
    } else if (name.find('~') != std::string::npos && is_83_name(name)) {
        std::string wanted = upper(name);
        for (const auto& [lng, shrt] : short_names(names))
            if (shrt == wanted) {
                long_name = lng;
                break;
            }
    }
    if (long_name.empty()) return r;
    path = join(dir, long_name);
    if (::lstat(path.c_str(), &st) != 0) return r;
    r.name = long_name;
    if (settle(path, st, root, r.host)) r.state = Lookup::found;
    return r;
}

}  // namespace

std::string windows_dir() {
    const char* env = std::getenv("WINDIR");
    std::string dir = (env && *env) ? env : "/etc/netd";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string system_dir() { return join(windows_dir(), "system32"); }

namespace {
// The canonical root of each drive, kept while its dosdevices entry is
// unchanged: every resolve starts at a drive root, and working the root out
// again (a realpath walk) would cost more than the rest of the resolve.
struct DriveRootCache {
    std::string windir;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    std::string root;
};
DriveRootCache g_drive_roots[26];

bool same_entry(const DriveRootCache& cached, const std::string& windir, const struct ::stat& st) {
    return cached.windir == windir && cached.device == st.st_dev && cached.inode == st.st_ino &&
           cached.changed.tv_sec == st.st_ctim.tv_sec && cached.changed.tv_nsec == st.st_ctim.tv_nsec;
}
}  // namespace

std::string drive_root(char letter) {
    if (!is_letter(letter)) return {};
    std::string windir = windows_dir();
    std::string entry = join(windir, "dosdevices");
    entry += '/';
    entry += ascii_lower(letter);
    entry += ':';
    struct ::stat link;
    if (::lstat(entry.c_str(), &link) != 0) return {};
    DriveRootCache& cached = g_drive_roots[ascii_lower(letter) - 'a'];
    if (same_entry(cached, windir, link) && !cached.root.empty()) return cached.root;
    std::string root = canonical(entry);
    struct ::stat st;
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    cached = DriveRootCache{windir, link.st_dev, link.st_ino, link.st_ctim, root};
    return root;
}

// A dosdevices entry that dangles or leads to something other than a
// directory gives no usable drive, so it does not count as one.
bool drive_exists(char letter) { return !drive_root(letter).empty(); }

std::string drive_letters() {
    std::string out;
    for (char c = 'a'; c <= 'z'; ++c)
        if (drive_exists(c)) out += c;
    return out;
}

char detail::path_drive(const std::string& path) {
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return ascii_lower(path[0]);
    if (!path.empty() && is_sep(path[0])) return 'c';
    return 0;
}

bool detail::resolve_path(const std::string& path, Resolve mode, Resolved& out) {
    out = Resolved{};
    if (path.find('\0') != std::string::npos) return fail(crt_enoent);
    char drive = path_drive(path);
    if (!drive) return fail(crt_enoent);
    size_t pos = (path.size() >= 2 && path[1] == ':') ? 2 : 0;
    std::string root = drive_root(drive);
    if (root.empty()) return fail(crt_enoent);

    // "." and ".." are settled on the text first, as Windows does: they never
    // touch the disk, so "x\.." works whatever x is, and ".." cannot climb out
    // of a directory reached through a symlink to wherever its target lives.
    std::vector<std::string> comps;
    while (pos < path.size()) {
        size_t end = pos;
        while (end < path.size() && !is_sep(path[end])) ++end;
        std::string c = path.substr(pos, end - pos);
        pos = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!comps.empty()) comps.pop_back();
            continue;
        }
        while (!c.empty() && (c.back() == ' ' || c.back() == '.')) c.pop_back();
        if (c.empty()) continue;
        comps.push_back(std::move(c));
    }

    out.drive = drive;
    out.root = root;
    std::string cur = root;
    for (size_t i = 0; i < comps.size(); ++i) {
        const std::string& c = comps[i];
        bool last = i + 1 == comps.size();
        if (c.find_first_of("*?") != std::string::npos) return fail(crt_enoent);
        Lookup l = lookup(cur, c, root);
        switch (l.state) {
        case Lookup::found:
            out.steps.push_back({cur, l.name, c});
            cur = l.host;
            break;
        case Lookup::absent:
            if (!last || mode != Resolve::parent_exists) return fail(crt_enoent);
            out.steps.push_back({cur, c, c});
            cur = join(cur, c);
            out.missing = true;
            break;
        case Lookup::blocked:
            return fail(crt_enoent);
        case Lookup::error:
            return fail(crt_errno(l.err));
        }
    }
    out.host = cur;
    return true;
}

bool resolve(const std::string& path, std::string& host, Resolve mode) {
    Resolved r;
    if (!resolve_path(path, mode, r)) return false;
    host = std::move(r.host);
    return true;
}

std::string short_path(const std::string& path) {
    Resolved r;
    if (!resolve_path(path, Resolve::existing, r)) return {};
    std::string out(1, r.drive);
    out += ":\\";
    for (size_t i = 0; i < r.steps.size(); ++i) {
        const Step& s = r.steps[i];
        if (i) out += '\\';
        if (is_83_name(s.name)) {
            out += s.name;
            continue;
        }
        std::vector<std::string> names;
        if (!list_dir(s.dir, names)) {
            fail_errno();
            return {};
        }
        auto shorts = short_names(names);
        auto it = shorts.find(s.name);
        if (it == shorts.end()) {  // removed meanwhile
            fail(crt_enoent);
            return {};
        }
        out += it->second;
    }
    return out;
}

std::string detail::host_file(const std::string& file) {
    if (file.find_first_of("\\/") != std::string::npos || path_drive(file)) {
        Resolved r;
        if (!resolve_path(file, Resolve::parent_exists, r)) return {};
        return r.host;
    }
    if (file.empty() || file == "." || file == ".." || file.find('\0') != std::string::npos) {
        fail(crt_enoent);
        return {};
    }
    std::string dir = windows_dir();
    std::string exact = join(dir, file);
    struct ::stat st;
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    std::vector<std::string> names;
    const std::string* pick = nullptr;
    if (list_dir(dir, names))
        for (const std::string& n : names)
            if (iequals(n, file) && (!pick || n < *pick)) pick = &n;
    return pick ? join(dir, *pick) : join(dir, to_lower(file));
}

}  // namespace plat
