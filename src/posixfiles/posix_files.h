#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/file_layer.h"
#include "identity/identity.h"
#include "platform/posix_fs.h"

namespace files {

// The file layer with the host's own rules: names exactly as on disk, real
// modes, owners, link counts, sizes and nanosecond times, every kind of file.
// Each act runs with the file-system identity of the caller (the identity
// map's account for its credential; nobody without one), so that the
// kernel's permission checks decide; the export rules of the exports file
// apply on top (which hosts may reach an export, which may write there).
// The caller's identity stays in force after an act (platform/credentials.h):
// this layer puts the service's own back before each act of its own
// (opening a handle, proving where a file lies, an export's root), and
// whoever calls it does so before any other work of the service.
//
// The owner of a regular file may read, write and cut it whatever its mode:
// a client creates a file with a mode that forbids writing and then writes
// through the descriptor it opened.
//
// Listing cookies fit 32 bits, for both protocol versions: see cookie_of in
// the source for how ext4's 64-bit directory offsets are carried.
//
// Files are held as descriptors: resolving a handle or a name gives a
// FileRef whose `node` is the file itself, and `path` (and `place`) is the
// host path where it was proven to lie. Besides the descriptors kept for
// writing, the layer keeps a few handles resolved (with their files and
// directories open) and a few descriptors open for reading, each for about
// a second: see "handles resolved before" and read() in the source for what
// they hold and when they go.
//
// Handles (32 bytes, the same for both protocol versions):
//
//   byte 0      layout: 1
//   byte 1      the file system's handle type (name_to_handle_at)
//   byte 2      n, the length of the file system's handle of the file
//   byte 3      m, the length of the handle of its directory (0: none)
//   bytes 4-7   the export's key: FNV-1a of its drive path as configured
//               ("c:\data"), so it survives restarts and rewrites of the
//               exports file that keep the line
//   bytes 8-    the file's handle (n bytes), then its directory's (m bytes,
//               only for a file that is not a directory and only when both
//               fit: n + m <= 24), zeros to the end
//
// ext4, xfs and tmpfs handles take 8 or 12 bytes, so file and directory fit.
//
// Resolving opens the handle on the file system of the export's root, then
// proves the file lies inside that export: the path the kernel knows for it
// is walked down from the export's root, a name at a time without following
// symlinks, and must reach the same file. A file whose directory entry the
// kernel no longer knows (after a restart, say) is found through the
// directory of the handle: the directory is proven so, then searched for the
// file's inode number. A handle whose key names no export, that names no
// file, or whose file cannot be proven inside the export is stale; a file
// in an export the caller may not reach is acces.
//
// Where a file system gives no handle, its handle does not fit (n > 24) or
// the file lies on another file system than its export's root (a mount
// below it), the handle is a number of this instance's table instead:
//
//   byte 0      layout: 2
//   bytes 4-7   the export's key
//   bytes 8-15  the number the table gave the file
//   bytes 16-23 a random value of this instance, so that a restart makes
//               these handles stale instead of naming other files
//
// The table keeps the host path where the file was last reached and its
// device and inode; resolving walks that path down from the export's root
// and must reach the same file.
class PosixFiles final : public FileLayer {
public:
    explicit PosixFiles(const identity::IdentityMap& identities);
    ~PosixFiles() override;
    PosixFiles(const PosixFiles&) = delete;
    PosixFiles& operator=(const PosixFiles&) = delete;

    // The map a reload built; it must live as long as it is in use.
    void set_identities(const identity::IdentityMap& identities) { identities_ = &identities; }
    // Closes the files kept open for writing and reading, forgets the
    // handles kept resolved and the export roots.
    void close_all();

    Status resolve(std::span<const unsigned char> handle, Request& request, FileRef& file) override;
    Status lookup(const FileRef& dir, std::string_view name, Request& request, FileRef& file) override;
    Status attributes(const FileRef& file, Attributes& attributes) override;
    Status read(const FileRef& file, uint64_t offset, size_t count, unsigned char* buffer, size_t& got) override;
    Status write(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length, Request& request,
                 Attributes& after) override;
    void close_written() override;
    Status create(const FileRef& dir, std::string_view name, Request& request, FileRef& made) override;
    Status make_directory(const FileRef& dir, std::string_view name, Request& request, FileRef& made) override;
    Status remove(const FileRef& dir, std::string_view name, Request& request) override;
    Status remove_directory(const FileRef& dir, std::string_view name, Request& request) override;
    Status rename(const FileRef& from_dir, std::string_view from, const FileRef& to_dir, std::string_view to,
                  Request& request) override;
    Status change(const FileRef& file, const Changes& changes, Request& request) override;
    Status list(const FileRef& dir, uint64_t cookie, ListingSink& sink) override;
    Status space(const FileRef& file, Space& space) override;

