// The file layer with the host's own rules: handles proven inside their
// export, every act as the caller, the export rules on top.

#include "posixfiles/posix_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/drive.h"
#include "core/spool.h"
#include "exports/exports.h"
#include "platform/credentials.h"
#include "platform/windir.h"

namespace files {

namespace {

constexpr size_t kHandleSize = 32;
constexpr unsigned char kLayoutFsHandle = 1;
constexpr unsigned char kLayoutNumbered = 2;
constexpr size_t kHandleRoom = kHandleSize - 8;
// The table of numbered files starts over past this many: their handles
// then go stale, which a client survives by looking the names up again.
constexpr size_t kMostNumbered = 1 << 20;
// What was worked out about an export's root is trusted this long before
// the request's time, as the export rules trust where exports lie.
constexpr std::chrono::seconds kRootTrusted{1};
// So is where a handle's file was proven to lie, and the right to read that
// a descriptor kept open for reading was opened with.
constexpr std::chrono::seconds kHandleTrusted{1};
constexpr std::chrono::seconds kReadTrusted{1};
// Handles kept resolved: each holds a descriptor of its file.
constexpr size_t kMostKnown = 128;

constexpr uint32_t kNewFileMode = 0644;
constexpr uint32_t kNewDirectoryMode = 0755;
constexpr uint32_t kExclusiveFileMode = 0600;
// An exclusive create's verifier goes into the new file's times, 31 bits in
// each: file systems with signed 32-bit seconds keep them as given.
constexpr uint32_t kVerifierBits = 0x7fffffff;

// The node a FileRef of this layer holds: the file, and whom the request
// that reached it acts as (for the acts that are not given the request).
struct Held final : plat::Node {
    identity::Identity as;
    bool export_root = false;
    // The layer's moment when its status was read (see attributes()).
    uint64_t seen = 0;
};

const Held* held(const FileRef& file) { return static_cast<const Held*>(file.node.get()); }

Status status_of(int error) {
    switch (error) {
    case 0:
        return Status::ok;
    case EPERM:
        return Status::perm;
    case ENOENT:
        return Status::noent;
    case ENXIO:
        return Status::nxio;
    case EACCES:
        return Status::acces;
    case EEXIST:
        return Status::exist;
    case EXDEV:
        return Status::xdev;
    case ENOTDIR:
        return Status::notdir;
    case EISDIR:
        return Status::isdir;
    case EINVAL:
        return Status::inval;
    case EFBIG:
        return Status::fbig;
    case ENOSPC:
        return Status::nospc;
    case EROFS:
        return Status::rofs;
    case EMLINK:
        return Status::mlink;
    case ENAMETOOLONG:
        return Status::nametoolong;
    case ENOTEMPTY:
        return Status::notempty;
    case EDQUOT:
        return Status::dquot;
    case ESTALE:
        return Status::stale;
    case EOPNOTSUPP:
        return Status::notsupp;
    default:
        return Status::io;
    }
}

void put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t get32(const unsigned char* at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t{at[i]} << (8 * i);
    return value;
}
void put64(unsigned char* at, uint64_t value) {
    put32(at, static_cast<uint32_t>(value));
    put32(at + 4, static_cast<uint32_t>(value >> 32));
}
uint64_t get64(const unsigned char* at) { return get32(at) | uint64_t{get32(at + 4)} << 32; }

// The file system's handle of `directory`: the one its own handle of this
// layer carries (the directory was resolved from it), or asked anew.
bool directory_fs_handle(const plat::Node& directory, const Handle* given, plat::FsHandle& out) {
    if (given && given->size == kHandleSize && given->bytes[0] == kLayoutFsHandle) {
        const unsigned char* b = given->bytes.data();
        size_t n = b[2];
        if (n > 0 && n <= kHandleRoom) {
            out.type = b[1];
            out.size = static_cast<uint32_t>(n);
            std::memcpy(out.bytes, b + 8, n);
            return true;
        }
    }
    return plat::handle_of(directory, out) == 0;
}

std::string drive_path_of(const ExportEntry& entry) {
    return std::string(1, drive_letter(entry.drive)) + ':' + (entry.path.empty() ? "\\" : entry.path);
}

// Whether `drive_path` is drive_path_of(entry), without making that.
bool is_drive_path_of(const std::string& drive_path, const ExportEntry& entry) {
    std::string_view rest = entry.path.empty() ? std::string_view("\\") : std::string_view(entry.path);
    return drive_path.size() == 2 + rest.size() && drive_path[0] == drive_letter(entry.drive) &&
           drive_path[1] == ':' && std::string_view(drive_path).substr(2) == rest;
}

std::string child_place(const std::string& dir, std::string_view name) {
    std::string place = dir;
    if (place != "/")
        place += '/';
    place.append(name);
    return place;
}

// Whether `place` is child_place(dir, name), without making it.
bool is_child_place(std::string_view place, std::string_view dir, std::string_view name) {
    size_t slash = dir == "/" ? 0 : 1;
    return place.size() == dir.size() + slash + name.size() && place.starts_with(dir) &&
           (slash == 0 || place[dir.size()] == '/') && place.ends_with(name);
}

std::string parent_place(const std::string& place) {
    size_t slash = place.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : place.substr(0, slash);
}

bool dot_name(std::string_view name) { return name == "." || name == ".."; }

// The place `place` below `root` as the names to walk down ("" for the root
// itself); false when it does not lie below it.
bool names_below(const std::string& root, const std::string& place, std::vector<std::string_view>& names) {
    names.clear();
    size_t at;
    if (root == "/") {
        if (place.empty() || place[0] != '/')
            return false;
        at = 1;
    } else {
        if (place.compare(0, root.size(), root) != 0)
            return false;
        if (place.size() == root.size())
            return true;
        if (place[root.size()] != '/')
            return false;
        at = root.size() + 1;
    }
    std::string_view rest(place);
    rest.remove_prefix(at);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view name = rest.substr(0, slash);
        if (name.empty() || dot_name(name))
            return false;
        names.push_back(name);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    return true;
}

Attributes::Type type_of(plat::NodeType type) {
    switch (type) {
    case plat::NodeType::directory:
        return Attributes::Type::directory;
    case plat::NodeType::block:
        return Attributes::Type::block;
    case plat::NodeType::character:
        return Attributes::Type::character;
    case plat::NodeType::symlink:
        return Attributes::Type::symlink;
    case plat::NodeType::socket:
        return Attributes::Type::socket;
    case plat::NodeType::fifo:
        return Attributes::Type::fifo;
    default:
        return Attributes::Type::regular;
    }
}

Time time_of(const plat::Timestamp& t) { return Time{t.seconds, t.nanoseconds}; }

// Cookies fit 32 bits, so that version 2 (whose cookies have 32) can list
// as well as version 3. Directory offsets below 2^31 (tmpfs, xfs, btrfs, a
// small ext4 directory) are their own cookies. ext4's hashed offsets carry
// the name's major hash in the upper half and its minor hash in the lower:
// the cookie keeps the major one, with the top bit set, and going on from
// it starts at the first name of that major hash, which is the next name
// unless two names share their major hash (then one comes twice, as it
// would for a 32-bit program).
constexpr uint64_t kCookieHashed = 0x80000000u;

uint64_t cookie_of(uint64_t offset) {
    if (offset < kCookieHashed)
        return offset;
    return kCookieHashed | std::min<uint64_t>(offset >> 32, kCookieHashed - 1);
}

uint64_t offset_of(uint64_t cookie) {
    if (cookie < kCookieHashed || cookie > 0xffffffffu)
        return cookie;
    return (cookie & (kCookieHashed - 1)) << 32;
}

// Runs `act` with the file-system identity `as`: EACCES when it cannot be
// taken on (the request must not run with the service's own rights). The
// identity stays in force after the act, for the next one of the same
// caller; the service's own acts below put its own back first
// (platform/credentials.h).
template <class Act>
int acting(const identity::Identity& as, Act act) {
    if (!plat::act_as(as.uid, as.gid, as.groups))
        return EACCES;
    return act();
}

// Opens a regular file for reading or writing as `as`; its owner is let in
// whatever the mode says.
int open_file(const plat::Node& node, plat::Access access, const identity::Identity& as, plat::Node& open) {
    int error = acting(as, [&] { return plat::reopen(node, access, open); });
    plat::NodeStatus now;
    if (error == EACCES && node.type() == plat::NodeType::regular && node.stat(now) == 0 && now.uid == as.uid) {
        plat::act_as_service();
        error = plat::reopen(node, access, open);
    }
    return error;
}

// Puts what changed in a directory (a name made, taken away or moved) on
// the disk, as every change of a name is before its reply. The caller who
// changed it opens it when it may read it, which saves taking the service's
// own identity back; the service opens it otherwise.
void sync_directory(const plat::Node& dir) {
    plat::Node open;
    int error = plat::reopen(dir, plat::Access::directory, open);
    if (error == EACCES && plat::acting_as_caller()) {
        plat::act_as_service();
        error = plat::reopen(dir, plat::Access::directory, open);
    }
    if (error == 0)
        plat::sync_all(open);
}

}  // namespace

PosixFiles::PosixFiles(const identity::IdentityMap& identities) : identities_(&identities) {
    std::random_device random;
    instance_ = uint64_t{random()} << 32 | random();
}

PosixFiles::~PosixFiles() { close_all(); }

void PosixFiles::close_all() {
    close_written();
    forget_known();
    roots_.clear();
    ++roots_version_;
}

uint32_t PosixFiles::export_key(const std::string& drive_path) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < drive_path.size(); ++i) {
        char c = drive_path[i];
        if (i == 0 && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

PosixFiles::RulesCaller PosixFiles::rules_caller(const Request& request) {
    const Caller& caller = request.caller;
    return RulesCaller{caller.address, caller.has_unix, caller.uid, caller.gid};
}

bool PosixFiles::still(const Worked& worked, const Request& request) const {
    return worked.rules == exps_rules_version() && worked.roots == roots_version_ && exps_rules_serve(request) &&
           request.stamp - worked.since < kRootTrusted;
}

identity::Identity PosixFiles::acting_as(const Request& request) const {
    const Caller& caller = request.caller;
    if (!caller.has_unix)
        return identity::Identity{};
    std::vector<uint32_t> groups(caller.gids, caller.gids + std::min<size_t>(caller.gid_count, Caller::kMaxGroups));
    return identities_->map_caller(caller.uid, caller.gid, groups);
}

// ---- export roots -------------------------------------------------------------------

// The root stays valid until the next call (which may start the cache
// over).
const PosixFiles::Root* PosixFiles::root_for(const ExportEntry& entry, const Request& request) {
    Root* root = nullptr;
    for (auto& r : roots_)
        if (is_drive_path_of(r->drive_path, entry))
            root = r.get();
    if (root && request.stamp - root->found < kRootTrusted)
        return root;
    // Working out where it lies is the service's own act.
    plat::act_as_service();
    ++roots_version_;
    std::string drive_path = drive_path_of(entry);
    if (!root) {
        // Roots of exports gone from the table pile up no further than this.
        if (roots_.size() >= 2 * exps_table().size() + 8)
            roots_.clear();
        roots_.push_back(std::make_unique<Root>());
        root = roots_.back().get();
        root->drive_path = drive_path;
        root->key = export_key(drive_path);
    }
    std::string host;
    plat::Node dir, mount;
    if (!plat::disk_path(drive_path, host) || plat::open_directory(host, dir) != 0 ||
        plat::open_mount(dir, mount) != 0) {
        root->host.clear();
        root->dir = plat::Node();
        root->mount = plat::Node();
        root->found = {};
        return nullptr;
    }
    root->host = std::move(host);
    root->dir = std::move(dir);
    root->mount = std::move(mount);
    root->found = std::chrono::steady_clock::now();
    return root;
}

bool PosixFiles::export_name(const FileRef& file, Request& request, std::string& name) {
    if (!file.holder)
        return false;
    const Root* root = root_for(*file.holder, request);
    std::vector<std::string_view> names;
    if (!root || !names_below(root->host, file.place, names))
        return false;
    name = root->drive_path;
    for (std::string_view n : names) {
        if (name.back() != '\\')
            name += '\\';
        name.append(n);
    }
    return true;
}

bool PosixFiles::is_export_root(const std::string& place, const Request& request,
                                std::chrono::steady_clock::time_point& since) {
    for (const ExportEntry& entry : exps_table()) {
        const Root* root = root_for(entry, request);
        // A root not found is looked for again at the next request that asks.
        since = std::min(since, root ? root->found : std::chrono::steady_clock::time_point{});
        if (root && root->host == place)
            return true;
    }
    return false;
}

// ---- handles --------------------------------------------------------------------------

bool PosixFiles::walk_down(const Root& root, const std::string& place, plat::Node& out) {
    std::vector<std::string_view> names;
    if (!names_below(root.host, place, names))
        return false;
    plat::Node at;
    if (plat::lookup(root.dir, ".", at) != 0)
        return false;
    for (std::string_view name : names) {
        plat::Node next;
        if (plat::lookup(at, name, next) != 0)
            return false;
        at = std::move(next);
    }
    out = std::move(at);
    return true;
}

// Walks down as walk_down does, but only looks at the last name: a file
// proven at every request costs no more than it must. Every name before the
// last is opened without following a symlink, so the last one lies where
// the walk says.
bool PosixFiles::reaches(const Root& root, const std::string& place, const plat::NodeStatus& file) {
    std::vector<std::string_view> names;
    if (!names_below(root.host, place, names))
        return false;
    if (names.empty())
        return root.dir.status().same_file(file);
    const plat::Node* at = &root.dir;
    plat::Node walked;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        plat::Node next;
        if (plat::lookup(*at, names[i], next) != 0)
            return false;
        walked = std::move(next);
        at = &walked;
    }
    plat::NodeStatus last;
    return plat::status_at(*at, names.back(), last) == 0 && last.same_file(file);
}

bool PosixFiles::prove_inside(const Root& root, const plat::Node& node, const plat::FsHandle* directory,
                              std::string& place) {
    std::string known;
    if (plat::known_path(node, known) == 0 && reaches(root, known, node.status())) {
        place = std::move(known);
        return true;
    }
    // A directory's entry is always known to the kernel (it connects the
    // directories of every handle it opens): one it places elsewhere lies
    // elsewhere.
    if (node.is_directory() || !directory)
        return false;
    plat::Node parent;
    std::string parent_at;
    if (plat::open_by_handle(root.mount, *directory, parent) != 0 || !parent.is_directory() ||
        !prove_inside(root, parent, nullptr, parent_at))
        return false;
    plat::Node listing;
    if (plat::reopen(parent, plat::Access::directory, listing) != 0)
        return false;
    std::string found;
    plat::list(listing, 0, [&](const plat::ListedEntry& entry, bool) {
        if (entry.inode != node.status().inode || dot_name(entry.name))
            return true;
        plat::Node named;
        if (plat::lookup(parent, entry.name, named) == 0 && named.status().same_file(node.status())) {
            found.assign(entry.name);
            return false;
        }
        return true;
    });
    if (found.empty())
        return false;
    place = child_place(parent_at, found);
    return true;
}

void PosixFiles::make_handle(const plat::Node& node, const plat::Node* directory, const Handle* directory_handle,
                             const Root& root, const std::string& place, Handle& handle) {
    handle = Handle{};
    handle.size = kHandleSize;
    unsigned char* b = handle.bytes.data();
    put32(b + 4, root.key);
    plat::FsHandle own;
    if (node.status().device == root.dir.status().device && plat::handle_of(node, own) == 0 &&
        own.size <= kHandleRoom && own.type >= 0 && own.type <= 0xff) {
        b[0] = kLayoutFsHandle;
        b[1] = static_cast<unsigned char>(own.type);
        b[2] = static_cast<unsigned char>(own.size);
        std::memcpy(b + 8, own.bytes, own.size);
        plat::FsHandle dir;
        if (directory && !node.is_directory() && directory_fs_handle(*directory, directory_handle, dir) &&
            dir.type == own.type && own.size + dir.size <= kHandleRoom) {
            b[3] = static_cast<unsigned char>(dir.size);
            std::memcpy(b + 8 + own.size, dir.bytes, dir.size);
        }
        return;
    }
    const auto file = std::make_pair(node.status().device, node.status().inode);
    auto it = numbers_.find(file);
    if (it == numbers_.end()) {
        if (numbered_.size() >= kMostNumbered) {
            numbered_.clear();
            numbers_.clear();
        }
        it = numbers_.emplace(file, next_number_++).first;
    }
    numbered_[it->second] = Numbered{file.first, file.second, place};
    b[0] = kLayoutNumbered;
    put64(b + 8, it->second);
    put64(b + 16, instance_);
}

Status PosixFiles::open_node(const Root& root, std::span<const unsigned char> bytes, plat::Node& node,
                             std::string& place) {
    const unsigned char* b = bytes.data();
    if (b[0] == kLayoutNumbered) {
        if (get64(b + 16) != instance_)
            return Status::stale;
        auto it = numbered_.find(get64(b + 8));
        if (it == numbered_.end())
            return Status::stale;
        const Numbered& n = it->second;
        if (!walk_down(root, n.place, node) || node.status().device != n.device || node.status().inode != n.inode)
            return Status::stale;
        place = n.place;
        return Status::ok;
    }
    if (b[0] != kLayoutFsHandle)
        return Status::stale;
    size_t n = b[2], m = b[3];
    if (n == 0 || n + m > kHandleRoom)
        return Status::stale;
    plat::FsHandle own, dir;
    own.type = dir.type = b[1];
    own.size = static_cast<uint32_t>(n);
    dir.size = static_cast<uint32_t>(m);
    std::memcpy(own.bytes, b + 8, n);
    std::memcpy(dir.bytes, b + 8 + n, m);
    if (int error = plat::open_by_handle(root.mount, own, node))
        return error == ENOMEM ? Status::jukebox : Status::stale;
    if (!prove_inside(root, node, m ? &dir : nullptr, place))
        return Status::stale;
    return Status::ok;
}

Status PosixFiles::finish(FileRef& file, plat::Node&& node, std::string place, const plat::Node* directory,
                          const identity::Identity& as, Request& request, std::span<const unsigned char> given,
                          const Handle* directory_handle) {
    auto kept = std::make_shared<Held>();
    static_cast<plat::Node&>(*kept) = std::move(node);
    kept->as = as;
    kept->seen = moment_;
    return hold(file, std::move(kept), std::move(place), directory, directory_handle, request, given);
}

Status PosixFiles::hold(FileRef& file, std::shared_ptr<plat::Node> node, std::string place,
                        const plat::Node* directory, const Handle* directory_handle, Request& request,
                        std::span<const unsigned char> given, Known* known) {
    auto* kept = static_cast<Held*>(node.get());
    const ExportEntry* holder = nullptr;
    const Root* root = nullptr;
    const RulesCaller caller = rules_caller(request);
    if (known && !given.empty() && known->reached_by == caller && still(known->reached, request)) {
        // Granted before, by the same rules and roots, to the same caller:
        // the rules would answer as they did.
        holder = known->holder;
    } else {
        if (!exps_host_reachable(place, request, &holder) || !holder)
            return Status::acces;
        auto since = std::chrono::steady_clock::time_point::max();
        kept->export_root = is_export_root(place, request, since);
        // Last: asking for a root may let go of the others asked for before.
        root = root_for(*holder, request);
        if (!root)
            return Status::stale;
        if (known) {
            known->reached = Worked{exps_rules_version(), roots_version_, std::min(since, root->found)};
            known->reached_by = caller;
            known->holder = holder;
        }
    }
    file = FileRef{};
    file.number = kept->status().inode;
    if (given.empty()) {
        make_handle(*kept, directory, directory_handle, *root, place, file.handle);
    } else {
        // The handle the client has goes on naming the file, whatever a new
        // one would say of its directory.
        std::memcpy(file.handle.bytes.data(), given.data(), given.size());
        file.handle.size = given.size();
    }
    file.place = std::move(place);
    file.holder = holder;
    file.node = std::move(node);
    return Status::ok;
}

// ---- handles resolved before -------------------------------------------------------------
//
// A handle resolved once is kept with what resolving it found: a descriptor
// of its file, the place it was proven to lie, the directory there and the
// file's name in it, the export it was proven in, and for whom (the
// identity its reads act as). Resolving it again within kHandleTrusted of
// the proof takes these instead of opening the handle and walking down to
// the file again, once the name is seen to name the file still (one status
// of the name in the directory kept: a file renamed or removed meanwhile is
// proven again) and the export to lie where it did. The export rules'
// grant of the place kept is kept too, for the caller it was given to (by
// address, user and group): it answers that caller again while the exports
// and where their directories lie are as they were when it was given, and
// no older than the rules and the roots trust them (a second). Any other
// caller, and everyone after a change of the exports, is judged afresh.
//
// What this server renames or takes away forgets every kept handle at
// once. A directory above the file that someone on the host renames is seen
// at the next proof, within kHandleTrusted. Each kept handle holds its file
// and its directory open: a file removed by someone else on the host keeps
// its space until its handle is forgotten (at the next resolve of it, when
// another handle takes its slot, or at the next removal through this
// server); at most kMostKnown are kept.

// A word at a time: every request of a kept handle hashes its key. The table
// holds at most kMostKnown proven handles, so keys chosen to collide cost
// little.
size_t PosixFiles::KnownKey::Hash::operator()(const KnownKey& key) const {
    uint64_t hash = 0;
    for (size_t i = 0; i < key.bytes.size(); i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, key.bytes.data() + i, sizeof word);
        hash = (hash ^ word) * 0x9e3779b97f4a7c15u;
        hash ^= hash >> 29;
    }
    return static_cast<size_t>(hash);
}

