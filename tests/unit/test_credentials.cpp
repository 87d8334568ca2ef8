// Acting as an NFS caller: the kernel's permission checks see the caller's
// user, group and groups for the span of its acts, and the service's own
// identity once it is put back. Needs root, as the service has it.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/credentials.h"

namespace {

namespace fs = std::filesystem;

std::vector<gid_t> current_groups() {
    std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)));
    ::getgroups(static_cast<int>(groups.size()), groups.data());
    return groups;
}

// setfsuid(-1) changes nothing and answers the value in force.
uid_t current_fsuid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t current_fsgid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

// 0 when `path` opens for reading, else the errno.
int open_error(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

class ActAs : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        dir_ = fs::temp_directory_path() / ("netd-actas-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Searchable by everyone: a refusal must come from the file's own mode.
        ::chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path file(const std::string& name, mode_t mode, uid_t owner, gid_t group) {
        fs::path path = dir_ / name;
        std::ofstream(path) << "x";
        EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    fs::path dir_;
};

TEST_F(ActAs, TheCallersUserGroupAndGroupsDecideAndTheServiceIsBackAfterwards) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        uint32_t uid, gid;
        std::vector<uint32_t> groups;
        int error;
    } cases[] = {
        {"root-only", 0600, 0, 0, 65534, 65534, {}, EACCES},
        {"owner", 0600, 4444, 0, 4444, 65534, {}, 0},
        {"primary-group", 0060, 0, 4343, 65534, 4343, {}, 0},
        {"supplementary-group", 0640, 0, 4242, 65534, 65534, {100, 4242}, 0},
        {"other-group", 0640, 0, 4242, 65534, 65534, {100}, EACCES},
    };
    const std::vector<gid_t> own_groups = current_groups();
    for (const Case& c : cases) {
        fs::path path = file(c.name, c.mode, c.owner, c.group);
        {
            plat::ActAs as(c.uid, c.gid, c.groups);
            ASSERT_TRUE(as.ok()) << c.name;
            EXPECT_EQ(open_error(path), c.error) << c.name;
        }
        EXPECT_EQ(open_error(path), 0) << c.name;
        EXPECT_EQ(current_fsuid(), 0u) << c.name;
        EXPECT_EQ(current_fsgid(), 0u) << c.name;
        EXPECT_EQ(current_groups(), own_groups) << c.name;
    }
}

TEST_F(ActAs, FilesMadeMeanwhileBelongToTheCaller) {
    ::chmod(dir_.c_str(), 0777);
    fs::path path = dir_ / "made";
    {
        plat::ActAs as(1234, 5678, {});
        ASSERT_TRUE(as);
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

// A caller's identity stays in force after its act, for the next act: one
// of another caller takes that one's on in its place (its groups too, fewer
// as well as more), and the service's own comes back only when asked for.
TEST_F(ActAs, ACallersIdentityStaysUntilAnotherOrTheServiceTakesOver) {
    const fs::path owners = file("owners", 0600, 4444, 0);
    const fs::path groups = file("groups", 0060, 0, 4242);
    const fs::path roots = file("roots", 0600, 0, 0);
    const std::vector<gid_t> own_groups = current_groups();
    struct Step {
        uint32_t uid, gid;
        std::vector<uint32_t> groups;
        int owners, groups_file;
    } steps[] = {
        {4444, 65534, {}, 0, EACCES},
        {4444, 65534, {}, 0, EACCES},  // the same again: nothing to switch
        {65534, 65534, {100, 4242}, EACCES, 0},
        {65534, 65534, {100}, EACCES, EACCES},
        {4444, 4242, {}, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.uid);
        ASSERT_TRUE(plat::act_as(step.uid, step.gid, step.groups));
        EXPECT_EQ(open_error(owners), step.owners);
        EXPECT_EQ(open_error(groups), step.groups_file);
        EXPECT_EQ(open_error(roots), EACCES);
        EXPECT_TRUE(plat::acting_as_caller());
        EXPECT_EQ(current_fsuid(), step.uid);
        EXPECT_EQ(current_fsgid(), step.gid);
    }
    plat::act_as_service();
    EXPECT_FALSE(plat::acting_as_caller());
    EXPECT_EQ(open_error(roots), 0);
    EXPECT_EQ(current_fsuid(), 0u);
    EXPECT_EQ(current_fsgid(), 0u);
    EXPECT_EQ(current_groups(), own_groups);
    plat::act_as_service();
    EXPECT_EQ(current_fsuid(), 0u);
}

struct Attempt {
    uint32_t uid, gid;
    std::vector<uint32_t> groups;
};

// Takes `capability` out of the process's effective and permitted sets.
bool drop_capability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[capability / 32].effective &= ~(1u << (capability % 32));
    data[capability / 32].permitted &= ~(1u << (capability % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Makes each attempt in a child process limited by `limit`; answers how
// many were not refused or left the identity changed (-1 when the limit
// could not be set up).
template <typename Limit>
int unrefused_in_child(Limit limit, const std::vector<Attempt>& attempts) {
    pid_t child = ::fork();
    if (child == 0) {
        if (!limit()) ::_exit(255);
        const uid_t fsuid = current_fsuid();
        const gid_t fsgid = current_fsgid();
        const std::vector<gid_t> groups = current_groups();
        int failures = 0;
        for (const Attempt& attempt : attempts) {
            bool refused;
            {
                plat::ActAs as(attempt.uid, attempt.gid, attempt.groups);
                refused = !as.ok();
            }
            if (!refused || current_fsuid() != fsuid || current_fsgid() != fsgid || current_groups() != groups)
                ++failures;
        }
        ::_exit(failures);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A process that may not switch is told so, and its identity is left as it
// was: the request is refused rather than run as the service. setfsuid and
// setfsgid themselves report no failure.
TEST_F(ActAs, WithoutThePrivilegeTheSwitchIsRefusedAndNothingChanges) {
    // Without root at all: each step refused in turn.
    auto unprivileged = [] { return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0; };
    EXPECT_EQ(unrefused_in_child(unprivileged, {{1234, 1234, {1234}}, {65534, 1234, {}}, {65534, 65534, {1234}}}), 0);
    // Root that may change groups but not users: only the user's switch fails.
    auto no_setuid = [] { return drop_capability(CAP_SETUID); };
    EXPECT_EQ(unrefused_in_child(no_setuid, {{1234, 4343, {4343}}}), 0);
}

}  // namespace