    Status write_stable(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length,
                        Stability asked, Request& request, Attributes& after, Stability& done) override;
    Status commit(const FileRef& file, uint64_t offset, uint64_t count) override;
    Status create_file(const FileRef& dir, std::string_view name, const CreateHow& how, Request& request,
                       FileRef& made) override;
    Status make_link(const FileRef& file, const FileRef& dir, std::string_view name, Request& request) override;
    Status make_symlink(const FileRef& dir, std::string_view name, std::string_view target, const Changes& initial,
                        Request& request, FileRef& made) override;
    Status read_link(const FileRef& file, Request& request, std::string& target) override;
    Status check_access(const FileRef& file, uint32_t wanted, Request& request, uint32_t& granted) override;
    Status export_root(const std::string& path, Request& request, FileRef& root) override;
    uint64_t listing_verifier(const FileRef& dir) override;

    // The export key of a drive path as configured ("c:\data").
    static uint32_t export_key(const std::string& drive_path);
    // A file this layer resolved, as the exports show it: its export's
    // drive path as configured and the names below it ("c:\data\dir\f.txt").
    // False when the export no longer holds it there.
    bool export_name(const FileRef& file, Request& request, std::string& name);

private:
    struct Root {
        std::string drive_path;  // as configured, the letter in lower case
        uint32_t key = 0;
        std::string host;        // where it lies on disk
        plat::Node dir;
        plat::Node mount;        // the same directory, for open_by_handle
        std::chrono::steady_clock::time_point found;
    };
    // A descriptor kept open for writing: for one file and one identity.
    struct Written {
        uint64_t device = 0, inode = 0;
        identity::Identity as;
        std::unique_ptr<plat::Node> open;
        uint64_t used = 0;
    };
    // A descriptor kept open for reading: for one file and one identity,
    // which had the right to read it when it opened it (see read()).
    struct ReadOpen {
        uint64_t device = 0, inode = 0;
        identity::Identity as;
        std::unique_ptr<plat::Node> open;
        std::chrono::steady_clock::time_point opened;
        uint64_t used = 0;
    };
    struct Numbered {
        uint64_t device = 0, inode = 0;
        std::string place;
    };
    // A handle resolved before (see "handles resolved before" in the source).
    struct KnownKey {
        std::array<unsigned char, 32> bytes{};
        bool operator==(const KnownKey&) const = default;
        struct Hash {
            size_t operator()(const KnownKey& key) const;
        };
    };
    // A known handle's name in its directory (the directory's device and inode).
    struct NamedKey {
        uint64_t device = 0, inode = 0;
        std::string name;
        bool operator==(const NamedKey&) const = default;
        struct Hash {
            size_t operator()(const NamedKey& key) const;
        };
    };
    // Something worked out from the export rules and the roots, which
    // answers again while neither has changed and the oldest root it went by
    // is still trusted (see still()).
    struct Worked {
        uint64_t rules = 0;  // exps_rules_version() then; 0: nothing worked out
        uint64_t roots = 0;  // roots_version_ then
        std::chrono::steady_clock::time_point since;
    };
    // Who a caller is to the export rules: where from, and the credential's
    // user and group.
    struct RulesCaller {
        in_addr_t address = 0;
        bool has_unix = false;
        uint32_t uid = 0, gid = 0;
        bool operator==(const RulesCaller&) const = default;
    };
    struct Known {
        std::shared_ptr<plat::Node> file;          // as held by the FileRefs it gives
        std::shared_ptr<const plat::Node> parent;  // the directory it lies in, by `name`
        std::string name;
        std::string place;                         // where it was proven to lie
        std::string drive_path;            // the export it was proven in
        std::string root_host;             // where that export lay then
        std::chrono::steady_clock::time_point proven;
        uint64_t used = 0;
        bool named = false;  // found by its name too (a handle this layer made in `parent`)
        // The root of its export, as trusted_root last found it.
        Worked rooted;
        const Root* root = nullptr;
        // The export rules' grant of its place to the caller who reached it
        // last, and the export that holds it.
        Worked reached;
        RulesCaller reached_by;
        const ExportEntry* holder = nullptr;
    };

