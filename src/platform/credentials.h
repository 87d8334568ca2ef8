#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// Acting as an NFS caller: for the span of one request the file-system
// identity of the thread becomes the caller's, so that the kernel's own
// permission checks decide what the request may do.
namespace plat {

// Switches the file-system user and group (setfsuid, setfsgid) and the
// supplementary groups (setgroups) to the caller's; the destructor puts
// back the values found at construction (the service's own, root's).
//
// Each switch is checked to have taken effect. When one has not (the
// process lacks the privilege, or the kernel refused the groups), whatever
// was switched is put back at once and ok() answers false: the request must
// then be refused rather than run with the service's own rights. Putting
// the values back cannot fail while the process keeps its privileges; if
// it does all the same, the process ends (abort) rather than go on acting
// as a caller.
//
// glibc's setgroups changes the groups of every thread of the process, not
// only the calling one's; the service runs on a single thread, so this is
// the thread that acts. setfsuid and setfsgid are per thread.
class ActAs {
public:
    ActAs(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups);
    ~ActAs();
    ActAs(const ActAs&) = delete;
    ActAs& operator=(const ActAs&) = delete;

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }

private:
    bool switch_to(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups);
    void restore();

    bool ok_ = false;
    bool uid_switched_ = false;
    bool gid_switched_ = false;
    bool groups_switched_ = false;
    uid_t saved_uid_ = 0;
    gid_t saved_gid_ = 0;
    std::vector<gid_t> saved_groups_;
};

}  // namespace plat
