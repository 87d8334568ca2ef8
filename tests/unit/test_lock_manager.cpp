// The lock manager over files and server processes kept in memory and a
// clock the tests move: conflicts, one owner's locks replaced, cut and
// joined, waiters, shares, the grace period, the limits, and the files in
// the installation (Lock.NLM, Unlock.NLM, nsm.list).

#include "console/locks.h"
#include "lockmgr/lock_manager.h"

#include "platform_env.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <map>

namespace {

using lockmgr::Clock;
using lockmgr::FileId;
using lockmgr::LockArgs;
using lockmgr::Owner;
using lockmgr::Range;
using lockmgr::Status;
using namespace std::chrono_literals;

constexpr uint64_t kMaxOffset = uint64_t(std::numeric_limits<int64_t>::max());

bool overlap(Range a, Range b) {
    auto end = [](Range r) { return r.length == 0 || r.length > kMaxOffset - r.offset ? UINT64_MAX : r.offset + r.length; };
    return a.offset < end(b) && b.offset < end(a);
}

// The host: its files and the locks its own processes hold on them.
struct Host {
    struct Lock {
        FileId file;
        Range range;
        bool exclusive;
    };
    std::vector<Lock> processes;
    int descriptions = 0;  // open now
    std::vector<std::pair<FileId, Range>> released;

    const Lock* in_the_way(FileId file, Range range, bool exclusive) const {
        for (const Lock& l : processes)
            if (l.file == file && overlap(l.range, range) && (l.exclusive || exclusive)) return &l;
        return nullptr;
    }
};

class Description : public lockmgr::LockDescription {
public:
    Description(Host& host, FileId file, bool writable) : host_(host), file_(file), writable_(writable) {
        ++host_.descriptions;
    }
    ~Description() override { --host_.descriptions; }
    bool take(Range range, bool exclusive) override { return !host_.in_the_way(file_, range, exclusive); }
    void release(Range range) override { host_.released.emplace_back(file_, range); }
    bool conflicting(Range range, bool exclusive, Range& held, bool& held_exclusive) override {
        const Host::Lock* l = host_.in_the_way(file_, range, exclusive);
        if (!l) return false;
        held = l->range;
        held_exclusive = l->exclusive;
        return true;
    }
    bool writable() const override { return writable_; }

private:
    Host& host_;
    FileId file_;
    bool writable_;
};

class Files : public lockmgr::LockFiles {
public:
    struct Entry {
        FileId id;
        std::string name;
        bool readable = true;
        bool writable = true;
    };
    explicit Files(Host& host) : host_(host) {}
    std::map<std::string, Entry> entries;  // by handle

