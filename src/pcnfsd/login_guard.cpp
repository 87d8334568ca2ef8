#include "pcnfsd/login_guard.h"

#include "platform/password.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace login_guard {

namespace {

struct Bucket {
    double tokens;
    Clock::time_point updated;
};

// Addresses that have not asked for a while are full again and need no
// entry; the table is swept when it grows.
constexpr size_t kAddressesKept = 4096;
std::unordered_map<in_addr_t, Bucket> g_buckets;
Bucket g_all{kAllBurst, {}};
bool g_all_started = false;

void refill(Bucket& bucket, Clock::time_point now, double burst, Clock::duration refill) {
    if (now > bucket.updated) {
        double earned = std::chrono::duration<double>(now - bucket.updated) / std::chrono::duration<double>(refill);
        bucket.tokens = std::min(burst, bucket.tokens + earned);
    }
    bucket.updated = now;
}

void sweep(Clock::time_point now) {
    for (auto it = g_buckets.begin(); it != g_buckets.end();) {
        refill(it->second, now, kBurst, kRefill);
        it = it->second.tokens >= kBurst ? g_buckets.erase(it) : std::next(it);
    }
}

struct Remembered {
    std::string name;
    std::string password;
    UserRecord user;
    Clock::time_point until;
};

constexpr size_t kRememberedMax = 64;
std::deque<Remembered> g_remembered;

void forget_front() {
    plat::wipe_secret(g_remembered.front().password);
    g_remembered.pop_front();
}

}  // namespace

bool take(in_addr_t address, Clock::time_point now) {
    if (!g_all_started) {
        g_all = Bucket{kAllBurst, now};
        g_all_started = true;
    }
    refill(g_all, now, kAllBurst, kAllRefill);
    auto found = g_buckets.find(address);
    if (found == g_buckets.end()) {
        if (g_buckets.size() >= kAddressesKept)
            sweep(now);
        found = g_buckets.emplace(address, Bucket{kBurst, now}).first;
    }
    Bucket& bucket = found->second;
    refill(bucket, now, kBurst, kRefill);
    if (bucket.tokens < 1 || g_all.tokens < 1)
        return false;
    bucket.tokens -= 1;
    g_all.tokens -= 1;
    return true;
}

const UserRecord* recall(const std::string& name, const std::string& password, Clock::time_point now) {
    while (!g_remembered.empty() && g_remembered.front().until <= now)
        forget_front();
    for (const Remembered& entry : g_remembered)
        if (entry.name == name && plat::same_secret(entry.password, password))
            return &entry.user;
    return nullptr;
}

void remember(const std::string& name, const std::string& password, const UserRecord& user, Clock::time_point now) {
    if (g_remembered.size() >= kRememberedMax)
        forget_front();
    Remembered& entry = g_remembered.emplace_back();
    entry.name = name;
    entry.password = password;
    entry.user = user;
    // Only what AUTH answers is kept of the account.
    plat::wipe_secret(entry.user.password);
    entry.until = now + kRemembered;
}

void reset() {
    g_buckets.clear();
    g_all_started = false;
    while (!g_remembered.empty())
        forget_front();
}

}  // namespace login_guard
