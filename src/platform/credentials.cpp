#include "platform/credentials.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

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

}  // namespace

ActAs::ActAs(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) {
    ok_ = switch_to(uid, gid, groups);
    if (!ok_) restore();
}

// The user goes first: a silent refusal there is the likeliest sign of a
// process without the privilege, and then nothing else has been touched.
bool ActAs::switch_to(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) {
    uid_switched_ = true;
    if (!set_fsuid(uid, saved_uid_)) return false;
    gid_switched_ = true;
    if (!set_fsgid(gid, saved_gid_)) return false;
    int count = ::getgroups(0, nullptr);
    if (count < 0) return false;
    saved_groups_.resize(static_cast<size_t>(count));
    if (count > 0 && ::getgroups(count, saved_groups_.data()) != count) return false;
    const std::vector<gid_t> wanted(groups.begin(), groups.end());
    if (::setgroups(wanted.size(), wanted.data()) != 0) return false;
    groups_switched_ = true;
    return true;
}

ActAs::~ActAs() { restore(); }

void ActAs::restore() {
    ok_ = false;
    if (groups_switched_ && ::setgroups(saved_groups_.size(), saved_groups_.data()) != 0)
        cannot_restore("groups");
    groups_switched_ = false;
    gid_t gid;
    if (gid_switched_ && !set_fsgid(saved_gid_, gid)) cannot_restore("file-system group");
    gid_switched_ = false;
    uid_t uid;
    if (uid_switched_ && !set_fsuid(saved_uid_, uid)) cannot_restore("file-system user");
    uid_switched_ = false;
}

}  // namespace plat
