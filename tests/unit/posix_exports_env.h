#pragma once

// What the tests of the host's file layer share: an installation whose
// drive c holds directories of ann's, exported as the test says, an
// identity map in which client 500 is ann, and the test's own files
// written as the test (the layer leaves a caller's identity in force after
// its acts).

#include "exports/exports.h"
#include "identity/identity.h"
#include "platform/credentials.h"

#include "install_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

constexpr uint32_t kAnn = 1000;         // owns the exports' directories
constexpr uint32_t kAnnAsClient = 500;  // the client's number for ann

class AnnAccounts : public identity::Accounts {
public:
    std::string machine_name() override { return "box"; }
    plat::Lookup user(const std::string& name, plat::UserAccount& account) override {
        if (name != "ann") return plat::Lookup::missing;
        account = {kAnn, kAnn, {kAnn}};
        return plat::Lookup::found;
    }
    plat::Lookup group(const std::string&, uint32_t&) override { return plat::Lookup::missing; }
};

inline Caller unix_caller(uint32_t uid, uint32_t gid) {
    Caller caller;
    caller.has_unix = true;
    caller.uid = uid;
    caller.gid = gid;
    return caller;
}

class PosixExportsEnv : public InstallEnv {
protected:
    // Makes `dirs` below drive c, ann's, and exports them as `text` says.
    // Skips the test unless it runs as root, as the layer must.
    void prepare(std::initializer_list<const char*> dirs, const std::string& text) {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        InstallEnv::SetUp();
        for (const char* dir : dirs) {
            fs::create_directories(cdrive_ / dir);
            ASSERT_EQ(::chown((cdrive_ / dir).c_str(), kAnn, kAnn), 0);
        }
        exports(text);
        std::vector<std::string> notes;
        map_ = identity::IdentityMap::build({{"ann", "500"}}, {}, accounts_, notes);
    }
    void TearDown() override {
        exps_free();
        InstallEnv::TearDown();
    }

    void exports(const std::string& text) {
        plat::act_as_service();
        exps_free();
        PlatformEnv::put(cdrive_, "velta/exports", text);
        ASSERT_EQ(exps(), 1);
    }

    // A file below drive c owned by ann.
    fs::path put(const std::string& rel, const std::string& content = "", mode_t mode = 0644) {
        plat::act_as_service();
        fs::path p = PlatformEnv::put(cdrive_, rel, content);
        EXPECT_EQ(::chown(p.c_str(), kAnn, kAnn), 0);
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        return p;
    }

    AnnAccounts accounts_;
    identity::IdentityMap map_;
};
