#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/request.h"

// The lock manager of the service edition: byte-range locks and shares that
// clients take through the network lock manager, decided per owner (the
// client's name, its owner handle and process number), mirrored onto the
// files themselves so that the server's own processes and the clients
// exclude each other, and reported in the installation's Lock.NLM.
//
// It speaks no protocol: the lock manager's procedures decode a call, ask
// here, and encode what they are told. Nothing here waits: a lock that must
// wait is queued, and granted later through the grant hook.
namespace lockmgr {

using Clock = std::chrono::steady_clock;

// What a request comes to, numbered as version 4 of the protocol numbers
// its statuses; versions 1 and 3 know only the first five (status_v1).
enum class Status : uint32_t {
    granted = 0,
    denied = 1,
    denied_nolocks = 2,
    blocked = 3,
    denied_grace = 4,
    deadlock = 5,
    rofs = 6,
    stale_fh = 7,
    fbig = 8,
    failed = 9,
};
// The nearest status of versions 1 and 3.
uint32_t status_v1(Status status);

// One process of one client.
struct Owner {
    std::string host;     // the client's name as it calls itself (caller_name)
    std::string handle;   // the owner handle, opaque bytes
    int32_t process = 0;  // the process number (svid)
    bool operator==(const Owner&) const = default;
};

// Bytes [offset, offset + length) of a file; length 0 runs to the end of the
// file however long it grows. An end past 2^63 - 1 is taken as length 0.
struct Range {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const Range&) const = default;
};

// Who holds what conflicts with a TEST.
struct Holder {
    bool exclusive = false;
    Owner owner;  // process 0 and no handle: a process of the server itself
    Range range;
};

// Where a client's lock manager is reached for its callbacks: the address
// its calls come from, and the protocol version it spoke.
struct Peer {
    sockaddr_in address{};
    uint32_t version = 4;  // 1, 3 or 4
};

// A lock request as the procedures decode it, whatever the version.
struct LockArgs {
    Owner owner;
    std::vector<unsigned char> handle;  // the client's file handle
    Range range;
    bool exclusive = false;
    bool block = false;    // wait for the lock rather than be denied
    bool reclaim = false;  // a lock held before the service restarted
    std::string cookie;    // given back in the grant of a blocked lock
    Peer peer;
};

// A share reservation (DOS-style open modes), versions 3 and 4.
struct ShareArgs {
    Owner owner;  // process 0
    std::vector<unsigned char> handle;
    uint32_t mode = 0;    // deny none 0, read 1, write 2, both 3
    uint32_t access = 0;  // none 0, read 1, write 2, both 3
    bool reclaim = false;
    Peer peer;  // where the call came from, for the monitored clients' list
};

// A blocked lock that has become the waiter's: the service tells the client
// (GRANTED) and reports the answer to grant_answered. `id` names it there.
struct Grant {
    uint64_t id = 0;
    LockArgs lock;
};

// A file opened for the locks of one owner: an open file description of its
// own, so that the system's locks taken through it conflict with those of
// every other owner's description and with the server's own processes.
class LockDescription {
public:
    virtual ~LockDescription() = default;
    // Takes the range (shared or exclusive) without waiting; false when
    // another description or process holds a conflicting lock.
    virtual bool take(Range range, bool exclusive) = 0;
    // Gives the range up; locks of this description outside it stay.
    virtual void release(Range range) = 0;
    // A lock of another description or process that conflicts with taking
    // `range`: true and its extent and kind, else false.
    virtual bool conflicting(Range range, bool exclusive, Range& held, bool& held_exclusive) = 0;
    // Whether exclusive locks can be taken through it at all: a file that
    // could only be opened for reading (a read-only file system) takes
    // shared ones alone, and an exclusive request is answered rofs.
    virtual bool writable() const { return true; }
};

// A file for as long as it exists: its device and inode.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// The files under the locks.
class LockFiles {
public:
    virtual ~LockFiles() = default;
    // The file of a client's handle, resolved as the request's caller, who
    // must be allowed to read it: `file` names it for its life (device and
    // inode), `name` is the file as the exports show it ("c:\data\f.txt"),
    // and `description` is a new description of it for one owner. Answers
    // granted, stale_fh (no such file, or outside every export), denied
    // (the caller may not read it or the export refuses the caller), or
    // failed.
    virtual Status open(std::span<const unsigned char> handle, Request& request, FileId& file, std::string& name,
                        std::unique_ptr<LockDescription>& description) = 0;
};