    Status open(std::span<const unsigned char> handle, Request&, FileId& file, std::string& name,
                std::unique_ptr<lockmgr::LockDescription>& description) override {
        auto it = entries.find(std::string(handle.begin(), handle.end()));
        if (it == entries.end()) return Status::stale_fh;
        if (!it->second.readable) return Status::denied;
        file = it->second.id;
        name = it->second.name;
        description = std::make_unique<Description>(host_, file, it->second.writable);
        return Status::granted;
    }

private:
    Host& host_;
};

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

sockaddr_in address(const char* dotted) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

const Owner kAlpha{"alpha", "oh-a", 1};
const Owner kAlpha2{"alpha", "oh-a", 2};  // another process of alpha
const Owner kAlphaOther{"alpha", "oh-b", 1};  // the same process number, another owner handle
const Owner kBeta{"beta", "oh-beta", 7};
const Owner kGamma{"gamma", std::string("\0\xff", 2), 3};

class LockManagerTest : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        fs::create_directories(cdrive_ / "svc");
        files_.entries["f1"] = {FileId{1, 10}, "c:\\data\\one.txt"};
        files_.entries["f2"] = {FileId{1, 20}, "c:\\data\\two.txt"};
        manager_ = std::make_unique<lockmgr::LockManager>(files_, "c:\\svc", limits_);
        manager_->on_grant([this](const lockmgr::Grant& g) { grants_.push_back(g); });
    }

    void TearDown() override {
        manager_.reset();
        PlatformEnv::TearDown();
    }

    // Starts a manager anew on the installation as it is.
    void restart(Clock::duration grace = 45s) {
        manager_ = std::make_unique<lockmgr::LockManager>(files_, "c:\\svc", limits_);
        manager_->on_grant([this](const lockmgr::Grant& g) { grants_.push_back(g); });
        manager_->start(now_, grace);
    }

    static LockArgs args(const Owner& owner, uint64_t offset, uint64_t length, bool exclusive = true,
                         bool block = false, const std::string& file = "f1") {
        LockArgs a;
        a.owner = owner;
        a.handle = bytes(file);
        a.range = {offset, length};
        a.exclusive = exclusive;
        a.block = block;
        a.peer.address = address(owner.host == "beta" ? "10.0.0.2" : "10.0.0.1");
        return a;
    }

    Status lock(const LockArgs& a) {
        Request r(Caller{}, Transport::datagram, now_);
        return manager_->lock(a, r);
    }
    Status unlock(const LockArgs& a) {
        Request r(Caller{}, Transport::datagram, now_);
        return manager_->unlock(a, r);
    }
    Status cancel(const LockArgs& a) {
        Request r(Caller{}, Transport::datagram, now_);
        return manager_->cancel(a, r);
    }
    Status test(const LockArgs& a, lockmgr::Holder& holder) {
        Request r(Caller{}, Transport::datagram, now_);
        return manager_->test(a, r, holder);
    }
    Status test(const LockArgs& a) {
        lockmgr::Holder holder;
        return test(a, holder);
    }
    Status share(const Owner& owner, uint32_t access, uint32_t mode, const std::string& file = "f1") {
        lockmgr::ShareArgs s;
        s.owner = owner;
        s.handle = bytes(file);
        s.access = access;
        s.mode = mode;
        Request r(Caller{}, Transport::datagram, now_);
        return manager_->share(s, r);
    }

    // Lock.NLM as the next tick leaves it.
    std::vector<console::LockRecord> lock_file() {
        manager_->tick(now_);
        return console::parse_lock_records(slurp(svc() / "Lock.NLM"));
    }
    // Lock.NLM as "host name process offset length" lines.
    std::vector<std::string> held() {
        std::vector<std::string> rows;
        for (const auto& r : lock_file())
            rows.push_back(r.text1 + " " + r.text2 + " " + std::to_string(r.number4) + " " +
                           std::to_string(r.number5) + " " + std::to_string(r.number6));
        return rows;
    }
    void append_unlock_request(const fs::path& file, const std::string& host, const std::string& name,
                               int32_t process, int64_t offset, int64_t length) {
        console::LockRecord record{host, name, "", process, offset, length};
        std::ofstream(file, std::ios::binary | std::ios::app)
            << console::unlock_request(record, console::lock_row_text(record));
    }
    fs::path svc() const { return cdrive_ / "svc"; }

    Host host_;
    Files files_{host_};
    lockmgr::Limits limits_;
    Clock::time_point now_ = Clock::time_point{} + 1000h;
    std::unique_ptr<lockmgr::LockManager> manager_;
    std::vector<lockmgr::Grant> grants_;
};

// ---- conflicts ------------------------------------------------------------------------------