    static RulesCaller rules_caller(const Request& request);
    bool still(const Worked& worked, const Request& request) const;
    identity::Identity acting_as(const Request& request) const;
    const Root* root_for(const ExportEntry& entry, const Request& request);
    // `since` is lowered to when the oldest root it went by was worked out.
    bool is_export_root(const std::string& place, const Request& request,
                        std::chrono::steady_clock::time_point& since);
    Status open_node(const Root& root, std::span<const unsigned char> handle, plat::Node& node, std::string& place);
    bool prove_inside(const Root& root, const plat::Node& node, const plat::FsHandle* directory, std::string& place);
    bool walk_down(const Root& root, const std::string& place, plat::Node& out);
    bool reaches(const Root& root, const std::string& place, const plat::NodeStatus& file);
    void make_handle(const plat::Node& node, const plat::Node* directory, const Handle* directory_handle,
                     const Root& root, const std::string& place, Handle& handle);
    // Fills `file` with what was reached at `place` (the handle given, or
    // a new one) once the export rules let the caller reach it. The
    // directory's own handle, when given, spares asking the file system.
    Status finish(FileRef& file, plat::Node&& node, std::string place, const plat::Node* directory,
                  const identity::Identity& as, Request& request, std::span<const unsigned char> given = {},
                  const Handle* directory_handle = nullptr);
    // A kept handle's hold (`known`) takes the export rules' grant it keeps
    // while that still answers for the caller, and keeps a new one.
    Status hold(FileRef& file, std::shared_ptr<plat::Node> node, std::string place, const plat::Node* directory,
                const Handle* directory_handle, Request& request, std::span<const unsigned char> given,
                Known* known = nullptr);
    // Keeps `file`'s handle resolved, proven in `root`'s export, its name in
    // `parent` (the export's root itself: neither).
    void remember(const FileRef& file, std::shared_ptr<const plat::Node> parent, std::string_view name,
                  const Root& root, bool named = false);
    void remember_named(const FileRef& file, const FileRef& dir, std::string_view name, Request& request);
    // The root of the export a kept handle was proven in, while the handle
    // may still be trusted for `as`: proven lately, for the same identity,
    // and the export where it lay then. nullptr otherwise.
    const Root* trusted_root(Known& known, const identity::Identity& as, Request& request);
    // True when `handle` was known: `status` is then the resolve's answer.
    bool resolve_known(std::span<const unsigned char> handle, const identity::Identity& as, Request& request,
                       FileRef& file, Status& status);
    void forget_known();
    void forget(std::unordered_map<KnownKey, Known, KnownKey::Hash>::iterator known);
    // True when the name `name` of `dir`, whose status `named` was read as
    // the caller, is a known handle's: `status` is then the lookup's answer.
    bool lookup_known(const FileRef& dir, std::string_view name, const plat::NodeStatus& named,
                      const identity::Identity& as, Request& request, FileRef& file, Status& status);
    Status read_open(const FileRef& file, plat::Node*& open);
    void close_read();
    void drop_read(uint64_t device, uint64_t inode);
    Status may_change(const FileRef& dir, std::string_view name, Request& request, bool taking_away,
                      std::string* place = nullptr);
    Status written_for(const FileRef& file, const identity::Identity& as, plat::Node*& open);
    void drop_written(uint64_t device, uint64_t inode);
    void drop_written_child(const FileRef& dir, std::string_view name, const identity::Identity& as);
    Status put_attributes(const plat::NodeStatus& status, Attributes& attributes) const;
    Status apply(const plat::Node& node, const Changes& changes, const identity::Identity& as);
    Status make_new(const FileRef& dir, std::string_view name, const CreateHow& how, Request& request,
                    FileRef& made);
    // A new name of `dir` that `make` makes as the caller, in the directory
    // and into the node given (0, or the error number): the checks before
    // it, and the directory's flush and the new file's reference after.
    Status make_name(const FileRef& dir, std::string_view name, Request& request, FileRef& made,
                     const std::function<int(const plat::Node& directory, plat::Node& node)>& make);

    const identity::IdentityMap* identities_;
    std::vector<std::unique_ptr<Root>> roots_;
    // Moves on whenever a root is worked out again or roots are let go.
    uint64_t roots_version_ = 1;
    std::array<Written, 8> written_{};
    uint64_t write_clock_ = 0;
    std::array<ReadOpen, 8> read_{};
    uint64_t read_clock_ = 0;
    std::unordered_map<KnownKey, Known, KnownKey::Hash> known_;
    std::unordered_map<NamedKey, KnownKey, NamedKey::Hash> named_;
    uint64_t known_clock_ = 0;
    // Moves on at every resolve and every act that may change a status.
    uint64_t moment_ = 1;
    uint64_t instance_ = 0;
    uint64_t next_number_ = 1;
    std::unordered_map<uint64_t, Numbered> numbered_;
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> numbers_;
};

}  // namespace files
