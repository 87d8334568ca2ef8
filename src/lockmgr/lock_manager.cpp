// The lock manager: a table of who holds which bytes of which file, decided
// per owner with the rules of one process's fcntl locks, mirrored onto the
// files through each owner's own open file description; the waiters; the
// shares; the grace period after a restart; and the files it keeps in the
// installation (Lock.NLM, Unlock.NLM, nsm.list).

#include "lockmgr/lock_manager.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "base/lines.h"
#include "console/clients.h"
#include "console/locks.h"
#include "console/service_dir.h"
#include "platform/files.h"

namespace lockmgr {

uint32_t status_v1(Status status) {
    switch (status) {
    case Status::granted:
    case Status::denied:
    case Status::denied_nolocks:
    case Status::blocked:
    case Status::denied_grace:
        return static_cast<uint32_t>(status);
    // The service could not act at all: the client may try again later.
    case Status::failed:
        return static_cast<uint32_t>(Status::denied_nolocks);
    default:
        return static_cast<uint32_t>(Status::denied);
    }
}

namespace {

constexpr uint64_t kToEnd = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kLargestOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// The protocol's longest caller name, owner handle and cookie, and more
// than any file handle this service gives out.
constexpr size_t kLongestField = 1024;
// How many handles are remembered for each file, so that it is found again
// for an unlock without being opened (the caller may have lost the right
// to read it, or the file its name).
constexpr size_t kHandlesPerFile = 4;
constexpr auto kRetryEvery = std::chrono::seconds(1);
// Larger files in the installation are read this far.
constexpr size_t kMostFileBytes = 64u << 20;

constexpr const char* kUnlockWorkFile = "Unlock.NLM.work";
constexpr const char* kMonitorFile = "nsm.list";

// Bytes [start, end) held or asked for; end kToEnd runs to the end of the
// file, however far that grows.
struct Span {
    uint64_t start = 0;
    uint64_t end = kToEnd;
    bool exclusive = false;
    bool operator==(const Span&) const = default;
    bool overlaps(const Span& other) const { return start < other.end && other.start < end; }
    bool covers(const Span& other) const { return start <= other.start && other.end <= end; }
};

// The caller has checked offset <= kLargestOffset.
Span span_of(const Range& range, bool exclusive) {
    Span span;
    span.start = range.offset;
    span.exclusive = exclusive;
    if (range.length != 0 && range.length <= kLargestOffset - range.offset)
        span.end = range.offset + range.length;
    return span;
}

Range range_of(const Span& span) { return Range{span.start, span.end == kToEnd ? 0 : span.end - span.start}; }

// An owner's locks once `span` is taken (replacing whatever of its own lay
// there) or given up (`take` false): sorted, and ranges of one kind that
// touch made one.
std::vector<Span> after_change(const std::vector<Span>& pieces, const Span& span, bool take) {
    std::vector<Span> out;
    out.reserve(pieces.size() + 2);
    for (const Span& p : pieces) {
        if (!p.overlaps(span)) {
            out.push_back(p);
            continue;
        }
        if (p.start < span.start)
            out.push_back(Span{p.start, span.start, p.exclusive});
        if (p.end > span.end)
            out.push_back(Span{span.end, p.end, p.exclusive});
    }
    if (take)
        out.push_back(span);
    std::sort(out.begin(), out.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> merged;
    for (const Span& p : out) {
        if (!merged.empty() && merged.back().exclusive == p.exclusive && merged.back().end >= p.start)
            merged.back().end = std::max(merged.back().end, p.end);
        else
            merged.push_back(p);
    }
    return merged;
}

struct OwnerLess {
    bool operator()(const Owner& a, const Owner& b) const {
        return std::tie(a.host, a.handle, a.process) < std::tie(b.host, b.handle, b.process);
    }
};

// A number of the console's requests against one of a lock. The console
// may have kept only the low 32 bits of a number and sign-extended them: a
// number that is its own low 32 bits sign-extended matches every number
// with the same low 32 bits (0 matches 0, -1 matches 4294967295); any
// other must be equal.
bool console_number_matches(int64_t asked, uint64_t held) {
    if (static_cast<uint64_t>(asked) == held)
        return true;
    return asked == static_cast<int32_t>(asked) && static_cast<uint32_t>(asked) == static_cast<uint32_t>(held);
}

std::string dotted(const sockaddr_in& address) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' + std::to_string(b[3]);
}

bool parse_dotted(std::string_view text, sockaddr_in& address) {
    unsigned char bytes[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            ++at;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + unsigned(text[at] - '0');
            ++at, ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
        bytes[i] = static_cast<unsigned char>(value);
    }
    if (at != text.size())
        return false;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    std::copy(bytes, bytes + 4, reinterpret_cast<unsigned char*>(&address.sin_addr.s_addr));
    return true;
}

bool parse_number(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// A name that fits on one line of nsm.list.
bool listable(const std::string& host) { return host.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

}  // namespace

struct LockManager::Impl {
    // One owner's part in one file: the description its locks are taken
    // through, what it holds, and how many of its requests wait there.
    struct Holding {
        std::unique_ptr<LockDescription> description;
        std::vector<Span> pieces;
        size_t waiting = 0;
    };
    struct Waiter {
        LockArgs args;
        Span span;
    };
    struct Share {
        std::string host, handle;
        uint32_t mode = 0, access = 0;
    };
    struct File {
        std::string name;
        std::map<Owner, Holding, OwnerLess> owners;
        std::deque<Waiter> waiters;  // in the order they came
        std::vector<Share> shares;
        std::vector<std::vector<unsigned char>> handles;
    };
    struct Client {
        size_t count = 0;  // locks, waiters and shares
        sockaddr_in address{};
    };
    struct Pending {
        FileId file;
        Owner owner;
        Span span;
    };

    Impl(LockFiles& files, std::string installation, Limits limits)
        : lock_files(files), installation(std::move(installation)), limits(limits) {}

    LockFiles& lock_files;
    const std::string installation;
    const Limits limits;

    std::map<FileId, File> files;
    std::map<std::vector<unsigned char>, FileId> by_handle;
    std::map<std::string, Client> clients;
    size_t total = 0;         // locks, waiters and shares of every client
    size_t descriptions = 0;  // open for the owners

    std::function<void(const Grant&)> grant_hook;
    std::map<uint64_t, Pending> pending;
    uint64_t next_grant = 1;
    std::deque<Grant> to_deliver;
    bool delivering = false;

    std::set<FileId> touched;  // files where something went: their waiters may go now
    // Lock.NLM is written at the next tick (and when the manager goes),
    // once for every change since: rewriting it whole, and waiting for the
    // disk, at each change would cost a busy service more than the
    // requests. A client joins nsm.list at once, before its first lock is
    // answered, so that it is told should the service stop; one that
    // holds nothing any more leaves it at the next tick.
    bool locks_changed = false;
    bool monitors_grew = false;
    bool monitors_changed = false;
    std::map<std::string, in_addr_t> listed;  // as nsm.list has them

    // The locks of the previous run still to be reclaimed, and until when.
    std::vector<console::LockRecord> previous;
    Clock::time_point grace_end{};
    // Until the grace ends, the clients told to reclaim stay in nsm.list:
    // should the service stop before they did, they are told again.
    bool keep_notified = false;
    std::vector<Monitored> notify;
    int32_t state = 0;

    Clock::time_point next_look{};
    size_t work_done = 0;  // bytes of the Unlock.NLM work file acted on

    std::string file_path(const char* name) const { return console::service_file(installation, name); }

    bool in_grace(Clock::time_point now) const { return !previous.empty() && now < grace_end; }

    // ---- counting ----

    void count(const std::string& host, ptrdiff_t delta) {
        if (delta == 0)
            return;
        auto it = clients.find(host);
        if (it == clients.end()) {
            it = clients.emplace(host, Client{}).first;
            monitors_grew |= listable(host) && !listed.contains(host);
        }
        it->second.count = static_cast<size_t>(static_cast<ptrdiff_t>(it->second.count) + delta);
        total = static_cast<size_t>(static_cast<ptrdiff_t>(total) + delta);
        if (it->second.count == 0) {
            clients.erase(it);
            monitors_changed = true;
        }
    }

    bool over_limits(const std::string& host, size_t more) const {
        auto it = clients.find(host);
        size_t held = it == clients.end() ? 0 : it->second.count;
        return held + more > limits.locks_per_client || total + more > limits.locks;
    }

    void note_address(const std::string& host, const Peer& peer) {
        auto it = clients.find(host);
        if (it == clients.end())
            return;
        it->second.address = peer.address;
        if (!listable(host))
            return;
        auto shown = listed.find(host);
        if (shown == listed.end() || shown->second != peer.address.sin_addr.s_addr)
            monitors_grew = true;
    }

    // ---- files ----

    // The file a request opened, entered with the name it has now and the
    // handle it was reached by.
    File& enter(FileId id, const std::string& name, std::span<const unsigned char> handle) {
        File& file = files[id];
        if (file.name != name) {
            file.name = name;
            locks_changed |= !file.owners.empty();
        }
        remember_handle(id, file, handle);
        return file;
    }

    void remember_handle(FileId id, File& file, std::span<const unsigned char> handle) {
        std::vector<unsigned char> bytes(handle.begin(), handle.end());
        auto known = by_handle.find(bytes);
        if (known != by_handle.end()) {
            if (known->second == id)
                return;
            // The bytes named another file once (one since gone): no more.
            auto other = files.find(known->second);
            if (other != files.end())
                std::erase(other->second.handles, bytes);
            by_handle.erase(known);
        }
        if (file.handles.size() >= kHandlesPerFile) {
            by_handle.erase(file.handles.front());
            file.handles.erase(file.handles.begin());
        }
        file.handles.push_back(bytes);
        by_handle.emplace(std::move(bytes), id);
    }

    void drop_if_empty(FileId id) {
        auto it = files.find(id);
        if (it == files.end())
            return;
        File& file = it->second;
        if (!file.owners.empty() || !file.waiters.empty() || !file.shares.empty())
            return;
        for (const auto& handle : file.handles)
            by_handle.erase(handle);
        files.erase(it);
    }

    // The owner closes its description once it holds and awaits nothing there.
    void drop_if_idle(File& file, const Owner& owner) {
        auto it = file.owners.find(owner);
        if (it == file.owners.end() || !it->second.pieces.empty() || it->second.waiting != 0)
            return;
        file.owners.erase(it);
        --descriptions;
    }

    // The file a client's handle names, among those that something is held
    // on: by the handle it was locked with, else opened as the caller.
    File* known_file(std::span<const unsigned char> handle, Request& request, FileId& id) {
        auto by = by_handle.find(std::vector<unsigned char>(handle.begin(), handle.end()));
        if (by != by_handle.end()) {
            id = by->second;
        } else {
            std::string name;
            std::unique_ptr<LockDescription> unused;
            if (lock_files.open(handle, request, id, name, unused) != Status::granted)
                return nullptr;
        }
        auto it = files.find(id);
        return it == files.end() ? nullptr : &it->second;
    }

    // ---- locks ----

    // The first lock of another owner that keeps `span` from being taken.
    const Span* table_conflict(const File& file, const Owner& owner, const Span& span, const Owner** holder) const {
        for (const auto& [other, holding] : file.owners) {
            if (other == owner)
                continue;
            for (const Span& piece : holding.pieces) {
                if (piece.start >= span.end)
                    break;
                if (piece.overlaps(span) && (piece.exclusive || span.exclusive)) {
                    if (holder)
                        *holder = &other;
                    return &piece;
                }
            }
        }
        return nullptr;
    }

    // Sets the owner's locks to `after`, counted.
    void record(Holding& holding, const Owner& owner, std::vector<Span> after) {
        count(owner.host, static_cast<ptrdiff_t>(after.size()) - static_cast<ptrdiff_t>(holding.pieces.size()));
        holding.pieces = std::move(after);
        locks_changed = true;
    }

    Status lock(File& file, const LockArgs& args, const Span& span, std::unique_ptr<LockDescription> fresh) {
        const Owner& owner = args.owner;
        for (Waiter& waiter : file.waiters) {
            if (args.block && waiter.args.owner == owner && waiter.span == span) {
                // Asked again: the newest cookie and address are the ones
                // the grant goes back with.
                waiter.args.cookie = args.cookie;
                waiter.args.peer = args.peer;
                return Status::blocked;
            }
        }
        auto it = file.owners.find(owner);
        bool new_owner = it == file.owners.end();
        if (new_owner) {
            if (descriptions >= limits.descriptions)
                return Status::denied_nolocks;
            it = file.owners.emplace(owner, Holding{std::move(fresh), {}, 0}).first;
            ++descriptions;
        }
        Holding& holding = it->second;
        Status status = place(file, holding, args, span);
        drop_if_idle(file, owner);
        return status;
    }

    Status place(File& file, Holding& holding, const LockArgs& args, const Span& span) {
        const Owner& owner = args.owner;
        if (span.exclusive && !holding.description->writable())
            return Status::rofs;
        if (!table_conflict(file, owner, span, nullptr)) {
            std::vector<Span> after = after_change(holding.pieces, span, true);
            if (after.size() > holding.pieces.size() && over_limits(owner.host, after.size() - holding.pieces.size()))
                return Status::denied_nolocks;
            if (holding.description->take(range_of(span), span.exclusive)) {
                record(holding, owner, std::move(after));
                return Status::granted;
            }
            // A process of the server holds it.
        }
        if (!args.block)
            return Status::denied;
        if (over_limits(owner.host, 1))
            return Status::denied_nolocks;
        file.waiters.push_back(Waiter{args, span});
        ++holding.waiting;
        count(owner.host, 1);
        return Status::blocked;
    }

    // Gives up what the owner holds of `span`. Cutting a hole into a lock
    // makes two of one, which is refused past the limits (as the host
    // refuses such an unlock), or, with `whole`, the locks it would cut go
    // whole: what the owner is not asked about may not grow its locks.
    Status release(FileId id, File& file, const Owner& owner, Span span, bool whole = false) {
        auto it = file.owners.find(owner);
        if (it == file.owners.end())
            return Status::granted;
        Holding& holding = it->second;
        std::vector<Span> after = after_change(holding.pieces, span, false);
        if (after == holding.pieces)
            return Status::granted;
        if (after.size() > holding.pieces.size() && over_limits(owner.host, after.size() - holding.pieces.size())) {
            if (!whole)
                return Status::denied_nolocks;
            for (const Span& piece : holding.pieces)
                if (piece.overlaps(span))
                    span = Span{std::min(span.start, piece.start), std::max(span.end, piece.end), false};
            after = after_change(holding.pieces, span, false);
        }
        holding.description->release(range_of(span));
        record(holding, owner, std::move(after));
        touched.insert(id);
        drop_if_idle(file, owner);
        return Status::granted;
    }

    // The waiters of a file, in the order they came, each granted when
    // neither a client nor a process of the server stands in its way.
    void try_waiters(FileId id) {
        auto found = files.find(id);
        if (found == files.end())
            return;
        File& file = found->second;
        for (auto w = file.waiters.begin(); w != file.waiters.end();) {
            const Owner& owner = w->args.owner;
            Holding& holding = file.owners.at(owner);
            std::vector<Span> after = after_change(holding.pieces, w->span, true);
            // The waiter was counted: it becomes these locks.
            size_t more = after.size() > holding.pieces.size() + 1 ? after.size() - holding.pieces.size() - 1 : 0;
            if (table_conflict(file, owner, w->span, nullptr) || (more && over_limits(owner.host, more)) ||
                !holding.description->take(range_of(w->span), w->span.exclusive)) {
                ++w;
                continue;
            }
            // Counted before the waiter is not: the client stays listed.
            record(holding, owner, std::move(after));
            count(owner.host, -1);
            --holding.waiting;
            uint64_t grant = next_grant++;
            pending[grant] = Pending{id, owner, w->span};
            // An answer never given is the service's to report; should it
            // not, the oldest are taken as kept.
            while (pending.size() > limits.locks)
                pending.erase(pending.begin());
            to_deliver.push_back(Grant{grant, std::move(w->args)});
            w = file.waiters.erase(w);
        }
    }

    void free_all(const std::string& host) {
        for (auto f = files.begin(); f != files.end();) {
            File& file = f->second;
            bool changed = false;
            std::erase_if(file.waiters, [&](const Waiter& w) { return w.args.owner.host == host; });
            for (auto o = file.owners.begin(); o != file.owners.end();) {
                if (o->first.host != host) {
                    ++o;
                    continue;
                }
                count(host, -static_cast<ptrdiff_t>(o->second.pieces.size() + o->second.waiting));
                locks_changed |= !o->second.pieces.empty();
                changed = true;
                // Closing the description lets go of its locks on the file.
                o = file.owners.erase(o);
                --descriptions;
            }
            size_t shares = std::erase_if(file.shares, [&](const Share& s) { return s.host == host; });
            count(host, -static_cast<ptrdiff_t>(shares));
            FileId id = f->first;
            ++f;
            if (changed)
                touched.insert(id);
            drop_if_empty(id);
        }
        std::erase_if(pending, [&](const auto& entry) { return entry.second.owner.host == host; });
    }

    // ---- what follows a change ----

    void settle() {
        while (!touched.empty()) {
            FileId id = *touched.begin();
            touched.erase(touched.begin());
            try_waiters(id);
        }
        if (monitors_grew)
            write_monitors();
        deliver();
    }

    // The grants go out once everything is in order: a hook may call back in.
    void deliver() {
        if (delivering)
            return;
        delivering = true;
        while (!to_deliver.empty()) {
            Grant grant = std::move(to_deliver.front());
            to_deliver.pop_front();
            if (grant_hook)
                grant_hook(grant);
        }
        delivering = false;
    }

    // ---- the files in the installation ----

    void write_locks() {
        std::string out;
        for (const auto& [id, file] : files)
            for (const auto& [owner, holding] : file.owners)
                for (const Span& piece : holding.pieces) {
                    Range range = range_of(piece);
                    out += console::lock_record_bytes(console::LockRecord{
                        owner.host, file.name, owner.handle, owner.process, static_cast<int64_t>(range.offset),
                        static_cast<int64_t>(range.length)});
                }
        // Left to be written again at the next tick when the disk refuses it
        // now.
        locks_changed = !plat::write_file_atomic(file_path(console::kLockFile), out);
    }

    void write_monitors() {
        std::string out = "state " + std::to_string(state) + "\r\n";
        std::map<std::string, in_addr_t> now;
        auto add = [&](const std::string& host, const sockaddr_in& address) {
            // A name that would break its line cannot be listed.
            if (listable(host) && now.emplace(host, address.sin_addr.s_addr).second)
                out += dotted(address) + ' ' + host + "\r\n";
        };
        for (const auto& [host, client] : clients)
            add(host, client.address);
        if (keep_notified)
            for (const Monitored& m : notify)
                add(m.host, m.address);
        // Left to be written again when the disk refuses it now.
        monitors_grew = monitors_changed = !plat::write_file_atomic(file_path(kMonitorFile), out);
        if (!monitors_changed)
            listed = std::move(now);
    }

    void read_monitors(int32_t& previous_state) {
        previous_state = 0;
        notify.clear();
        std::string text;
        if (!plat::read_file(file_path(kMonitorFile), text, kMostFileBytes))
            return;
        LineReader lines(text);
        std::string_view line;
        bool first = true;
        while (lines.next(line)) {
            if (first) {
                first = false;
                int64_t number;
                if (line.starts_with("state ") && parse_number(line.substr(6), number) &&
                    number <= std::numeric_limits<int32_t>::max())
                    previous_state = static_cast<int32_t>(number);
                continue;
            }
            size_t blank = line.find(' ');
            Monitored m;
            if (blank == std::string_view::npos || blank + 1 == line.size() ||
                line.size() - blank - 1 > kLongestField || !parse_dotted(line.substr(0, blank), m.address))
                continue;
            m.host.assign(line.substr(blank + 1));
            if (std::none_of(notify.begin(), notify.end(), [&](const Monitored& n) { return n.host == m.host; }))
                notify.push_back(std::move(m));
            if (notify.size() >= limits.locks)
                break;
        }
    }

    // A removal the console asked for: every lock of that client, file,
    // process and range goes as if its owner unlocked it; a request that
    // matches none is dropped.
    void act_on_unlock(const console::LockRecord& asked) {
        auto matches = [&](const Span& piece) {
            Range range = range_of(piece);
            return console_number_matches(asked.number5, range.offset) &&
                   console_number_matches(asked.number6, range.length);
        };
        for (auto& [id, file] : files) {
            if (file.name != asked.text2)
                continue;
            std::vector<std::pair<Owner, Span>> found;
            for (const auto& [owner, holding] : file.owners)
                if (owner.host == asked.text1 && owner.process == asked.number4)
                    for (const Span& piece : holding.pieces)
                        if (matches(piece))
                            found.emplace_back(owner, piece);
            for (const auto& [owner, piece] : found)
                release(id, file, owner, piece);
        }
        // A lock of the previous run the console took away is not waited for.
        std::erase_if(previous, [&](const console::LockRecord& r) {
            return r.text1 == asked.text1 && r.text2 == asked.text2 && r.number4 == asked.number4 &&
                   console_number_matches(asked.number5, static_cast<uint64_t>(r.number5)) &&
                   console_number_matches(asked.number6, static_cast<uint64_t>(r.number6));
        });
    }

    // Unlock.NLM is renamed to a work file of the service's own before it is
    // read, so that the console's next request starts a new Unlock.NLM and
    // nothing it appends is lost. A console that opened Unlock.NLM just
    // before the rename appends to the work file instead: the work file is
    // read again at the next look, from where its complete records ended,
    // and only then deleted.
    void look_at_unlocks() {
        const std::string work = file_path(kUnlockWorkFile);
        if (plat::exists(work)) {
            std::string data;
            if (plat::read_file(work, data, kMostFileBytes) && data.size() > work_done) {
                for (const auto& record : console::parse_lock_records(data.substr(work_done)))
                    act_on_unlock(record);
            }
            plat::remove(work);
        }
        work_done = 0;
        if (!plat::rename(file_path(console::kUnlockFile), work))
            return;
        std::string data;
        if (!plat::read_file(work, data, kMostFileBytes))
            return;
        for (const auto& record : console::parse_lock_records(data, &work_done))
            act_on_unlock(record);
    }

    // A reclaim granted: the locks of the previous run that it covers are
    // back.
    void reclaimed(const LockArgs& args, const std::string& name, const Span& span) {
        std::erase_if(previous, [&](const console::LockRecord& r) {
            if (r.text1 != args.owner.host || r.text2 != name || r.number4 != args.owner.process || r.number5 < 0 ||
                r.number6 < 0)
                return false;
            Span was = span_of(Range{static_cast<uint64_t>(r.number5), static_cast<uint64_t>(r.number6)}, false);
            return span.covers(was);
        });
    }
};

LockManager::LockManager(LockFiles& files, std::string installation, Limits limits)
    : impl_(std::make_unique<Impl>(files, std::move(installation), limits)) {}

// Lock.NLM is left with the locks held as the service stops: the next start
// holds them for their reclaims.
LockManager::~LockManager() {
    if (impl_->locks_changed)
        impl_->write_locks();
}

namespace {

bool fits(const Owner& owner, std::span<const unsigned char> handle) {
    return owner.host.size() <= kLongestField && owner.handle.size() <= kLongestField &&
           handle.size() <= kLongestField;
}

bool fits(const LockArgs& args) { return fits(args.owner, args.handle) && args.cookie.size() <= kLongestField; }

}  // namespace

void LockManager::start(Clock::time_point now, Clock::duration grace) {
    Impl& m = *impl_;
    std::string data;
    m.previous.clear();
    if (plat::read_file(m.file_path(console::kLockFile), data, kMostFileBytes)) {
        m.previous = console::parse_lock_records(data);
        if (m.previous.size() > m.limits.locks)
            m.previous.resize(m.limits.locks);
    }
    m.grace_end = now + grace;

    int32_t previous_state = 0;
    m.read_monitors(previous_state);
    // Odd while running: the next odd number above the last one.
    if (previous_state <= 0 || previous_state >= std::numeric_limits<int32_t>::max() - 2)
        m.state = 1;
    else
        m.state = previous_state % 2 ? previous_state + 2 : previous_state + 1;
    m.keep_notified = true;
    m.write_monitors();

    m.work_done = 0;
    m.look_at_unlocks();
    m.next_look = now + kRetryEvery;
    m.settle();
    m.write_locks();
}

bool LockManager::in_grace(Clock::time_point now) const { return impl_->in_grace(now); }

Status LockManager::test(const LockArgs& args, Request& request, Holder& holder) {
    Impl& m = *impl_;
    if (!fits(args))
        return Status::failed;
    if (args.range.offset > kLargestOffset)
        return Status::fbig;
    if (m.in_grace(request.stamp))
        return Status::denied_grace;
    FileId id;
    std::string name;
    std::unique_ptr<LockDescription> fresh;
    if (Status status = m.lock_files.open(args.handle, request, id, name, fresh); status != Status::granted)
        return status;
    Span span = span_of(args.range, args.exclusive);
    LockDescription* description = fresh.get();
    auto found = m.files.find(id);
    if (found != m.files.end()) {
        const Owner* other = nullptr;
        if (const Span* piece = m.table_conflict(found->second, args.owner, span, &other)) {
            holder = Holder{piece->exclusive, *other, range_of(*piece)};
            return Status::denied;
        }
        // Through the owner's own description its own locks are no conflict.
        auto own = found->second.owners.find(args.owner);
        if (own != found->second.owners.end())
            description = own->second.description.get();
    }
    Range held;
    bool held_exclusive = false;
    if (description && description->conflicting(range_of(span), span.exclusive, held, held_exclusive)) {
        // A process of the server: no name, no handle, process 0.
        holder = Holder{held_exclusive, Owner{}, held};
        return Status::denied;
    }
    return Status::granted;
}

Status LockManager::lock(const LockArgs& args, Request& request) {
    Impl& m = *impl_;
    if (!fits(args))
        return Status::failed;
    if (args.range.offset > kLargestOffset)
        return Status::fbig;
    // After the grace period a reclaim is an ordinary request: the lock is
    // granted when nothing stands in its way.
    bool grace = m.in_grace(request.stamp);
    if (grace && !args.reclaim)
        return Status::denied_grace;
    FileId id;
    std::string name;
    std::unique_ptr<LockDescription> fresh;
    if (Status status = m.lock_files.open(args.handle, request, id, name, fresh); status != Status::granted)
        return status;
    if (!fresh)
        return Status::failed;
    Impl::File& file = m.enter(id, name, args.handle);
    Span span = span_of(args.range, args.exclusive);
    Status status = m.lock(file, args, span, std::move(fresh));
    if (status == Status::granted && grace)
        m.reclaimed(args, name, span);
    if (status == Status::granted || status == Status::blocked)
        m.note_address(args.owner.host, args.peer);
    m.drop_if_empty(id);
    m.settle();
    return status;
}

Status LockManager::cancel(const LockArgs& args, Request& request) {
    Impl& m = *impl_;
    if (!fits(args))
        return Status::failed;
    FileId id;
    Impl::File* file = args.range.offset > kLargestOffset ? nullptr : m.known_file(args.handle, request, id);
    if (!file)
        return Status::denied;
    Span span = span_of(args.range, args.exclusive);
    auto w = std::find_if(file->waiters.begin(), file->waiters.end(), [&](const Impl::Waiter& waiter) {
        return waiter.args.owner == args.owner && waiter.span == span;
    });
    if (w == file->waiters.end())
        return Status::denied;
    file->waiters.erase(w);
    --file->owners.at(args.owner).waiting;
    m.count(args.owner.host, -1);
    m.drop_if_idle(*file, args.owner);
    m.drop_if_empty(id);
    m.settle();
    return Status::granted;
}

Status LockManager::unlock(const LockArgs& args, Request& request) {
    Impl& m = *impl_;
    if (!fits(args))
        return Status::failed;
    FileId id;
    Impl::File* file = args.range.offset > kLargestOffset ? nullptr : m.known_file(args.handle, request, id);
    Status status = Status::granted;
    if (file) {
        status = m.release(id, *file, args.owner, span_of(args.range, false));
        m.drop_if_empty(id);
        m.settle();
    }
    return status;
}

Status LockManager::share(const ShareArgs& args, Request& request) {
    Impl& m = *impl_;
    if (!fits(args.owner, args.handle))
        return Status::failed;
    if (m.in_grace(request.stamp) && !args.reclaim)
        return Status::denied_grace;
    FileId id;
    std::string name;
    std::unique_ptr<LockDescription> unused;
    if (Status status = m.lock_files.open(args.handle, request, id, name, unused); status != Status::granted)
        return status;
    Impl::File& file = m.enter(id, name, args.handle);
    Status status = Status::granted;
    Impl::Share* own = nullptr;
    for (Impl::Share& s : file.shares) {
        if (s.host == args.owner.host && s.handle == args.owner.handle)
            own = &s;
        else if ((args.access & s.mode) || (args.mode & s.access))
            status = Status::denied;
    }
    if (status == Status::granted) {
        if (own) {
            own->mode = args.mode;
            own->access = args.access;
        } else if (m.over_limits(args.owner.host, 1)) {
            status = Status::denied_nolocks;
        } else {
            file.shares.push_back(Impl::Share{args.owner.host, args.owner.handle, args.mode, args.access});
            m.count(args.owner.host, 1);
        }
        if (status == Status::granted)
            m.note_address(args.owner.host, args.peer);
    }
    m.drop_if_empty(id);
    m.settle();
    return status;
}

Status LockManager::unshare(const ShareArgs& args, Request& request) {
    Impl& m = *impl_;
    if (!fits(args.owner, args.handle))
        return Status::failed;
    FileId id;
    Impl::File* file = m.known_file(args.handle, request, id);
    if (!file)
        return Status::granted;
    size_t gone = std::erase_if(file->shares, [&](const Impl::Share& s) {
        return s.host == args.owner.host && s.handle == args.owner.handle;
    });
    m.count(args.owner.host, -static_cast<ptrdiff_t>(gone));
    m.drop_if_empty(id);
    m.settle();
    return Status::granted;
}

void LockManager::free_all(const std::string& host) {
    impl_->free_all(host);
    impl_->settle();
}

void LockManager::free_all_from(const std::string& host, in_addr_t address) {
    auto client = impl_->clients.find(host);
    if (client == impl_->clients.end() || client->second.address.sin_addr.s_addr != address)
        return;
    free_all(host);
}

void LockManager::on_grant(std::function<void(const Grant&)> hook) { impl_->grant_hook = std::move(hook); }

void LockManager::grant_answered(uint64_t id, bool taken) {
    Impl& m = *impl_;
    auto it = m.pending.find(id);
    if (it == m.pending.end())
        return;
    Impl::Pending given = std::move(it->second);
    m.pending.erase(it);
    if (taken)
        return;
    auto file = m.files.find(given.file);
    if (file == m.files.end())
        return;
    m.release(given.file, file->second, given.owner, given.span, true);
    m.drop_if_empty(given.file);
    m.settle();
}

Clock::time_point LockManager::tick(Clock::time_point now) {
    Impl& m = *impl_;
    if (m.keep_notified && !m.in_grace(now)) {
        m.keep_notified = false;
        m.previous.clear();
        m.previous.shrink_to_fit();
        m.monitors_changed = true;
    }
    if (now >= m.next_look) {
        // Waiters that only a process of the server kept waiting.
        for (const auto& [id, file] : m.files)
            if (!file.waiters.empty())
                m.touched.insert(id);
        m.look_at_unlocks();
        m.next_look = now + kRetryEvery;
    }
    m.settle();
    if (m.locks_changed)
        m.write_locks();
    if (m.monitors_changed)
        m.write_monitors();
    Clock::time_point due = m.next_look;
    if (m.in_grace(now))
        due = std::min(due, m.grace_end);
    return due;
}

const std::vector<LockManager::Monitored>& LockManager::to_notify() const { return impl_->notify; }

int32_t LockManager::state() const { return impl_->state; }

}  // namespace lockmgr