// How many locks and waiters are kept at most: requests beyond them are
// answered denied_nolocks, so that a flood of owners or ranges cannot
// exhaust the service's memory or descriptors.
struct Limits {
    size_t locks_per_client = 1024;
    size_t locks = 16384;          // in all, shares and waiters included
    size_t descriptions = 4096;    // files open for the locks, in all
};

class LockManager {
public:
    // `installation` is the directory of Lock.NLM, Unlock.NLM and the list
    // of monitored clients.
    LockManager(LockFiles& files, std::string installation, Limits limits = {});
    ~LockManager();
    LockManager(const LockManager&) = delete;
    LockManager& operator=(const LockManager&) = delete;

    // Start: reads the locks held when the service last stopped (Lock.NLM)
    // and the monitored clients, then holds a grace period until `now` plus
    // `grace` or until every one of those locks has been reclaimed, in which
    // only reclaims are granted (no grace when there is nothing to
    // reclaim). Writes Lock.NLM anew (empty) and acts on Unlock.NLM
    // requests left from before: a lock they name is not waited for.
    void start(Clock::time_point now, Clock::duration grace = std::chrono::seconds(45));
    bool in_grace(Clock::time_point now) const;

    // The request's stamp is the time they go by (the grace period). Every
    // request checks its fields' lengths (failed past 1024 bytes) and its
    // offset (fbig past 2^63 - 1), and resolves the handle through
    // LockFiles::open, whose refusal (stale_fh, denied, ...) it answers.
    //
    // test: granted, or denied with the first holder in the way: a client's
    // lock, else a process of the server (an Owner with no name, no handle
    // and process 0).
    Status test(const LockArgs& args, Request& request, Holder& holder);
    // granted, denied, blocked (queued; see on_grant), denied_grace,
    // denied_nolocks (the limits), rofs (exclusive on a file that can only
    // be read).
    Status lock(const LockArgs& args, Request& request);
    // granted when a waiter of that owner, file, range and kind went, else
    // denied.
    Status cancel(const LockArgs& args, Request& request);
    // granted, whether or not anything was held there; denied_nolocks only
    // when cutting a hole into a lock would pass the limits (nothing is
    // given up then). The file is found by the handle it was locked with
    // without being opened again.
    Status unlock(const LockArgs& args, Request& request);
    // granted, denied (another owner's access meets this deny mode, or this
    // access another's deny mode), denied_grace, denied_nolocks. A share
    // asked again by its owner replaces its modes.
    Status share(const ShareArgs& args, Request& request);
    Status unshare(const ShareArgs& args, Request& request);
    // Every lock, share and waiter of the client `host` goes (FREE_ALL, or
    // the client's status monitor telling that it restarted).
    void free_all(const std::string& host);
    // The same for a notice that came over the network (FREE_ALL, or the
    // status monitor's): only what `host` took with calls from `address`
    // (network byte order) goes, so that no other host can free a client's
    // locks by naming it.
    void free_all_from(const std::string& host, in_addr_t address);

    // Called with each blocked lock as it becomes its waiter's.
    void on_grant(std::function<void(const Grant&)> hook);
    // The client's answer to a grant: when it did not take the lock (it
    // answered anything but granted, or never answered), the lock is given
    // up as if unlocked.
    void grant_answered(uint64_t id, bool taken);

    // Timed work: the end of the grace period, waiters blocked by the
    // server's own processes tried again, Unlock.NLM looked at, and Lock.NLM
    // written when the locks changed since the last tick (it is written
    // when the manager goes as well). Due again at the time answered.
    Clock::time_point tick(Clock::time_point now);

    // The monitored clients are those that hold locks or shares or wait for
    // a lock; their list is kept in the installation so that the next start
    // can tell them to reclaim. to_notify: the list as start() found it,
    // with the names and the addresses they called from; they stay listed
    // until the grace period ends, so that a service stopped before they
    // reclaimed tells them again. state: this service's status number, kept
    // there too, odd while it runs and raised at every start.
    //
    // The list is nsm.list in the installation: the line "state N", then a
    // line for each client, its IPv4 address in dotted form (that of its
    // latest request), a blank and its name, every line ended by CR LF. A
    // name holding a line end cannot be listed.
    struct Monitored {
        std::string host;
        sockaddr_in address{};
    };
    const std::vector<Monitored>& to_notify() const;
    int32_t state() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lockmgr