TEST_F(LockManagerTest, ConflictsAmongOwners) {
    struct Case {
        const char* what;
        Owner first_owner;
        Range first;
        bool first_exclusive;
        Owner second_owner;
        Range second;
        bool second_exclusive;
        bool granted;
    };
    const uint64_t big = uint64_t(1) << 40;
    const Case cases[] = {
        {"shared with shared", kAlpha, {0, 10}, false, kBeta, {5, 10}, false, true},
        {"exclusive over shared", kAlpha, {0, 10}, false, kBeta, {9, 1}, true, false},
        {"shared over exclusive", kAlpha, {0, 10}, true, kBeta, {0, 1}, false, false},
        {"adjacent exclusives", kAlpha, {0, 10}, true, kBeta, {10, 10}, true, true},
        {"adjacent before", kAlpha, {10, 10}, true, kBeta, {0, 10}, true, true},
        {"the same owner", kAlpha, {0, 10}, true, kAlpha, {5, 10}, true, true},
        {"another process of the client", kAlpha, {0, 10}, true, kAlpha2, {5, 1}, false, false},
        {"another owner handle of the client", kAlpha, {0, 10}, true, kAlphaOther, {5, 1}, false, false},
        {"to the end reaches far", kAlpha, {100, 0}, true, kBeta, {big, 1}, false, false},
        {"to the end starts where it starts", kAlpha, {100, 0}, true, kBeta, {0, 100}, true, true},
        {"a length past 2^64 runs to the end", kAlpha, {1, UINT64_MAX}, true, kBeta, {kMaxOffset, 1}, true, false},
        {"an end past 2^63 - 1 runs to the end", kAlpha, {kMaxOffset - 5, 10}, true, kBeta, {kMaxOffset, 0}, true,
         false},
        {"up to the last offset and beyond", kAlpha, {kMaxOffset - 10, 5}, true, kBeta, {kMaxOffset - 5, 0}, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(lock(args(c.first_owner, c.first.offset, c.first.length, c.first_exclusive)), Status::granted);
        LockArgs second = args(c.second_owner, c.second.offset, c.second.length, c.second_exclusive);
        lockmgr::Holder holder;
        EXPECT_EQ(test(second, holder), c.granted ? Status::granted : Status::denied);
        if (!c.granted) {
            EXPECT_EQ(holder.owner, c.first_owner);
            EXPECT_EQ(holder.exclusive, c.first_exclusive);
            EXPECT_EQ(holder.range.offset, c.first.offset);
        }
        EXPECT_EQ(lock(second), c.granted ? Status::granted : Status::denied);
        manager_->free_all("alpha");
        manager_->free_all("beta");
        EXPECT_EQ(host_.descriptions, 0);
        EXPECT_TRUE(held().empty());
    }
}

// An owner's own locks are replaced where it locks again, cut where it
// unlocks, and joined where they touch; the others see each byte's kind.
TEST_F(LockManagerTest, AnOwnersLocksAreReplacedCutAndJoined) {
    ASSERT_EQ(lock(args(kAlpha, 0, 100)), Status::granted);
    ASSERT_EQ(unlock(args(kAlpha, 40, 10)), Status::granted);
    EXPECT_EQ(held(), (std::vector<std::string>{"alpha c:\\data\\one.txt 1 0 40", "alpha c:\\data\\one.txt 1 50 50"}));
    EXPECT_EQ(lock(args(kBeta, 45, 1, false)), Status::granted);
    manager_->free_all("beta");

    // A shared lock in the middle of the first exclusive one cuts it.
    ASSERT_EQ(lock(args(kAlpha, 20, 10, false)), Status::granted);
    EXPECT_EQ(held().size(), 4u);
    EXPECT_EQ(test(args(kBeta, 25, 1, false)), Status::granted);
    EXPECT_EQ(test(args(kBeta, 25, 1, true)), Status::denied);
    EXPECT_EQ(test(args(kBeta, 19, 1, false)), Status::denied);
    EXPECT_EQ(test(args(kBeta, 42, 5, true)), Status::granted);

    // Upgraded over it all, and joined with what touches it, to the end.
    ASSERT_EQ(lock(args(kAlpha, 0, 100)), Status::granted);
    ASSERT_EQ(lock(args(kAlpha, 200, 0)), Status::granted);
    ASSERT_EQ(lock(args(kAlpha, 100, 100)), Status::granted);
    EXPECT_EQ(held(), (std::vector<std::string>{"alpha c:\\data\\one.txt 1 0 0"}));
    ASSERT_EQ(lock(args(kAlpha, 10, 10, false)), Status::granted);
    EXPECT_EQ(test(args(kBeta, 15, 1, false)), Status::granted);

    // Everything goes: the owner's description is closed.
    EXPECT_EQ(host_.descriptions, 1);
    ASSERT_EQ(unlock(args(kAlpha, 0, 0)), Status::granted);
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(host_.descriptions, 0);
    EXPECT_EQ(unlock(args(kAlpha, 0, 0)), Status::granted);  // nothing held: granted all the same
}

// ---- waiters ---------------------------------------------------------------------------------

TEST_F(LockManagerTest, WaitersAreGrantedInTurn) {
    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    LockArgs beta = args(kBeta, 0, 10, true, true);
    beta.cookie = "b1";
    LockArgs gamma = args(kGamma, 5, 1, true, true);
    EXPECT_EQ(lock(beta), Status::blocked);
    EXPECT_EQ(lock(gamma), Status::blocked);
    beta.cookie = "b2";
    EXPECT_EQ(lock(beta), Status::blocked);  // asked again: still one waiter
    EXPECT_EQ(lock(args(kBeta, 0, 10, true, false)), Status::denied);

    // Unlocking a part that frees neither changes nothing.
    ASSERT_EQ(unlock(args(kAlpha, 0, 4)), Status::granted);
    EXPECT_TRUE(grants_.empty());
    ASSERT_EQ(unlock(args(kAlpha, 0, 10)), Status::granted);
    ASSERT_EQ(grants_.size(), 1u);
    EXPECT_EQ(grants_[0].lock.owner, kBeta);
    EXPECT_EQ(grants_[0].lock.cookie, "b2");
    EXPECT_EQ(held(), (std::vector<std::string>{"beta c:\\data\\one.txt 7 0 10"}));

    // Beta never takes it: gamma's turn.
    manager_->grant_answered(grants_[0].id, false);
    ASSERT_EQ(grants_.size(), 2u);
    EXPECT_EQ(grants_[1].lock.owner, kGamma);
    EXPECT_EQ(held(), (std::vector<std::string>{"gamma c:\\data\\one.txt 3 5 1"}));
    manager_->grant_answered(grants_[1].id, true);
    manager_->grant_answered(grants_[1].id, false);  // answered before: no effect
    EXPECT_EQ(held().size(), 1u);

    // Freeing a client lets the next waiter in, and a cancelled one never is.
    EXPECT_EQ(lock(args(kAlpha, 0, 0, false, true)), Status::blocked);
    EXPECT_EQ(lock(args(kBeta, 5, 1, false, true)), Status::blocked);
    EXPECT_EQ(cancel(args(kAlpha, 0, 0, false)), Status::granted);
    EXPECT_EQ(cancel(args(kAlpha, 0, 0, false)), Status::denied);
    EXPECT_EQ(cancel(args(kBeta, 5, 1, true)), Status::denied);  // not of that kind
    manager_->free_all("gamma");
    ASSERT_EQ(grants_.size(), 3u);
    EXPECT_EQ(grants_[2].lock.owner, kBeta);
    EXPECT_EQ(held(), (std::vector<std::string>{"beta c:\\data\\one.txt 7 5 1"}));
}

// A hook that refuses at once (no client to call back) hands the lock on
// from within the grant.
TEST_F(LockManagerTest, AGrantRefusedFromItsHookGoesToTheNext) {
    std::vector<Owner> granted;
    manager_->on_grant([&](const lockmgr::Grant& g) {
        granted.push_back(g.lock.owner);
        if (g.lock.owner == kBeta) manager_->grant_answered(g.id, false);
    });
    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    ASSERT_EQ(lock(args(kBeta, 0, 10, true, true)), Status::blocked);
    ASSERT_EQ(lock(args(kGamma, 0, 10, true, true)), Status::blocked);
    ASSERT_EQ(unlock(args(kAlpha, 0, 10)), Status::granted);
    EXPECT_EQ(granted, (std::vector<Owner>{kBeta, kGamma}));
    EXPECT_EQ(held(), (std::vector<std::string>{"gamma c:\\data\\one.txt 3 0 10"}));
}

// The server's own processes: they keep a lock from being taken, TEST names
// them (process 0, no handle), and their waiters are tried again each second.
TEST_F(LockManagerTest, ServerProcessesHoldLocksToo) {
    manager_->start(now_);
    host_.processes.push_back({FileId{1, 10}, {0, 10}, true});
    EXPECT_EQ(lock(args(kAlpha, 5, 1, false)), Status::denied);
    lockmgr::Holder holder;
    ASSERT_EQ(test(args(kAlpha, 5, 1, false), holder), Status::denied);
    EXPECT_EQ(holder.owner, Owner{});
    EXPECT_TRUE(holder.exclusive);
    EXPECT_EQ(holder.range, (Range{0, 10}));
    EXPECT_EQ(lock(args(kBeta, 0, 1, false, true)), Status::blocked);
    host_.processes.clear();
    now_ += 500ms;
    manager_->tick(now_);
    EXPECT_TRUE(grants_.empty());
    now_ += 600ms;
    Clock::time_point due = manager_->tick(now_);
    ASSERT_EQ(grants_.size(), 1u);
    EXPECT_EQ(grants_[0].lock.owner, kBeta);
    EXPECT_LE(due, now_ + 1s);
    EXPECT_GT(due, now_);

    // A file open only for reading takes no exclusive lock.
    files_.entries["f2"].writable = false;
    EXPECT_EQ(lock(args(kAlpha, 0, 1, true, false, "f2")), Status::rofs);
    EXPECT_EQ(lock(args(kAlpha, 0, 1, false, false, "f2")), Status::granted);
}

// ---- shares ----------------------------------------------------------------------------------

TEST_F(LockManagerTest, SharesMeetEachOthersDenyModes) {
    constexpr uint32_t none = 0, read = 1, write = 2, both = 3;
    const Owner a{"alpha", "sa", 0}, b{"beta", "sb", 0}, c{"gamma", "sc", 0};
    ASSERT_EQ(share(a, read, write), Status::granted);
    EXPECT_EQ(share(b, read, none), Status::granted);
    EXPECT_EQ(share(c, write, none), Status::denied);  // a denies writing
    EXPECT_EQ(share(c, none, read), Status::denied);   // a and b read
    EXPECT_EQ(share(c, read, write), Status::granted);
    EXPECT_EQ(share(c, read, both, "f2"), Status::granted);  // other files are apart
    // A share asked again replaces its modes.
    EXPECT_EQ(share(a, read, both), Status::denied);  // b reads: nothing changes
    EXPECT_EQ(share(a, both, none), Status::denied);  // c denies writing
    lockmgr::ShareArgs gone;
    gone.owner = c;
    gone.handle = bytes("f1");
    Request r(Caller{}, Transport::datagram, now_);
    EXPECT_EQ(manager_->unshare(gone, r), Status::granted);
    EXPECT_EQ(share(a, both, none), Status::granted);
    EXPECT_EQ(share(c, none, write), Status::denied);  // a writes now
}

// ---- bad requests ----------------------------------------------------------------------------

TEST_F(LockManagerTest, BadRequestsAreAnsweredNotFollowed) {
    files_.entries["secret"] = {FileId{1, 30}, "c:\\data\\secret", false};
    LockArgs stale = args(kAlpha, 0, 1, true, false, "nothing");
    EXPECT_EQ(lock(stale), Status::stale_fh);
    EXPECT_EQ(test(stale), Status::stale_fh);
    EXPECT_EQ(share(kAlpha, 1, 0, "nothing"), Status::stale_fh);
    EXPECT_EQ(unlock(stale), Status::granted);
    EXPECT_EQ(cancel(stale), Status::denied);
    EXPECT_EQ(lock(args(kAlpha, 0, 1, true, false, "secret")), Status::denied);
    EXPECT_EQ(lock(args(kAlpha, kMaxOffset + 1, 1)), Status::fbig);
    EXPECT_EQ(test(args(kAlpha, UINT64_MAX, 0)), Status::fbig);
    EXPECT_EQ(lock(args(kAlpha, kMaxOffset, 0)), Status::granted);
    LockArgs long_name = args(Owner{std::string(1025, 'h'), "oh", 1}, 0, 1);
    EXPECT_EQ(lock(long_name), Status::failed);
    LockArgs long_handle = args(Owner{"h", std::string(1025, 'o'), 1}, 0, 1);
    EXPECT_EQ(lock(long_handle), Status::failed);
    EXPECT_EQ(lock(args(Owner{std::string(1024, 'h'), std::string(1024, 'o'), 1}, 0, 1)), Status::granted);
    EXPECT_EQ(host_.descriptions, 2);
}

// A lock held when the caller can no longer open the file (or the handle
// no longer resolves) is still given up by its handle.
TEST_F(LockManagerTest, UnlockFindsTheFileByItsHandle) {
    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    files_.entries.erase("f1");
    EXPECT_EQ(unlock(args(kAlpha, 0, 10)), Status::granted);
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(host_.descriptions, 0);
}

// ---- limits ----------------------------------------------------------------------------------

TEST_F(LockManagerTest, FloodsAreRefusedWithinTheLimits) {
    limits_ = {4, 10, 6};
    manager_ = std::make_unique<lockmgr::LockManager>(files_, "c:\\svc", limits_);
    // One client, ever new owners: its fifth lock, waiter or share is refused.
    for (int32_t p = 0; p < 3; ++p)
        ASSERT_EQ(lock(args(Owner{"alpha", "oh", p}, uint64_t(p) * 10, 1, false)), Status::granted) << p;
    ASSERT_EQ(share(Owner{"alpha", "s", 0}, 1, 0), Status::granted);
    EXPECT_EQ(lock(args(Owner{"alpha", "oh", 9}, 100, 1)), Status::denied_nolocks);
    EXPECT_EQ(share(Owner{"alpha", "t", 0}, 1, 0), Status::denied_nolocks);
    // ... and so is a lock that would cut its own in two, or an unlock.
    EXPECT_EQ(lock(args(Owner{"alpha", "oh", 0}, 0, 3, false)), Status::granted);
    EXPECT_EQ(lock(args(Owner{"alpha", "oh", 0}, 1, 1, true)), Status::denied_nolocks);
    EXPECT_EQ(unlock(args(Owner{"alpha", "oh", 0}, 1, 1)), Status::denied_nolocks);
    EXPECT_EQ(unlock(args(Owner{"alpha", "oh", 0}, 0, 1)), Status::granted);  // no hole: fine

    // Other clients fill up the rest, waiters included: 10 in all.
    for (uint64_t at = 100; at < 106; at += 2)
        ASSERT_EQ(lock(args(Owner{"beta", "oh", 0}, at, 1, false)), Status::granted) << at;
    ASSERT_EQ(lock(args(Owner{"beta", "oh", 0}, 1, 1, true, true)), Status::blocked);
    ASSERT_EQ(lock(args(Owner{"gamma", "oh", 0}, 200, 1, false)), Status::granted);
    ASSERT_EQ(lock(args(Owner{"gamma", "oh", 0}, 300, 1, false)), Status::granted);
    EXPECT_EQ(lock(args(Owner{"gamma", "oh", 0}, 400, 1, false)), Status::denied_nolocks);
    EXPECT_EQ(lock(args(Owner{"gamma", "oh", 0}, 400, 1, false, true)), Status::denied_nolocks);
    manager_->free_all("beta");
    EXPECT_EQ(lock(args(Owner{"gamma", "oh", 0}, 400, 1, false)), Status::granted);

    // One description for each owner of each file: the seventh is refused.
    EXPECT_EQ(host_.descriptions, 4);
    ASSERT_EQ(lock(args(Owner{"delta", "oh", 0}, 500, 1, false)), Status::granted);
    ASSERT_EQ(lock(args(Owner{"delta", "oh", 0}, 0, 1, false, false, "f2")), Status::granted);
    EXPECT_EQ(lock(args(Owner{"delta", "oh", 1}, 600, 1, false)), Status::denied_nolocks);
    EXPECT_EQ(host_.descriptions, 6);
}

// ---- grace -----------------------------------------------------------------------------------

TEST_F(LockManagerTest, TheGracePeriodKeepsLocksForTheirReclaims) {
    manager_->start(now_);
    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    ASSERT_EQ(lock(args(kAlpha, 100, 0, false)), Status::granted);
    ASSERT_EQ(lock(args(kBeta, 20, 10, true, false, "f2")), Status::granted);

    // The service stops with these held, and starts again.
    restart();
    EXPECT_TRUE(manager_->in_grace(now_));
    EXPECT_TRUE(held().empty());
    LockArgs alpha = args(kAlpha, 0, 10);
    EXPECT_EQ(lock(alpha), Status::denied_grace);
    EXPECT_EQ(test(alpha), Status::denied_grace);
    EXPECT_EQ(share(kGamma, 1, 0), Status::denied_grace);
    alpha.reclaim = true;
    EXPECT_EQ(lock(alpha), Status::granted);
    // Another client's reclaim meets what was reclaimed.
    LockArgs gamma = args(kGamma, 5, 1);
    gamma.reclaim = true;
    EXPECT_EQ(lock(gamma), Status::denied);
    EXPECT_EQ(unlock(args(kAlpha, 0, 10)), Status::granted);
    EXPECT_EQ(cancel(args(kAlpha, 0, 10)), Status::denied);
    // Reclaimed in pieces of its own: the lock to the end is back whole.
    LockArgs tail = args(kAlpha, 100, 0, false);
    tail.reclaim = true;
    EXPECT_EQ(lock(tail), Status::granted);
    EXPECT_TRUE(manager_->in_grace(now_));
    LockArgs beta = args(kBeta, 20, 10, true, false, "f2");
    beta.reclaim = true;
    beta.range = {15, 20};  // covers what it held
    EXPECT_EQ(lock(beta), Status::granted);
    // Every lock of the list is back: the grace is over.
    EXPECT_FALSE(manager_->in_grace(now_));
    EXPECT_EQ(lock(args(kGamma, 50, 1, false)), Status::granted);
}

TEST_F(LockManagerTest, TheGracePeriodEndsInTime) {
    manager_->start(now_);
    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    restart(30s);
    EXPECT_EQ(manager_->tick(now_), now_ + 1s);
    now_ += 29s;
    EXPECT_EQ(manager_->tick(now_), now_ + 1s);
    EXPECT_EQ(lock(args(kBeta, 0, 10)), Status::denied_grace);
    now_ += 1s;
    EXPECT_FALSE(manager_->in_grace(now_));
    manager_->tick(now_);
    // A reclaim after the grace is an ordinary request.
    LockArgs late = args(kAlpha, 0, 10);
    late.reclaim = true;
    EXPECT_EQ(lock(args(kBeta, 0, 10)), Status::granted);
    EXPECT_EQ(lock(late), Status::denied);
}

TEST_F(LockManagerTest, NoGraceWithoutLocksToReclaim) {
    manager_->start(now_);
    EXPECT_FALSE(manager_->in_grace(now_));
    EXPECT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
}

// ---- Lock.NLM and Unlock.NLM -----------------------------------------------------------------

TEST_F(LockManagerTest, LockNlmListsEveryHeldLock) {
    manager_->start(now_);
    EXPECT_TRUE(fs::exists(svc() / "Lock.NLM"));
    EXPECT_TRUE(held().empty());
    ASSERT_EQ(lock(args(kGamma, kMaxOffset - 1, 2, false, false, "f2")), Status::granted);
    ASSERT_EQ(lock(args(kAlpha, 3, 4)), Status::granted);
    ASSERT_EQ(lock(args(kBeta, 3, 4, true, true)), Status::blocked);  // waiters are not listed
    ASSERT_EQ(share(kBeta, 1, 0), Status::granted);                    // nor shares
    std::vector<console::LockRecord> records = lock_file();
    ASSERT_EQ(records.size(), 2u);
    const console::LockRecord& a = records[0].text1 == "alpha" ? records[0] : records[1];
    const console::LockRecord& g = records[0].text1 == "alpha" ? records[1] : records[0];
    EXPECT_EQ(a.text2, "c:\\data\\one.txt");
    EXPECT_EQ(a.block3, "oh-a");
    EXPECT_EQ(a.number4, 1);
    EXPECT_EQ(a.number5, 3);
    EXPECT_EQ(a.number6, 4);
    EXPECT_EQ(g.text1, "gamma");
    EXPECT_EQ(g.text2, "c:\\data\\two.txt");
    EXPECT_EQ(g.block3, kGamma.handle);
    EXPECT_EQ(g.number5, int64_t(kMaxOffset - 1));
    EXPECT_EQ(g.number6, 0);  // past the last offset: to the end
}

// The console's requests: each removes the locks it names, whose waiters
// then go; one appended to the renamed file after it was read is acted on
// at the next look; the work file goes then.
TEST_F(LockManagerTest, UnlockNlmRequestsRemoveLocks) {
    manager_->start(now_);
    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    ASSERT_EQ(lock(args(kAlpha, 20, 0xFFFFFFFFull)), Status::granted);
    ASSERT_EQ(lock(args(kBeta, 0, 0, true, false, "f2")), Status::granted);
    ASSERT_EQ(lock(args(kGamma, 0, 10, true, true)), Status::blocked);

    append_unlock_request(svc() / "Unlock.NLM", "alpha", "c:\\data\\one.txt", 1, 0, 10);
    append_unlock_request(svc() / "Unlock.NLM", "alpha", "c:\\data\\one.txt", 2, 20, -1);  // no such process
    now_ += 1s;
    manager_->tick(now_);
    EXPECT_FALSE(fs::exists(svc() / "Unlock.NLM"));
    EXPECT_EQ(held(), (std::vector<std::string>{"alpha c:\\data\\one.txt 1 20 4294967295",
                                                "gamma c:\\data\\one.txt 3 0 10",
                                                "beta c:\\data\\two.txt 7 0 0"}));
    ASSERT_EQ(grants_.size(), 1u);

    // A console that opened Unlock.NLM before the rename writes after it;
    // the console's 32-bit numbers (-1 for 4294967295) still match.
    fs::path work = svc() / "Unlock.NLM.work";
    ASSERT_TRUE(fs::exists(work));
    append_unlock_request(work, "alpha", "c:\\data\\one.txt", 1, 20, -1);
    // And a new request meanwhile.
    append_unlock_request(svc() / "Unlock.NLM", "beta", "c:\\data\\two.txt", 7, 0, 0);
    now_ += 1s;
    manager_->tick(now_);
    EXPECT_EQ(held(), (std::vector<std::string>{"gamma c:\\data\\one.txt 3 0 10"}));
    now_ += 1s;
    manager_->tick(now_);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(svc())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"Lock.NLM", "nsm.list"}));
}

