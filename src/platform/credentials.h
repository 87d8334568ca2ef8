#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// Acting as an NFS caller: while a caller's act runs, the file-system
// identity of the thread is the caller's, so that the kernel's own
// permission checks decide what the request may do.
//
// The identity in force is either the service's own (root's) or exactly one
// caller's. Taking one on costs system calls (setfsuid, setfsgid and
// setgroups, each checked), so a caller's identity, once taken on, is left
// in force after its act: a following act of the same identity (the next
// request of the same user, most often) takes nothing on. It stays until
//
//   - an act of another identity takes that one on instead (a caller's to a
//     caller's directly: the file-system capabilities stay dropped), or
//   - the service's own work begins, which first puts the service's own
//     identity back (act_as_service).
//
// Whoever starts work of the service's own puts its identity back first:
//
//   - the socket layer's dispatcher, before every call of a program that does
//     not act as its callers (RpcProgram::acts_as_callers in net/dispatch.h:
//     everything but NFS; MOUNT's mountd.list, for one, is written as the
//     service);
//   - the main loop, before its own work (the inode table's save, a reload,
//     the stop), and after a wait that found nothing to serve;
//   - this layer's walks of drive-letter paths (windir.h, and every file
//     call of files.h through them): the export rules' and the
//     configuration's paths are always walked as the service;
//   - the file layer acting as callers (posixfiles), before each of its own
//     acts: opening a handle, proving where a file lies, an export's root.
//
// So no caller's identity is in force while the service does its own work,
// and the service never acts for a caller with its own rights: every switch
// to a caller's identity is checked, and one that did not take effect puts
// the service's own back and refuses the act.
namespace plat {

// Takes on the caller's user, group and supplementary groups, unless they
// are in force already (then no system call is made). True once they are in
// force; false when a switch did not take effect (the process lacks the
// privilege, or the kernel refused the groups): the service's own identity
// is then back in force and the act must be refused, not run with it.
// Putting the service's own back cannot fail while the process keeps its
// privileges; if it does all the same, the process ends (abort) rather than
// go on acting as a caller.
//
// glibc's setgroups changes the groups of every thread of the process, not
// only the calling one's; the service runs on a single thread, so this is
// the thread that acts. setfsuid and setfsgid are per thread.
bool act_as(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups);

// Puts the service's own identity back when a caller's is in force; nothing
// (no system call) when the service's own is.
void act_as_service();

// Whether a caller's identity is in force.
bool acting_as_caller();

// A caller's identity for the span of a scope, the service's own after it
// whatever was in force before.
class ActAs {
public:
    ActAs(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) : ok_(act_as(uid, gid, groups)) {}
    ~ActAs() { act_as_service(); }
    ActAs(const ActAs&) = delete;
    ActAs& operator=(const ActAs&) = delete;

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
};

}  // namespace plat
