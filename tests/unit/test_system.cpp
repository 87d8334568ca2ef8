// Programs started by name: detached from this process, with none of its
// descriptors, and a plain answer when there is nothing to run.

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/system.h"
#include "platform_env.h"

namespace {

class StartProgram : public PlatformEnv {
protected:
    // A script on drive c that writes what it sees of itself into `report`.
    void script(const std::string& relative, const std::string& body) {
        fs::path file = put(cdrive_, relative, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
    }
    std::string wait_report() {
        const fs::path report = base_ / "report";
        for (int i = 0; i < 250 && !fs::exists(base_ / "done"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fs::exists(base_ / "done") ? slurp(report) : "";
    }
};

TEST_F(StartProgram, RunsDetachedWithoutOurDescriptors) {
    int inherited = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(inherited, 3);
    const std::string report = (base_ / "report").string();
    // The shell's own pid is its session's id when it leads a session of its own.
    script("tools/editor.exe",
           "read -r _ _ _ ppid _ sid _ < /proc/$$/stat\n"
           "echo \"$$ $sid $ppid\" > '" + report + "'\n"
           "[ -e /proc/$$/fd/" + std::to_string(inherited) + " ] && echo leaked >> '" + report + "'\n"
           "[ -t 0 ] || read -r line && echo stdin >> '" + report + "'\n"
           "touch '" + (base_ / "done").string() + "'\n");
    ASSERT_TRUE(plat::start_program_detached("c:\\TOOLS\\Editor.exe"));
    const std::string seen = wait_report();
    ::close(inherited);
    ASSERT_FALSE(seen.empty()) << "the program did not run";

    pid_t pid = 0, sid = 0, ppid = 0;
    ASSERT_EQ(std::sscanf(seen.c_str(), "%d %d %d", &pid, &sid, &ppid), 3) << seen;
    EXPECT_EQ(sid, pid) << "no session of its own";
    EXPECT_NE(ppid, ::getpid()) << "still our child";
    EXPECT_EQ(seen.find("leaked"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("stdin"), std::string::npos) << "standard input is not empty";
    // Nothing is left for us to wait for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartProgram, NothingToRunAnswersFalse) {
    put(cdrive_, "tools/plain.exe", "#!/bin/sh\n");  // not executable
    fs::create_directories(cdrive_ / "tools/dir.exe");
    for (const char* path : {"c:\\tools\\missing.exe", "c:\\tools\\plain.exe", "c:\\tools\\dir.exe", "q:\\x.exe"})
        EXPECT_FALSE(plat::start_program_detached(path)) << path;
}

}  // namespace