// Requests left from before the start are acted on at once: a lock the
// console took away while the service was down is not waited for.
TEST_F(LockManagerTest, UnlockRequestsLeftFromBeforeTheStart) {
    manager_->start(now_);
    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    ASSERT_EQ(lock(args(kBeta, 0, 10, true, false, "f2")), Status::granted);
    append_unlock_request(svc() / "Unlock.NLM", "beta", "c:\\data\\two.txt", 7, 0, 10);
    restart();
    EXPECT_TRUE(manager_->in_grace(now_));
    LockArgs alpha = args(kAlpha, 0, 10);
    alpha.reclaim = true;
    ASSERT_EQ(lock(alpha), Status::granted);
    EXPECT_FALSE(manager_->in_grace(now_));
}

// ---- the monitored clients --------------------------------------------------------------------

TEST_F(LockManagerTest, MonitoredClientsAndTheState) {
    manager_->start(now_);
    EXPECT_EQ(manager_->state(), 1);
    EXPECT_TRUE(manager_->to_notify().empty());
    EXPECT_EQ(slurp(svc() / "nsm.list"), "state 1\r\n");

    ASSERT_EQ(lock(args(kAlpha, 0, 10)), Status::granted);
    ASSERT_EQ(lock(args(kBeta, 0, 10, true, true)), Status::blocked);  // waiting is enough
    EXPECT_EQ(slurp(svc() / "nsm.list"), "state 1\r\n10.0.0.1 alpha\r\n10.0.0.2 beta\r\n");
    restart();
    EXPECT_EQ(manager_->state(), 3);
    ASSERT_EQ(manager_->to_notify().size(), 2u);
    EXPECT_EQ(manager_->to_notify()[1].host, "beta");
    EXPECT_EQ(manager_->to_notify()[1].address.sin_addr.s_addr, address("10.0.0.2").sin_addr.s_addr);
    // Listed until the grace ends, should the service stop before they reclaim.
    EXPECT_EQ(slurp(svc() / "nsm.list"), "state 3\r\n10.0.0.1 alpha\r\n10.0.0.2 beta\r\n");
    now_ += 46s;
    manager_->tick(now_);
    EXPECT_EQ(slurp(svc() / "nsm.list"), "state 3\r\n");

    LockArgs gamma = args(kGamma, 0, 1);
    gamma.peer.address = address("192.168.1.9");
    ASSERT_EQ(lock(gamma), Status::granted);
    EXPECT_EQ(slurp(svc() / "nsm.list"), "state 3\r\n192.168.1.9 gamma\r\n");
    manager_->free_all("gamma");
    EXPECT_EQ(slurp(svc() / "nsm.list"), "state 3\r\n192.168.1.9 gamma\r\n");  // until the tick
    manager_->tick(now_);
    EXPECT_EQ(slurp(svc() / "nsm.list"), "state 3\r\n");

    // An even state (a stop that was recorded) is raised to the next odd one;
    // lines that are no client are left out.
    put(svc(), "nsm.list", "state 8\r\nnonsense\r\n1.2.3.4 delta host\r\n1.2.3 x\r\n");
    restart();
    EXPECT_EQ(manager_->state(), 9);
    ASSERT_EQ(manager_->to_notify().size(), 1u);
    EXPECT_EQ(manager_->to_notify()[0].host, "delta host");
}

}  // namespace
