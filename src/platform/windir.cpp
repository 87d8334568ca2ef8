#include "platform/windir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/credentials.h"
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

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool list_dir(int dirfd, std::vector<std::string>& names) {
    int fd;
    do {
        fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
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

// windows_dir() without a string made of it: every walk asks.
std::string_view windows_dir_view() {
    const char* env = std::getenv("WINDIR");
    std::string_view dir = (env && *env) ? env : "/etc/netd";
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    return dir;
}

// Whether `host` is join(dir, name).
bool is_joined(const std::string& host, const std::string& dir, const std::string& name) {
    bool slash = dir.empty() || dir.back() != '/';
    return host.size() == dir.size() + slash + name.size() && host.compare(0, dir.size(), dir) == 0 &&
           (!slash || host[dir.size()] == '/') && host.compare(host.size() - name.size(), name.size(), name) == 0;
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

// ---- the walk ------------------------------------------------------------------
//
// A path is resolved from a descriptor of its drive's root, one directory
// descriptor after the other: each name is looked up in the descriptor of the
// directory found before it, and a directory is entered by opening that name
// in it without following a link. What a local user renames or swaps for a
// symlink while a walk runs can therefore only make a name absent or
// different; it can never lead the walk off the drive. A symlink is followed
// by walking its target the same way, from the root or from the directory
// holding the link, and ".." in a target never climbs above the root.

constexpr int kLinkDepth = 40;  // as the kernel's own limit

// A walk that only tells where a path lies (disk_path) holds no descriptors:
// its places have none, and names are looked up by their host paths. It
// decides nothing by itself; whatever acts walks again by descriptors.

// Enters the directory `name` of `place`: its descriptor, opened without
// following a link; in a walk without descriptors, success alone.
bool enter_dir(const Place& place, const std::string& name, Dir& out) {
    out = nullptr;
    if (!place.fd) return true;
    int fd;
    do {
        fd = ::openat(place.fd->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    out = std::make_shared<const Descriptor>(fd);
    return true;
}

bool stat_in(const Place& place, const std::string& name, struct ::stat& st) {
    if (place.fd) return ::fstatat(place.fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return ::fstatat(AT_FDCWD, join(place.host, name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool read_link_in(const Place& place, const std::string& name, std::string& target) {
    char buffer[PATH_MAX];
    ssize_t n = place.fd ? ::readlinkat(place.fd->get(), name.c_str(), buffer, sizeof buffer)
                         : ::readlink(join(place.host, name).c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
    target.assign(buffer, static_cast<size_t>(n));
    return true;
}

bool list_in(const Place& place, std::vector<std::string>& names) {
    if (place.fd) return list_dir(place.fd->get(), names);
    DIR* d = ::opendir(place.host.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
}

std::vector<std::string> split_host(const std::string& text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

bool follow(std::vector<Place>& places, const std::string& root, const std::string& name, int depth,
            LinkTarget& target) {
    if (depth >= kLinkDepth) return false;
    std::string text;
    if (!read_link_in(places.back(), name, text)) return false;
    std::string relative = text;
    if (text[0] == '/') {
        // An absolute target counts when it names a place inside the drive;
        // written through some other spelling of the root, the real path
        // tells. Either way the rest is walked from the root's descriptor.
        std::string real = inside(text, root) ? text : canonical(text);
        if (real.empty() || !inside(real, root)) return false;
        relative = real.substr(root == "/" ? 0 : root.size());
        places.resize(1);
    }
    std::vector<std::string> parts = split_host(relative);
    size_t last = parts.size();
    while (last > 0 && parts[last - 1] == ".") --last;
    if (last == 0) {
        // The link names the directory it lies in (or the root).
        target = LinkTarget{};
        target.is_directory = true;
        return true;
    }
    for (size_t i = 0; i < last; ++i) {
        const std::string& part = parts[i];
        bool final = i + 1 == last;
        if (part == ".") continue;
        if (part == "..") {
            if (places.size() == 1) return false;  // above the drive's root
            places.pop_back();
            if (final) {
                target = LinkTarget{};
                target.is_directory = true;
                return true;
            }
            continue;
        }
        struct ::stat st;
        if (!stat_in(places.back(), part, st)) return false;
        if (S_ISLNK(st.st_mode)) {
            LinkTarget inner;
            if (!follow(places, root, part, depth + 1, inner)) return false;
            if (inner.is_directory) {
                if (final) {
                    target = inner;
                    return true;
                }
                continue;
            }
            if (!final) return false;
            target = inner;
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            Dir fd;
            if (!enter_dir(places.back(), part, fd)) return false;
            places.push_back({fd, join(places.back().host, part), part});
            if (final) {
                target = LinkTarget{};
                target.is_directory = true;
                return true;
            }
            continue;
        }
        if (!final) return false;  // a file is no directory
        target = LinkTarget{};
        target.name = part;
        target.st = st;
        return true;
    }
    return false;
}

// Finds `name` in the directory `dir`: the exact name costs one fstatat; only
// a miss reads the directory. `found` is the name on disk.
enum class Found { yes, no, error };
Found find_name(const Place& dir, const std::string& name, std::string& found, struct ::stat& st) {
    if (stat_in(dir, name, st)) {
        found = name;
        return Found::yes;
    }
    if (errno != ENOENT) return Found::error;
    std::vector<std::string> names;
    if (!list_in(dir, names)) return Found::error;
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
    if (long_name.empty()) {
        errno = ENOENT;
        return Found::no;
    }
    if (!stat_in(dir, long_name, st)) return errno == ENOENT ? Found::no : Found::error;
    found = long_name;
    return Found::yes;
}

// The components of a drive-letter path after its drive. "." and ".." are
// settled on the text first, as Windows does: they never touch the disk, so
// "x\.." works whatever x is, and ".." cannot climb out of a directory
// reached through a symlink to wherever its target lives.
std::vector<std::string> components(const std::string& path, size_t pos) {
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
    return comps;
}

// Changes made on disk through this layer, counted: a walk kept for a
// request serves it again only while the count is what it was.
thread_local uint64_t g_disk_changes = 0;

// The canonical root of each drive and a descriptor of it, kept while its
// dosdevices entry and the root itself are unchanged: every resolve starts at
// a drive root, and working the root out again (a realpath walk) would cost
// more than the rest of the resolve. The walks of a service's request
// (Walks) look whether they are unchanged no more than once a second before
// the request's time stamp, and at once when a walk from a root not looked
// at just now fails
// (a walk only trusts the root descriptor it holds, so an entry changed
// meanwhile makes the walk find nothing, never something off the drive).
// Everything else looks every time, and sees a drive go at once.
constexpr std::chrono::seconds kDriveRootTrusted{1};

struct DriveRootCache {
    std::string windir;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    std::string root;
    dev_t root_device = 0;
    ino_t root_inode = 0;
    Dir fd;
    std::chrono::steady_clock::time_point checked;
};
DriveRootCache g_drive_roots[26];

bool same_entry(const DriveRootCache& cached, std::string_view windir, const struct ::stat& st) {
    return cached.windir == windir && cached.device == st.st_dev && cached.inode == st.st_ino &&
           cached.changed.tv_sec == st.st_ctim.tv_sec && cached.changed.tv_nsec == st.st_ctim.tv_nsec;
}

// The cache of the root of drive `letter` (a letter, either case).
DriveRootCache& drive_root_cache(char letter) { return g_drive_roots[ascii_lower(letter) - 'a']; }

// The cached root of the drive as the walks of a request may take it on
// trust (see above), or nullptr when it is to be looked at.
const DriveRootCache* trusted_root(char letter, const Walks& walks) {
    if (!is_letter(letter)) return nullptr;
    const DriveRootCache& cached = drive_root_cache(letter);
    if (!cached.fd || walks.stamp() - cached.checked >= kDriveRootTrusted || cached.windir != windows_dir_view())
        return nullptr;
    return &cached;
}

// The drive's canonical root and its descriptor; false when there is no
// drive. A walk that holds no descriptors need not see that the descriptor
// kept is still the root's (`check_descriptor`). `unchecked` tells that the
// root was taken on trust, without a look at the disk.
bool drive_place(char letter, Place& place, bool check_descriptor, const Walks* walks = nullptr,
                 bool* unchecked = nullptr) {
    if (unchecked) *unchecked = false;
    if (!is_letter(letter)) return false;
    if (const DriveRootCache* cached = walks ? trusted_root(letter, *walks) : nullptr) {
        place = Place{cached->fd, cached->root, ""};
        if (unchecked) *unchecked = true;
        return true;
    }
    std::string_view windir = windows_dir_view();
    std::string entry = join(std::string(windir), "dosdevices");
    entry += '/';
    entry += ascii_lower(letter);
    entry += ':';
    struct ::stat link;
    if (::lstat(entry.c_str(), &link) != 0) return false;
    DriveRootCache& cached = drive_root_cache(letter);
    struct ::stat st;
    if (same_entry(cached, windir, link) && cached.fd &&
        (!check_descriptor || (::stat(cached.root.c_str(), &st) == 0 && st.st_dev == cached.root_device &&
                               st.st_ino == cached.root_inode))) {
        // A walk without descriptors did not look at the root itself.
        if (check_descriptor) cached.checked = std::chrono::steady_clock::now();
        place = Place{cached.fd, cached.root, ""};
        return true;
    }
    std::string root = canonical(entry);
    if (root.empty()) return false;
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    Dir dir = std::make_shared<const Descriptor>(fd);
    if (::fstat(fd, &st) != 0) return false;
    cached = DriveRootCache{std::string(windir), link.st_dev, link.st_ino, link.st_ctim, root,
                            st.st_dev, st.st_ino,   dir,         std::chrono::steady_clock::now()};
    place = Place{dir, root, ""};
    return true;
}

// The walk itself. With `lenient` (disk_path) it never fails once the drive
// is found: from the first name that cannot be walked on, the rest of the
// components are appended as written. `unchecked` tells that the drive's
// root was taken on trust.
bool walk_rest(const std::vector<std::string>& comps, size_t first, Resolve mode, bool lenient, const Place& root,
               Resolved& out);

std::vector<std::string> path_components(const std::string& path) {
    return components(path, (path.size() >= 2 && path[1] == ':') ? 2 : 0);
}

// Directories that the walks of a service's requests (Walks) entered by
// their exact names, kept from one request to the next with
// their descriptors. A later walk through one of them reads
// the status of each name on the way in the directory before it, without
// following a link: the same directory (device and inode) under the same
// name is exactly what opening that name again would give, since the walk
// tries a name as written first and opens it without following a link. It
// then goes on from the kept descriptor instead of opening each directory
// anew. Anything else there now (another directory, a link, nothing) drops
// the kept one, and the walk goes its usual way. The descriptors held keep
// their directories' inodes alive, so no other directory can take one's
// number meanwhile.
struct KnownDir {
    char drive = 0;
    Dir root;                        // the root descriptor the chain starts from
    std::vector<std::string> comps;  // the names from the root, as written and on disk
    std::vector<Place> places;       // the root, then one per name
    std::vector<std::pair<dev_t, ino_t>> ids;  // of places[1...]
    bool at_mount = false;  // the next directory is another file system's
};
// Each kept directory holds a descriptor, and the socket layer needs low
// descriptor numbers: at most 16 chains of at most 8 directories.
constexpr size_t kKnownDirs = 16;
constexpr size_t kKnownDepth = 8;
thread_local KnownDir g_known_dirs[kKnownDirs];
thread_local size_t g_next_known = 0;

// Walks the longest known chain that `comps` begins with: answers how many
// names it covered (0: none), with `out`'s places and steps set, and the
// chain in `chain`.
size_t walk_known(char drive, const Place& root, const std::vector<std::string>& comps, Resolved& out,
                  const KnownDir*& chain) {
    chain = nullptr;
    KnownDir* best = nullptr;
    for (KnownDir& known : g_known_dirs) {
        // Of a root the drive no longer has: let it go.
        if (known.drive == drive && known.root != root.fd) known = KnownDir{};
        if (known.drive != drive || known.comps.size() > comps.size() ||
            (best && known.comps.size() <= best->comps.size()) ||
            !std::equal(known.comps.begin(), known.comps.end(), comps.begin()))
            continue;
        best = &known;
    }
    if (!best) return 0;
    for (size_t i = 1; i < best->places.size(); ++i) {
        struct ::stat st;
        if (::fstatat(best->places[i - 1].fd->get(), best->places[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_dev != best->ids[i - 1].first || st.st_ino != best->ids[i - 1].second) {
            *best = KnownDir{};
            return 0;
        }
    }
    out.places = best->places;
    for (size_t i = 1; i < best->places.size(); ++i)
        out.steps.push_back({best->places[i - 1].fd, best->comps[i - 1], best->comps[i - 1]});
    chain = best;
    return best->comps.size();
}

// Whole walks of the requests before, kept by the path walked: a client
// asks about the same few files request after request. Only a walk of an
// existing name whose directories all came from one known chain (so every
// name on the way is its own spelling, no link among them, all on the
// root's file system) and whose last name is a regular file under its own
// spelling, or which ends in the chain's last directory. A kept walk serves
// again after the look a walk through known directories takes: each name on
// the way, read in the directory before it without following a link, must
// still be the same directory; and a last file name, read the same way, must
// still be a regular file, whose status the walk then reports. Anything else
// lets it go, and the path is walked anew. Each holds the descriptors of its
// places: at most 16 walks of at most 8 directories.
struct KeptWhole {
    std::string path;
    std::shared_ptr<Resolved> walk;
    std::vector<std::pair<dev_t, ino_t>> ids;  // of walk->places[1...]
};
constexpr size_t kKeptWholeWalks = 16;
thread_local KeptWhole g_kept_whole[kKeptWholeWalks];

KeptWhole& whole_slot(const std::string& path) {
    return g_kept_whole[std::hash<std::string>{}(path) % kKeptWholeWalks];
}

void keep_whole(const std::string& path, const std::vector<std::string>& comps, const Resolved& walk,
                const KnownDir* chain, size_t known) {
    if (!chain || walk.missing || walk.link || walk.places.size() != known + 1 || walk.steps.size() != comps.size())
        return;
    bool file = !walk.is_directory && known + 1 == comps.size() && walk.has_st && S_ISREG(walk.st.st_mode) &&
                walk.leaf == comps.back() && walk.steps.back().name == comps.back();
    bool directory = walk.is_directory && known == comps.size();
    if (!file && !directory)
        return;
    KeptWhole& slot = whole_slot(path);
    slot.path = path;
    slot.walk = std::make_shared<Resolved>(walk);
    slot.ids = chain->ids;
}

// How many of `places` the request's own walks reached since the last change
// through this layer: those it has looked at already.
size_t looked_at(const std::vector<Place>& places, Walks& walks) {
    size_t longest = 1;  // the root, which the caller compared
    for (Walks::Kept* kept = WalksAccess::begin(walks); kept != WalksAccess::end(walks); ++kept) {
        if (kept->changes != g_disk_changes)
            continue;
        const std::vector<Place>& theirs = kept->walk->places;
        size_t same = 0;
        while (same < theirs.size() && same < places.size() && theirs[same].fd == places[same].fd) ++same;
        longest = std::max(longest, same);
    }
    return longest;
}

// The kept whole walk of `path` from `root`, looked at again (but for the
// directories the request's own walks reached); nullptr when there is none
// or it no longer holds.
std::shared_ptr<const Resolved> kept_whole_walk(const std::string& path, const Dir& root, Walks& walks) {
    KeptWhole& kept = whole_slot(path);
    if (!kept.walk || kept.path != path)
        return nullptr;
    const Resolved& walk = *kept.walk;
    auto drop = [&] {
        kept = KeptWhole{};
        return nullptr;
    };
    if (walk.places.front().fd != root)
        return drop();
    for (size_t i = looked_at(walk.places, walks); i < walk.places.size(); ++i) {
        struct ::stat st;
        if (::fstatat(walk.places[i - 1].fd->get(), walk.places[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_dev != kept.ids[i - 1].first || st.st_ino != kept.ids[i - 1].second)
            return drop();
    }
    if (!walk.is_directory) {
        struct ::stat st;
        if (::fstatat(walk.parent->get(), walk.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return drop();
        // A walk handed out before keeps the status it reported.
        if (kept.walk.use_count() > 1)
            kept.walk = std::make_shared<Resolved>(walk);
        kept.walk->st = st;
    }
    return kept.walk;
}

// Keeps the directories of a walk that it entered by their exact names.
void keep_known(char drive, const std::vector<std::string>& comps, const Resolved& walk) {
    size_t exact = 0;
    while (exact + 1 < walk.places.size() && exact < comps.size() && exact < walk.steps.size()) {
        const Place& place = walk.places[exact + 1];
        const std::string& name = comps[exact];
        if (!place.fd || place.name != name || walk.steps[exact].name != name ||
            !is_joined(place.host, walk.places[exact].host, name))
            break;
        ++exact;
    }
    exact = std::min(exact, kKnownDepth);
    if (exact == 0) return;
    for (const KnownDir& known : g_known_dirs)
        if (known.drive == drive && known.root == walk.places.front().fd &&
            (known.comps.size() == exact || (known.at_mount && known.comps.size() < exact)) &&
            std::equal(known.comps.begin(), known.comps.end(), comps.begin()))
            return;
    KnownDir known;
    known.drive = drive;
    known.root = walk.places.front().fd;
    known.comps.assign(comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(exact));
    known.places.assign(walk.places.begin(), walk.places.begin() + static_cast<std::ptrdiff_t>(exact + 1));
    // Only directories of the root's own file system: a descriptor kept of
    // one mounted below the root would keep that file system from being
    // unmounted.
    struct ::stat root;
    if (::fstat(known.root->get(), &root) != 0) return;
    for (size_t i = 1; i <= exact; ++i) {
        struct ::stat st;
        if (::fstat(known.places[i].fd->get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != root.st_dev) {
            known.comps.resize(i - 1);
            known.places.resize(i);
            known.at_mount = true;
            break;
        }
        known.ids.emplace_back(st.st_dev, st.st_ino);
    }
    g_known_dirs[g_next_known] = std::move(known);
    g_next_known = (g_next_known + 1) % kKnownDirs;
}

bool walk_once(const std::string& path, Resolve mode, bool lenient, const Walks* walks, Resolved& out,
               bool& unchecked) {
    out = Resolved{};
    unchecked = false;
    if (path.find('\0') != std::string::npos) return fail(crt_enoent);
    char drive = path_drive(path);
    if (!drive) return fail(crt_enoent);
    Place root;
    if (!drive_place(drive, root, !lenient, walks, &unchecked)) return fail(crt_enoent);
    if (lenient) root.fd = nullptr;
    out.drive = drive;
    out.root = root.host;
    std::vector<std::string> comps = path_components(path);
    // One allocation each, not one per name.
    out.places.reserve(comps.size() + 1);
    out.steps.reserve(comps.size());
    out.places.push_back(root);
    // Only a service serving requests keeps directories: everything else
    // holds no descriptor once its call returns.
    bool known = root.fd && walks;
    const KnownDir* chain = nullptr;
    size_t first = known ? walk_known(drive, root, comps, out, chain) : 0;
    if (!walk_rest(comps, first, mode, lenient, root, out)) return false;
    if (known) {
        if (mode == Resolve::existing) keep_whole(path, comps, out, chain, first);
        keep_known(drive, comps, out);
    }
    return true;
}

// Walks comps[first...] on from where `out` stands: the root (first == 0),
// or a directory an earlier walk of the same request reached by descriptors.
bool walk_rest(const std::vector<std::string>& comps, size_t first, Resolve mode, bool lenient, const Place& root,
               Resolved& out) {
    bool keep_link = mode == Resolve::entry || mode == Resolve::entry_or_new;
    bool may_miss = mode == Resolve::parent_exists || mode == Resolve::entry_or_new;

    auto rest_as_written = [&](size_t from) {
        std::string host = out.places.back().host;
        for (size_t j = from; j < comps.size(); ++j) host = join(host, comps[j]);
        out.host = host;
        out.missing = true;
        return true;
    };

    for (size_t i = first; i < comps.size(); ++i) {
        const std::string& c = comps[i];
        bool last = i + 1 == comps.size();
        const Place& here = out.places.back();
        if (c.find_first_of("*?") != std::string::npos) {
            if (lenient) return rest_as_written(i);
            return fail(crt_enoent);
        }
        if (!last && here.fd) {
            // Names on the way are mostly directories under their own
            // spelling: opening one (without following a link) tells as
            // much as its status would, and anything else is looked at below.
            Dir fd;
            if (enter_dir(here, c, fd)) {
                out.steps.push_back({here.fd, c, c});
                std::string host = join(here.host, c);
                out.places.push_back({fd, std::move(host), c});
                continue;
            }
        }
        std::string name;
        struct ::stat st;
        switch (find_name(here, c, name, st)) {
        case Found::yes:
            break;
        case Found::no:
            if (lenient) return rest_as_written(i);
            if (!last || !may_miss) return fail(crt_enoent);
            out.steps.push_back({here.fd, c, c});
            out.parent = here.fd;
            out.leaf = c;
            out.host = join(here.host, c);
            out.missing = true;
            return true;
        case Found::error:
            if (lenient) return rest_as_written(i);
            return fail_errno();
        }
        out.steps.push_back({here.fd, name, c});

        if (S_ISLNK(st.st_mode)) {
            std::vector<Place> places = out.places;
            LinkTarget target;
            // A link that dangles or leaves the drive counts as absent, and
            // nothing may be created through it either.
            if (!follow(places, root.host, name, 0, target)) {
                if (lenient) {
                    out.steps.pop_back();
                    return rest_as_written(i);
                }
                return fail(crt_enoent);
            }
            if (last && keep_link) {
                out.link = true;
                out.link_to_directory = target.is_directory;
                out.parent = out.places.back().fd;
                out.leaf = name;
                out.host = join(out.places.back().host, name);
                return true;
            }
            if (target.is_directory) {
                out.places = std::move(places);
                continue;
            }
            if (!last) {
                if (lenient) return rest_as_written(i + 1);
                return fail(crt_enoent);  // a file is no directory
            }
            out.places = std::move(places);
            out.parent = out.places.back().fd;
            out.leaf = target.name;
            out.host = join(out.places.back().host, target.name);
            out.st = target.st;
            out.has_st = true;
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            Dir fd;
            if (!enter_dir(here, name, fd)) {
                // Swapped for something else since it was looked at.
                if (lenient) return rest_as_written(i + 1);
                return fail(crt_errno(errno == ELOOP || errno == ENOTDIR ? ENOENT : errno));
            }
            std::string host = join(here.host, name);
            out.places.push_back({fd, std::move(host), name});
            continue;
        }
        if (!last) {
            if (lenient) return rest_as_written(i + 1);
            return fail(crt_enoent);  // a file is no directory
        }
        out.parent = here.fd;
        out.leaf = name;
        out.host = join(here.host, name);
        out.st = st;
        out.has_st = true;
        return true;
    }
    // The path ends in a directory (or is the drive root).
    out.is_directory = true;
    out.host = out.places.back().host;
    if (out.places.size() == 1) {
        out.parent = out.places.back().fd;
        out.leaf = ".";
    } else {
        out.parent = out.places[out.places.size() - 2].fd;
        out.leaf = out.places.back().name;
    }
    return true;
}

// A walk that found less than the whole path from a root taken on trust is
// walked again from the root as the disk has it now.
bool walk_checked(const std::string& path, Resolve mode, bool lenient, const Walks* walks, Resolved& out) {
    // Drive-letter paths are the service's own (its configuration, the
    // exports' directories): never walked as a caller (credentials.h).
    act_as_service();
    bool unchecked = false;
    bool found = walk_once(path, mode, lenient, walks, out, unchecked);
    if (!unchecked || (found && !(lenient && out.missing))) return found;
    char drive = path_drive(path);
    drive_root_cache(drive).checked = {};
    return walk_once(path, mode, lenient, walks, out, unchecked);
}

// A kept walk serves a walk of another mode where the two cannot differ:
// one that kept a last name that is a symlink as itself found no link
// there, so following one would have found the same. And a walk of a path
// inside a directory that a kept walk reached goes on from that directory's
// descriptor (a request looks at a directory, then at a name in it).
bool same_walk(const Walks::Kept& kept, const std::string& path, Resolve mode) {
    if (kept.changes != g_disk_changes || kept.path != path) return false;
    if (kept.mode == mode) return true;
    bool kept_entry = kept.mode == Resolve::entry || kept.mode == Resolve::entry_or_new;
    return kept_entry && !kept.walk->link && mode == Resolve::existing;
}

}  // namespace

namespace {

bool walk_on(const std::string& path, Resolve mode, Walks& walks, Resolved& out) {
    if (path.find('\0') != std::string::npos) return false;
    char drive = path_drive(path);
    if (!drive) return false;
    std::vector<std::string> comps;
    for (Walks::Kept* kept = WalksAccess::begin(walks); kept != WalksAccess::end(walks); ++kept) {
        const Resolved& walk = *kept->walk;
        if (kept->changes != g_disk_changes || !walk.is_directory || walk.link || walk.drive != drive ||
            walk.places.empty() || !walk.places.back().fd)
            continue;
        if (comps.empty()) comps = path_components(path);
        if (kept->components.empty()) kept->components = path_components(kept->path);
        if (kept->components.size() >= comps.size() ||
            !std::equal(kept->components.begin(), kept->components.end(), comps.begin()))
            continue;
        out.drive = walk.drive;
        out.root = walk.root;
        out.places = walk.places;
        out.steps = walk.steps;
        Place root = out.places.front();
        if (walk_rest(comps, kept->components.size(), mode, false, root, out)) return true;
        out = Resolved{};
        break;
    }
    return false;
}

// The walk of `path`, kept in `walks` when it reached an existing name: a
// walk holds vectors of places and names, and making them again was a good
// part of what a request cost. nullptr on failure.
std::shared_ptr<const Resolved> walk_shared(const std::string& path, Resolve mode, bool lenient, Walks* walks) {
    act_as_service();
    if (!walks) {
        auto fresh = std::make_shared<Resolved>();
        return walk_checked(path, mode, lenient, nullptr, *fresh) ? fresh : nullptr;
    }
    for (Walks::Kept* kept = WalksAccess::begin(*walks); kept != WalksAccess::end(*walks); ++kept)
        if (same_walk(*kept, path, mode)) return kept->walk;
    auto keep = [&](std::shared_ptr<const Resolved> walk) {
        Walks::Kept& slot = WalksAccess::next(*walks);
        slot.path = path;
        slot.mode = mode;
        slot.walk = std::move(walk);
        slot.components.clear();  // worked out when a walk goes on from it
        slot.changes = g_disk_changes;
        return slot.walk;
    };
    if (mode == Resolve::existing && !lenient) {
        if (const DriveRootCache* root = trusted_root(path_drive(path), *walks))
            if (std::shared_ptr<const Resolved> whole = kept_whole_walk(path, root->fd, *walks))
                // A directory is kept for the walks of names in it that follow.
                return whole->is_directory ? keep(whole) : whole;
    }
    auto fresh = std::make_shared<Resolved>();
    bool found = walk_on(path, mode, *walks, *fresh) || walk_checked(path, mode, false, walks, *fresh);
    if (found && !fresh->missing)
        return keep(fresh);
    if (!lenient) return found ? fresh : nullptr;
    return walk_checked(path, mode, true, walks, *fresh) ? fresh : nullptr;
}

bool walk(const std::string& path, Resolve mode, bool lenient, Resolved& out) {
    return walk_checked(path, mode, lenient, nullptr, out);
}

}  // namespace

void detail::changed_disk() { ++g_disk_changes; }

Walks::Walks(std::chrono::steady_clock::time_point stamp) : stamp_(stamp) {}
Walks::~Walks() = default;

Entry::Entry() = default;
Entry::~Entry() = default;
Entry::Entry(const Entry&) = default;
Entry& Entry::operator=(const Entry&) = default;
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;
Entry::Entry(std::shared_ptr<const Resolved> r) : r_(std::move(r)) {}

const std::string& Entry::host() const { return r_->host; }
char Entry::drive() const { return r_->drive; }
bool Entry::missing() const { return r_->missing; }
bool Entry::is_directory() const { return r_->is_directory; }
bool Entry::is_link() const { return r_->link; }
bool Entry::link_to_directory() const { return r_->link_to_directory; }

const std::string& Entry::disk_name() const {
    static const std::string none;
    return r_->steps.empty() ? none : r_->steps.back().name;
}

bool walk(const std::string& path, Resolve mode, Entry& out, Walks* walks) {
    std::shared_ptr<const Resolved> r = walk_shared(path, mode, false, walks);
    if (!r) return false;
    out = WalksAccess::entry(std::move(r));
    return true;
}

std::string windows_dir() { return std::string(windows_dir_view()); }

std::string system_dir() { return join(windows_dir(), "system32"); }

std::string drive_root(char letter) {
    act_as_service();
    Place place;
    if (!drive_place(letter, place, false)) return {};
    return place.host;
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

bool detail::follow_link(std::vector<Place>& places, const std::string& root, const std::string& name,
                         LinkTarget& target) {
    return follow(places, root, name, 0, target);
}

bool detail::resolve_path(const std::string& path, Resolve mode, Resolved& out) {
    return walk(path, mode, false, out);
}

std::shared_ptr<const Resolved> detail::resolve_shared(const std::string& path, Resolve mode, Walks* walks) {
    return walk_shared(path, mode, false, walks);
}

bool resolve(const std::string& path, std::string& host, Resolve mode) {
    Resolved r;
    if (!resolve_path(path, mode, r)) return false;
    host = std::move(r.host);
    return true;
}

bool disk_path(const std::string& path, std::string& host, bool follow_last) {
    Resolved r;
    if (!walk(path, follow_last ? Resolve::existing : Resolve::entry, true, r)) return false;
    host = std::move(r.host);
    return true;
}

bool disk_path(const std::string& path, std::string& host, std::string& own) {
    Resolved r;
    if (!walk(path, Resolve::entry, true, r)) return false;
    own = r.host;
    host = r.host;
    if (r.link) {
        std::vector<Place> places = r.places;
        LinkTarget target;
        if (follow(places, r.root, r.leaf, 0, target))
            host = target.is_directory ? places.back().host : join(places.back().host, target.name);
    }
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
        if (!list_dir(s.dir->get(), names)) {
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

bool detail::host_file_at(const std::string& host, HostFile& out) {
    std::string dir = parent_of(host);
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    out = HostFile{std::make_shared<const Descriptor>(fd), host.substr(host.rfind('/') + 1), host, false};
    return true;
}

bool detail::host_file(const std::string& file, HostFile& out) {
    if (file.find_first_of("\\/") != std::string::npos || path_drive(file)) {
        Resolved r;
        if (!resolve_path(file, Resolve::parent_exists, r)) return false;
        if (r.is_directory) return fail(crt_eacces);
        out = HostFile{r.parent, r.leaf, r.host, true};
        return true;
    }
    if (file.empty() || file == "." || file == ".." || file.find('\0') != std::string::npos)
        return fail(crt_enoent);
    std::string dir = windows_dir();
    std::string name = file;
    struct ::stat st;
    if (::lstat(join(dir, file).c_str(), &st) != 0) {
        std::vector<std::string> names;
        const std::string* pick = nullptr;
        int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            if (list_dir(fd, names))
                for (const std::string& n : names)
                    if (iequals(n, file) && (!pick || n < *pick)) pick = &n;
            ::close(fd);
        }
        name = pick ? *pick : to_lower(file);
    }
    return host_file_at(join(dir, name), out);
}

}  // namespace plat
