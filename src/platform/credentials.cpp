#include "platform/credentials.h"

#include <grp.h>
#include <pthread.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

// The service's own groups, read at the first act (the service does not
// change them once it serves). A child of fork reads its own again, as it
// may change them before it acts, unless it was forked with a caller's in
// force: the service's own are still the ones to put back then.
struct OwnGroups {
    bool known = false;
    std::vector<gid_t> groups;
};
OwnGroups g_own;

// What is in force besides the service's own identity: each part a caller's
// act switched, with the service's own value it replaced.
struct Lent {
    bool uid = false, gid = false, groups = false;
    uid_t own_uid = 0, uid_now = 0;
    gid_t own_gid = 0, gid_now = 0;
    std::vector<gid_t> groups_now;
    bool any() const { return uid || gid || groups; }
};
Lent g_lent;

void forget_own_groups() {
    if (!g_lent.groups)
        g_own = OwnGroups{};
}

bool know_own_groups() {
    if (g_own.known)
        return true;
    int count = ::getgroups(0, nullptr);
    if (count < 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (count > 0 && ::getgroups(count, groups.data()) != count)
        return false;
    static const bool registered = ::pthread_atfork(nullptr, nullptr, forget_own_groups) == 0;
    (void)registered;
    g_own.groups = std::move(groups);
    g_own.known = true;
    return true;
}

// setfsuid and setfsgid answer the previous value whether or not they
// changed anything; only a second call, answering the value now in force,
// tells whether the first took effect.
bool set_fsuid(uid_t uid, uid_t& previous) {
    previous = static_cast<uid_t>(::setfsuid(uid));
    return static_cast<uid_t>(::setfsuid(uid)) == uid;
}

bool set_fsgid(gid_t gid, gid_t& previous) {
    previous = static_cast<gid_t>(::setfsgid(gid));
    return static_cast<gid_t>(::setfsgid(gid)) == gid;
}

[[noreturn]] void cannot_restore(const char* what) {
    std::fprintf(stderr, "cannot put back the service's own %s after a request; stopping\n", what);
    std::abort();
}

bool same_groups(const std::vector<gid_t>& in_force, const std::vector<uint32_t>& wanted) {
    return std::equal(in_force.begin(), in_force.end(), wanted.begin(), wanted.end());
}

// The user goes first: a silent refusal there is the likeliest sign of a
// process without the privilege, and then nothing else has been touched.
bool switch_to(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) {
    if (!g_lent.uid || g_lent.uid_now != uid) {
        uid_t previous;
        bool taken = set_fsuid(uid, previous);
        if (!g_lent.uid)
            g_lent.own_uid = previous;
        // Even a refused switch is put back as one: the value in force is
        // then the one before, which the putting back sets again.
        g_lent.uid = true;
        g_lent.uid_now = uid;
        if (!taken)
            return false;
    }
    if (!g_lent.gid || g_lent.gid_now != gid) {
        gid_t previous;
        bool taken = set_fsgid(gid, previous);
        if (!g_lent.gid)
            g_lent.own_gid = previous;
        g_lent.gid = true;
        g_lent.gid_now = gid;
        if (!taken)
            return false;
    }
    const std::vector<gid_t>& in_force = g_lent.groups ? g_lent.groups_now : g_own.groups;
    if (!same_groups(in_force, groups)) {
        std::vector<gid_t> wanted(groups.begin(), groups.end());
        if (::setgroups(wanted.size(), wanted.data()) != 0)
            return false;
        g_lent.groups = true;
        g_lent.groups_now = std::move(wanted);
    }
    return true;
}

}  // namespace

bool act_as(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) {
    if (!know_own_groups() || !switch_to(uid, gid, groups)) {
        act_as_service();
        return false;
    }
    return true;
}

void act_as_service() {
    if (!g_lent.any())
        return;
    if (g_lent.groups && ::setgroups(g_own.groups.size(), g_own.groups.data()) != 0)
        cannot_restore("groups");
    g_lent.groups = false;
    gid_t gid;
    if (g_lent.gid && !set_fsgid(g_lent.own_gid, gid))
        cannot_restore("file-system group");
    g_lent.gid = false;
    uid_t uid;
    if (g_lent.uid && !set_fsuid(g_lent.own_uid, uid))
        cannot_restore("file-system user");
    g_lent.uid = false;
}

bool acting_as_caller() { return g_lent.any(); }

}  // namespace plat