size_t PosixFiles::NamedKey::Hash::operator()(const NamedKey& key) const {
    uint64_t hash = (key.device * 1099511628211u) ^ key.inode;
    for (char c : key.name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return static_cast<size_t>(hash);
}

void PosixFiles::forget(std::unordered_map<KnownKey, Known, KnownKey::Hash>::iterator known) {
    const Known& k = known->second;
    if (k.named) {
        auto by_name = named_.find(NamedKey{k.parent->status().device, k.parent->status().inode, k.name});
        if (by_name != named_.end() && by_name->second == known->first)
            named_.erase(by_name);
    }
    known_.erase(known);
}

void PosixFiles::remember(const FileRef& file, std::shared_ptr<const plat::Node> parent, std::string_view name,
                          const Root& root, bool named) {
    if (file.handle.size != kHandleSize || !file.node || (!parent && !name.empty()))
        return;
    KnownKey key;
    std::memcpy(key.bytes.data(), file.handle.bytes.data(), kHandleSize);
    auto found = known_.find(key);
    if (found == known_.end() && known_.size() >= kMostKnown) {
        // The one used longest ago makes room.
        auto oldest = known_.begin();
        for (auto it = known_.begin(); it != known_.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        forget(oldest);
    } else if (found != known_.end()) {
        forget(found);
    }
    Known& known = known_[key];
    // Every node of this layer's FileRefs is a Held it made.
    known.file = std::const_pointer_cast<plat::Node>(file.node);
    known.parent = std::move(parent);
    known.name.assign(name);
    known.place = file.place;
    known.drive_path = root.drive_path;
    known.root_host = root.host;
    known.proven = std::chrono::steady_clock::now();
    known.used = ++known_clock_;
    // Only a handle made for this name in this directory is what a lookup
    // of the name there makes again.
    known.named = named && known.parent && !name.empty();
    if (known.named)
        named_[NamedKey{known.parent->status().device, known.parent->status().inode, known.name}] = key;
}

void PosixFiles::remember_named(const FileRef& file, const FileRef& dir, std::string_view name,
                                Request& request) {
    if (dot_name(name) || !file.holder)
        return;
    // The handle was made with the root of the export that holds the file.
    if (const Root* root = root_for(*file.holder, request))
        remember(file, dir.node, name, *root, true);
}

void PosixFiles::forget_known() {
    known_.clear();
    named_.clear();
    close_read();
}

const PosixFiles::Root* PosixFiles::trusted_root(Known& known, const identity::Identity& as, Request& request) {
    if (!(static_cast<const Held*>(known.file.get())->as == as) || request.stamp - known.proven >= kHandleTrusted)
        return nullptr;
    if (still(known.rooted, request))
        return known.root;
    const ExportEntry* entry = nullptr;
    for (const ExportEntry& e : exps_table())
        if (is_drive_path_of(known.drive_path, e))
            entry = &e;
    const Root* root = entry ? root_for(*entry, request) : nullptr;
    if (!root || root->host != known.root_host)
        return nullptr;
    known.rooted = Worked{exps_rules_version(), roots_version_, root->found};
    known.root = root;
    return root;
}

bool PosixFiles::resolve_known(std::span<const unsigned char> handle, const identity::Identity& as,
                               Request& request, FileRef& file, Status& status) {
    KnownKey key;
    std::memcpy(key.bytes.data(), handle.data(), kHandleSize);
    auto found = known_.find(key);
    if (found == known_.end())
        return false;
    Known& known = found->second;
    auto* kept = static_cast<Held*>(known.file.get());
    const Root* root = trusted_root(known, as, request);
    bool still = root != nullptr;
    if (still && known.name.empty()) {
        still = root->dir.status().same_file(kept->status());
    } else if (still) {
        // As whoever is in force: a caller who may not search the directory
        // has the file proven again, as the service.
        plat::NodeStatus now;
        still = plat::status_at(*known.parent, known.name, now) == 0 && now.same_file(kept->status());
        if (still) {
            kept->set_status(now);
            kept->seen = moment_;
        }
    }
    if (!still) {
        forget(found);
        return false;
    }
    known.used = ++known_clock_;
    status = hold(file, known.file, known.place, nullptr, nullptr, request, handle, &known);
    return true;
}

Status PosixFiles::resolve(std::span<const unsigned char> handle, Request& request, FileRef& file) {
    file = FileRef{};
    ++moment_;
    if (handle.size() != kHandleSize)
        return Status::stale;
    identity::Identity as = acting_as(request);
    Status known = Status::ok;
    if (resolve_known(handle, as, request, file, known))
        return known;
    uint32_t key = get32(handle.data() + 4);
    // Keys of different exports may collide: the file must prove to lie in
    // one of them.
    for (const ExportEntry& entry : exps_table()) {
        if (export_key(drive_path_of(entry)) != key)
            continue;
        const Root* root = root_for(entry, request);
        if (!root)
            continue;
        // Opening a handle and proving where it lies are the service's own acts.
        plat::act_as_service();
        plat::Node node;
        std::string place;
        Status status = open_node(*root, handle, node, place);
        if (status == Status::jukebox)
            return status;
        if (status != Status::ok)
            continue;
        status = finish(file, std::move(node), place, nullptr, as, request, handle);
        if (status != Status::ok)
            return status;
        // Kept with its directory, walked down to again: the walk that
        // proved the place looked only at the last name.
        root = root_for(entry, request);
        std::vector<std::string_view> names;
        if (root && names_below(root->host, place, names)) {
            auto parent = std::make_shared<plat::Node>();
            if (names.empty())
                remember(file, nullptr, {}, *root);
            else if (walk_down(*root, parent_place(place), *parent))
                remember(file, std::move(parent), names.back(), *root);
        }
        return status;
    }
    return Status::stale;
}

// A name looked up again (the same directory, the same name, the same file
// there now, for the same caller) gives the handle kept for it, as a new
// lookup would make it, without opening the file anew.
bool PosixFiles::lookup_known(const FileRef& dir, std::string_view name, const plat::NodeStatus& named,
                              const identity::Identity& as, Request& request, FileRef& file, Status& status) {
    const plat::NodeStatus& d = held(dir)->status();
    auto by_name = named_.find(NamedKey{d.device, d.inode, std::string(name)});
    if (by_name == named_.end())
        return false;
    auto found = known_.find(by_name->second);
    if (found == known_.end())
        return false;
    Known& known = found->second;
    auto* kept = static_cast<Held*>(known.file.get());
    if (!trusted_root(known, as, request) || !named.same_file(kept->status()) ||
        !is_child_place(known.place, dir.place, name)) {
        forget(found);
        return false;
    }
    known.used = ++known_clock_;
    kept->set_status(named);
    kept->seen = moment_;
    status = hold(file, known.file, known.place, nullptr, nullptr, request,
                  std::span<const unsigned char>(found->first.bytes.data(), kHandleSize), &known);
    return true;
}

Status PosixFiles::lookup(const FileRef& dir, std::string_view name, Request& request, FileRef& file) {
    const Held* d = held(dir);
    if (!d)
        return Status::stale;
    if (!d->is_directory())
        return Status::notdir;
    identity::Identity as = acting_as(request);
    if (name == "." || (name == ".." && d->export_root)) {
        // Searching the directory is the caller's right to find it again.
        if (int error = acting(as, [&] { return plat::check_access(*d, plat::may_execute); }))
            return status_of(error);
        file = dir;
        return Status::ok;
    }
    if (name != ".." && !named_.empty()) {
        // Its status by its name, as the caller, tells whether it is known.
        plat::NodeStatus named;
        if (int error = acting(as, [&] { return plat::status_at(*d, name, named); }))
            return status_of(error);
        Status known = Status::ok;
        if (lookup_known(dir, name, named, as, request, file, known))
            return known;
    }
    plat::Node node;
    std::string place = name == ".." ? parent_place(dir.place) : child_place(dir.place, name);
    if (int error = acting(as, [&] { return plat::lookup(*d, name, node); }))
        return status_of(error);
    Status status = finish(file, std::move(node), std::move(place), d, as, request, {}, &dir.handle);
    if (status == Status::ok)
        remember_named(file, dir, name, request);
    return status;
}

Status PosixFiles::export_root(const std::string& path, Request& request, FileRef& root) {
    const ExportEntry* entry = exps_isexport(path);
    if (!entry)
        return Status::noent;
    if (!isclnt(path, request))
        return Status::acces;
    const Root* r = root_for(*entry, request);
    if (!r)
        return Status::noent;
    plat::act_as_service();
    plat::Node node;
    if (int error = plat::lookup(r->dir, ".", node))
        return status_of(error);
    Status status = finish(root, std::move(node), r->host, nullptr, acting_as(request), request);
    if (status == Status::ok && (r = root_for(*entry, request)) != nullptr && r->host == root.place)
        remember(root, nullptr, {}, *r);
    return status;
}

// ---- attributes -------------------------------------------------------------------------

Status PosixFiles::put_attributes(const plat::NodeStatus& s, Attributes& a) const {
    a = Attributes{};
    a.type = type_of(s.type());
    a.mode = s.mode;
    a.nlink = s.nlink;
    a.uid = identities_->client_uid(s.uid);
    a.gid = identities_->client_gid(s.gid);
    a.size = s.size;
    a.used = s.used;
    a.blocksize = s.blocksize;
    a.rdev = s.rdev;
    a.fsid = s.device;
    a.fileid = s.inode;
    a.atime = time_of(s.atime);
    a.mtime = time_of(s.mtime);
    a.ctime = time_of(s.ctime);
    return Status::ok;
}

// A status read since the request resolved its handles, with nothing done
// meanwhile, is the file's as it is now: resolving a known handle or making
// a FileRef reads it, and the attributes the reply carries take it rather
// than read it again. Every resolve and every act that may change a status
// (a read changes the access time) moves the moment on.
Status PosixFiles::attributes(const FileRef& file, Attributes& attributes) {
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    if (f->seen == moment_)
        return put_attributes(f->status(), attributes);
    plat::NodeStatus now;
    if (int error = f->stat(now))
        return status_of(error);
    return put_attributes(now, attributes);
}

Status PosixFiles::space(const FileRef& file, Space& space) {
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    plat::FsSpace s;
    if (int error = plat::space(*f, s))
        return status_of(error);
    space.total_bytes = s.total;
    space.free_bytes = s.free;
    space.available_bytes = s.available;
    return Status::ok;
}

Status PosixFiles::check_access(const FileRef& file, uint32_t wanted, Request& request, uint32_t& granted) {
    granted = 0;
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    struct Bit {
        uint32_t bit;
        int mode;
    };
    // What each bit asks of the kernel: of a directory, removing an entry
    // needs writing and searching it; a file's entries are its directory's.
    static constexpr Bit kDirectory[] = {{access::read, plat::may_read},
                                         {access::lookup, plat::may_execute},
                                         {access::modify, plat::may_write},
                                         {access::extend, plat::may_write},
                                         {access::remove, plat::may_write | plat::may_execute}};
    static constexpr Bit kFile[] = {{access::read, plat::may_read},
                                    {access::modify, plat::may_write},
                                    {access::extend, plat::may_write},
                                    {access::execute, plat::may_execute}};
    static constexpr Bit kSymlink[] = {{access::read, 0}};
    std::span<const Bit> bits;
    switch (f->type()) {
    case plat::NodeType::directory:
        bits = kDirectory;
        break;
    case plat::NodeType::symlink:
        bits = kSymlink;
        break;
    default:
        bits = kFile;
        break;
    }
    uint32_t allowed = ~0u;
    if (!exps_host_writable(file.place, request) || spool_control_host(file.place))
        allowed &= ~(access::modify | access::extend | access::remove);
    identity::Identity as = acting_as(request);
    int error = acting(as, [&] {
        for (const Bit& b : bits)
            if ((wanted & allowed & b.bit) && (b.mode == 0 || plat::check_access(*f, b.mode) == 0))
                granted |= b.bit;
        return 0;
    });
    return status_of(error);
}

uint64_t PosixFiles::listing_verifier(const FileRef& dir) {
    const Held* d = held(dir);
    plat::NodeStatus now;
    if (!d || d->stat(now) != 0)
        return 0;
    return static_cast<uint64_t>(now.mtime.seconds) * 1000000000u + now.mtime.nanoseconds;
}

// ---- reading and listing ------------------------------------------------------------------

// Reads go through a descriptor kept open for the file and the identity
// that reads (as writes do), opened with that identity's right to read the
// file then. Like any open descriptor on Linux it goes on reading after the
// file's mode or owner changes; a change through this layer closes it at
// once, and one made on the host is seen when it is opened again, at most
// kReadTrusted later. The export rules are asked at every request, before
// anything is read.
Status PosixFiles::read(const FileRef& file, uint64_t offset, size_t count, unsigned char* buffer, size_t& got) {
    got = 0;
    ++moment_;
    plat::Node* open = nullptr;
    if (Status status = read_open(file, open); status != Status::ok)
        return status;
    int error = plat::read_at(*open, offset, count, buffer, got);
    if (error) {
        // A descriptor that failed is not trusted with the next read.
        drop_read(open->status().device, open->status().inode);
        return status_of(error);
    }
    return Status::ok;
}

Status PosixFiles::read_open(const FileRef& file, plat::Node*& open) {
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    const plat::NodeStatus& s = f->status();
    const auto now = std::chrono::steady_clock::now();
    ReadOpen* slot = nullptr;
    for (ReadOpen& r : read_) {
        if (r.open && r.device == s.device && r.inode == s.inode && r.as == f->as) {
            if (now - r.opened < kReadTrusted) {
                r.used = ++read_clock_;
                open = r.open.get();
                return Status::ok;
            }
            r = ReadOpen{};
        }
        if (!slot || !r.open || (slot->open && r.used < slot->used))
            slot = &r;
    }
    auto fresh = std::make_unique<plat::Node>();
    if (int error = open_file(*f, plat::Access::read, f->as, *fresh))
        return status_of(error);
    *slot = ReadOpen{s.device, s.inode, f->as, std::move(fresh), now, ++read_clock_};
    open = slot->open.get();
    return Status::ok;
}

void PosixFiles::close_read() {
    for (ReadOpen& r : read_)
        r = ReadOpen{};
}

void PosixFiles::drop_read(uint64_t device, uint64_t inode) {
    for (ReadOpen& r : read_)
        if (r.open && r.device == device && r.inode == inode)
            r = ReadOpen{};
}

Status PosixFiles::list(const FileRef& dir, uint64_t cookie, ListingSink& sink) {
    ++moment_;
    const Held* d = held(dir);
    if (!d)
        return Status::stale;
    if (!d->is_directory())
        return Status::notdir;
    plat::Node open;
    if (int error = acting(d->as, [&] { return plat::reopen(*d, plat::Access::directory, open); }))
        return status_of(error);
    int error = plat::list(open, offset_of(cookie), [&](const plat::ListedEntry& e, bool more) {
        // A client never climbs above the root it mounted, nor learns what
        // lies there.
        uint64_t fileid = d->export_root && e.name == ".." ? d->status().inode : e.inode;
        return sink.take(DirEntry{e.name, fileid, cookie_of(e.next)}, more);
    });
    return status_of(error);
}

// ---- writing ---------------------------------------------------------------------------------

void PosixFiles::close_written() {
    for (Written& w : written_)
        if (w.open)
            w = Written{};
}

void PosixFiles::drop_written(uint64_t device, uint64_t inode) {
    for (Written& w : written_)
        if (w.open && w.device == device && w.inode == inode)
            w = Written{};
}

void PosixFiles::drop_written_child(const FileRef& dir, std::string_view name, const identity::Identity& as) {
    const Held* d = held(dir);
    plat::Node child;
    if (d && acting(as, [&] { return plat::lookup(*d, name, child); }) == 0)
        drop_written(child.status().device, child.status().inode);
}

Status PosixFiles::written_for(const FileRef& file, const identity::Identity& as, plat::Node*& open) {
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    const plat::NodeStatus& s = f->status();
    Written* slot = nullptr;
    for (Written& w : written_) {
        if (w.open && w.device == s.device && w.inode == s.inode && w.as == as) {
            w.used = ++write_clock_;
            open = w.open.get();
            return Status::ok;
        }
        if (!slot || !w.open || (slot->open && w.used < slot->used))
            slot = &w;
    }
    auto fresh = std::make_unique<plat::Node>();
    if (int error = open_file(*f, plat::Access::write, as, *fresh))
        return status_of(error);
    *slot = Written{s.device, s.inode, as, std::move(fresh), ++write_clock_};
    open = slot->open.get();
    return Status::ok;
}

Status PosixFiles::write_stable(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length,
                                Stability asked, Request& request, Attributes& after, Stability& done) {
    ++moment_;
    done = asked;
    if (!held(file))
        return Status::stale;
    if (!exps_host_writable(file.place, request) || spool_control_host(file.place))
        return Status::acces;
    plat::Node* open = nullptr;
    if (Status status = written_for(file, acting_as(request), open); status != Status::ok)
        return status;
    int error = plat::write_at(*open, offset, data, length);
    if (!error && asked == Stability::data_sync)
        error = plat::sync_data(*open);
    if (!error && asked == Stability::file_sync)
        error = plat::sync_all(*open);
    if (error) {
        // A descriptor that failed is not trusted with the next write.
        drop_written(held(file)->status().device, held(file)->status().inode);
        return status_of(error);
    }
    plat::NodeStatus now;
    if (int e = open->stat(now))
        return status_of(e);
    return put_attributes(now, after);
}

Status PosixFiles::write(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length,
                         Request& request, Attributes& after) {
    Stability done;
    return write_stable(file, offset, data, length, Stability::data_sync, request, after, done);
}

Status PosixFiles::commit(const FileRef& file, uint64_t, uint64_t) {
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    const plat::NodeStatus& s = f->status();
    for (Written& w : written_)
        if (w.open && w.device == s.device && w.inode == s.inode)
            return status_of(plat::sync_all(*w.open));
    // Whatever descriptor wrote it, the file's pages are the same: any
    // descriptor of it puts them on the disk, the service's own too.
    plat::act_as_service();
    plat::Node open;
    int error = plat::reopen(*f, f->is_directory() ? plat::Access::directory : plat::Access::read, open);
    if (error == EINVAL)
        return Status::ok;  // nothing of a device or a fifo waits in the cache
    if (error)
        return status_of(error);
    return status_of(plat::sync_all(open));
}

// ---- changes ---------------------------------------------------------------------------------

// A change in `dir` at `name`, checked by the export rules as netd checks
// them: the caller may write there, the name is no control file of the
// spool directory, and what is taken away (or replaced) is not an export's
// directory nor holds one.
Status PosixFiles::may_change(const FileRef& dir, std::string_view name, Request& request, bool taking_away,
                              std::string* place_out) {
    const Held* d = held(dir);
    if (!d)
        return Status::stale;
    if (!d->is_directory())
        return Status::notdir;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return Status::acces;
    std::string place = child_place(dir.place, name);
    if (!exps_host_writable(place, request) || spool_control_host(place))
        return Status::acces;
    if (taking_away && exps_holds_export_root(place, request))
        return Status::acces;
    if (place_out)
        *place_out = std::move(place);
    return Status::ok;
}

Status PosixFiles::apply(const plat::Node& node, const Changes& c, const identity::Identity& as) {
    const plat::Node* f = &node;
    // The size first: the owner and mode that follow may take away the
    // right to write, and the times come last so that cutting does not move
    // them.
    if (c.set_size) {
        plat::Node open;
        if (int error = open_file(*f, plat::Access::write, as, open))
            return status_of(error);
        int error = plat::set_size(open, c.size);
        if (!error)
            error = plat::sync_data(open);
        if (error)
            return status_of(error);
    }
    if (c.set_uid || c.set_gid) {
        uint32_t uid = c.set_uid ? identities_->host_uid(c.uid) : ~0u;
        uint32_t gid = c.set_gid ? identities_->host_gid(c.gid) : ~0u;
        if (int error = acting(as, [&] { return plat::change_owner(*f, uid, gid); }))
            return status_of(error);
        drop_written(f->status().device, f->status().inode);
        drop_read(f->status().device, f->status().inode);
    }
    if (c.set_mode) {
        if (int error = acting(as, [&] { return plat::change_mode(*f, c.mode); }))
            return status_of(error);
        drop_written(f->status().device, f->status().inode);
        drop_read(f->status().device, f->status().inode);
    }
    auto time_change = [](bool set, bool now, const Time& t) {
        plat::TimeChange change;
        if (set)
            change.how = now ? plat::TimeChange::How::now : plat::TimeChange::How::given;
        change.time = plat::Timestamp{t.seconds, t.nanoseconds};
        return change;
    };
    plat::TimeChange atime = time_change(c.set_atime, c.atime_now, c.atime);
    plat::TimeChange mtime = time_change(c.set_mtime, c.mtime_now, c.mtime);
    if (int error = acting(as, [&] { return plat::set_times(*f, atime, mtime); }))
        return status_of(error);
    return Status::ok;
}

Status PosixFiles::change(const FileRef& file, const Changes& changes, Request& request) {
    ++moment_;
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    if (!exps_host_writable(file.place, request) || spool_control_host(file.place))
        return Status::acces;
    if (changes.set_size && f->type() != plat::NodeType::regular)
        return f->is_directory() ? Status::isdir : Status::inval;
    if (Status status = apply(*f, changes, acting_as(request)); status != Status::ok)
        return status;
    // The attributes reach the disk before the reply says they changed
    // (the service's own act: the caller may have taken its own right away).
    plat::act_as_service();
    plat::Node open;
    if (plat::reopen(*f, f->is_directory() ? plat::Access::directory : plat::Access::read, open) == 0)
        plat::sync_all(open);
    return Status::ok;
}

Status PosixFiles::make_new(const FileRef& dir, std::string_view name, const CreateHow& how, Request& request,
                            FileRef& made) {
    ++moment_;
    if (dot_name(name))
        return Status::exist;
    std::string place;
    if (Status status = may_change(dir, name, request, false, &place); status != Status::ok)
        return status;
    const Held* d = held(dir);
    identity::Identity as = acting_as(request);
    bool exclusive = how.mode == CreateHow::Mode::exclusive;
    uint32_t mode = exclusive ? kExclusiveFileMode : how.initial.set_mode ? how.initial.mode & 07777 : kNewFileMode;
    plat::Node node;
    int error = acting(as, [&] { return plat::create_file(*d, name, plat::CreateFile{mode, true, false}, node); });
    bool created = error == 0;
    if (error == EEXIST && how.mode != CreateHow::Mode::guarded) {
        // An existing file: taken as it is (unchecked), or the file of a
        // retried exclusive create, known by its verifier in the times.
        error = acting(as, [&] { return plat::lookup(*d, name, node); });
        if (!error && node.type() != plat::NodeType::regular)
            error = node.is_directory() ? EISDIR : EEXIST;
        if (!error && exclusive) {
            const plat::NodeStatus& s = node.status();
            bool same = static_cast<uint64_t>(s.atime.seconds) == ((how.verifier >> 32) & kVerifierBits) &&
                        static_cast<uint64_t>(s.mtime.seconds) == (how.verifier & kVerifierBits);
            if (!same)
                error = EEXIST;
        }
    }
    if (error)
        return status_of(error);
    Status status = Status::ok;
    if (created) {
        Changes initial;
        if (exclusive) {
            initial.set_atime = initial.set_mtime = true;
            initial.atime.seconds = static_cast<int64_t>((how.verifier >> 32) & kVerifierBits);
            initial.mtime.seconds = static_cast<int64_t>(how.verifier & kVerifierBits);
        } else {
            initial = how.initial;
            // The process's umask may have taken bits the caller asked for.
            initial.set_mode = (node.status().mode & 07777) != mode;
            initial.mode = mode;
            initial.set_size = initial.set_size && initial.size != 0;
        }
        status = apply(node, initial, as);
        sync_directory(*d);
    } else if (!exclusive && how.initial.set_size) {
        // Only the size is applied to a file that was there: an unchecked
        // create that empties it.
        Changes cut;
        cut.set_size = true;
        cut.size = how.initial.size;
        status = apply(node, cut, as);
    }
    if (status != Status::ok)
        return status;
    node.refresh();
    status = finish(made, std::move(node), std::move(place), d, as, request, {}, &dir.handle);
    if (status == Status::ok)
        remember_named(made, dir, name, request);
    return status;
}

Status PosixFiles::create(const FileRef& dir, std::string_view name, Request& request, FileRef& made) {
    CreateHow how;
    how.initial.set_size = true;
    how.initial.size = 0;
    return make_new(dir, name, how, request, made);
}

Status PosixFiles::create_file(const FileRef& dir, std::string_view name, const CreateHow& how, Request& request,
                               FileRef& made) {
    return make_new(dir, name, how, request, made);
}

Status PosixFiles::make_name(const FileRef& dir, std::string_view name, Request& request, FileRef& made,
                             const std::function<int(const plat::Node& directory, plat::Node& node)>& make) {
    ++moment_;
    if (dot_name(name))
        return Status::exist;
    std::string place;
    if (Status status = may_change(dir, name, request, false, &place); status != Status::ok)
        return status;
    const Held* d = held(dir);
    identity::Identity as = acting_as(request);
    plat::Node node;
    if (int error = acting(as, [&] { return make(*d, node); }))
        return status_of(error);
    sync_directory(*d);
    node.refresh();
    Status status = finish(made, std::move(node), std::move(place), d, as, request, {}, &dir.handle);
    if (status == Status::ok)
        remember_named(made, dir, name, request);
    return status;
}

Status PosixFiles::make_directory(const FileRef& dir, std::string_view name, Request& request, FileRef& made) {
    return make_name(dir, name, request, made, [&](const plat::Node& directory, plat::Node& node) {
        int e = plat::make_directory(directory, name, kNewDirectoryMode);
        if (!e)
            e = plat::lookup(directory, name, node);
        if (!e && (node.status().mode & 07777) != kNewDirectoryMode)
            plat::change_mode(node, kNewDirectoryMode);
        return e;
    });
}

Status PosixFiles::make_symlink(const FileRef& dir, std::string_view name, std::string_view target,
                                const Changes& initial, Request& request, FileRef& made) {
    return make_name(dir, name, request, made, [&](const plat::Node& directory, plat::Node& node) {
        int e = plat::make_symlink(directory, name, target);
        if (!e)
            e = plat::lookup(directory, name, node);
        // Linux gives every symlink the mode 0777: the one asked for is not
        // kept. An owner is, where the caller may give it.
        if (!e && (initial.set_uid || initial.set_gid))
            e = plat::change_owner(node, initial.set_uid ? identities_->host_uid(initial.uid) : ~0u,
                                   initial.set_gid ? identities_->host_gid(initial.gid) : ~0u);
        return e;
    });
}

Status PosixFiles::read_link(const FileRef& file, Request& request, std::string& target) {
    ++moment_;
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    return status_of(acting(acting_as(request), [&] { return plat::read_link(*f, target); }));
}

Status PosixFiles::make_link(const FileRef& file, const FileRef& dir, std::string_view name, Request& request) {
    ++moment_;
    const Held* f = held(file);
    if (!f)
        return Status::stale;
    if (dot_name(name))
        return Status::exist;
    if (Status status = may_change(dir, name, request, false); status != Status::ok)
        return status;
    if (file.holder != dir.holder)
        return Status::xdev;
    const Held* d = held(dir);
    if (int error = acting(acting_as(request), [&] { return plat::make_link(*f, *d, name); }))
        return status_of(error);
    sync_directory(*d);
    return Status::ok;
}

Status PosixFiles::remove(const FileRef& dir, std::string_view name, Request& request) {
    ++moment_;
    if (dot_name(name))
        return Status::inval;
    if (Status status = may_change(dir, name, request, true); status != Status::ok)
        return status;
    const Held* d = held(dir);
    identity::Identity as = acting_as(request);
    // A descriptor kept open would keep the file's blocks taken.
    drop_written_child(dir, name, as);
    forget_known();
    if (int error = acting(as, [&] { return plat::remove(*d, name); }))
        return status_of(error);
    sync_directory(*d);
    return Status::ok;
}

Status PosixFiles::remove_directory(const FileRef& dir, std::string_view name, Request& request) {
    ++moment_;
    if (name == ".")
        return Status::inval;
    if (name == "..")
        return Status::notempty;
    if (Status status = may_change(dir, name, request, true); status != Status::ok)
        return status;
    const Held* d = held(dir);
    forget_known();
    if (int error = acting(acting_as(request), [&] { return plat::remove_directory(*d, name); }))
        return status_of(error);
    sync_directory(*d);
    return Status::ok;
}

Status PosixFiles::rename(const FileRef& from_dir, std::string_view from, const FileRef& to_dir, std::string_view to,
                          Request& request) {
    ++moment_;
    if (dot_name(from) || dot_name(to))
        return Status::inval;
    if (Status status = may_change(from_dir, from, request, true); status != Status::ok)
        return status;
    if (Status status = may_change(to_dir, to, request, true); status != Status::ok)
        return status;
    // A file moves only within its export: another one's clients and rules
    // differ.
    if (from_dir.holder != to_dir.holder)
        return Status::xdev;
    const Held* fd = held(from_dir);
    const Held* td = held(to_dir);
    identity::Identity as = acting_as(request);
    drop_written_child(to_dir, to, as);
    // Whatever lay below the name moved lies elsewhere now.
    forget_known();
    if (int error = acting(as, [&] { return plat::rename(*fd, from, *td, to); }))
        return status_of(error);
    sync_directory(*fd);
    if (!fd->status().same_file(td->status()))
        sync_directory(*td);
    return Status::ok;
}

}  // namespace files
