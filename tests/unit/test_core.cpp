// Configuration lookup.

#include "core/config.h"

#include "platform_env.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class CheckIni : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        set_config_file("velta.ini");
    }
    // The box that follows "Can not find velta.ini", as its stderr line:
    // what was read in vain and why.
    std::string explanation(const std::string& why) const {
        return "[NFS Server Configuration] No installation directory: netd looks for installdir in section [velta] "
               "of its configuration file, and " +
               why + "\\n\\nThe Windows directory is " + windir_.string() +
               " (the environment variable WINDIR names another). Until velta.ini names the installation directory, "
               "netd looks for its exports, users and printers at the root of drive c.\n";
    }
    // check_ini, answering what it wrote to stderr.
    std::string check() {
        testing::internal::CaptureStderr();
        check_ini();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(CheckIni, InstalldirInVeltaIniNeedsNothingElse) {
    put(windir_, "velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n");
    EXPECT_EQ(check(), "");
    EXPECT_EQ(config_file(), "velta.ini");
    EXPECT_EQ(installdir(), "c:\\velta");
}

TEST_F(CheckIni, LaterCandidateWithInstalldirBecomesTheConfigurationFile) {
    put(windir_, "velta.ini", "[nfs]\r\nhourAdj=3\r\n");
    put(windir_, "velta.svr", "[velta]\r\ninitpath_1=c:\\one.ini\r\ninitpath_2=c:\\two.ini\r\n");
    put(cdrive_, "one.ini", "[velta]\r\n");
    put(cdrive_, "two.ini", "[velta]\r\ninstalldir=c:\\second\r\n");
    EXPECT_EQ(check(), "");
    EXPECT_EQ(config_file(), "c:\\two.ini");
    EXPECT_EQ(installdir(), "c:\\second");
}

TEST_F(CheckIni, MissingFirstCandidateIsMadeFromTheLocatorFile) {
    std::string locator = "[velta]\r\ninitpath_1=c:\\made.ini\r\ninstalldir=c:\\from_template\r\n";
    put(windir_, "velta.svr", locator);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(config_file(), "c:\\made.ini");
    EXPECT_EQ(slurp(cdrive_ / "made.ini"), locator);
    EXPECT_EQ(installdir(), "c:\\from_template");
}

TEST_F(CheckIni, TemplateCopyTakesAtMost4096Bytes) {
    std::string locator = "[velta]\r\ninitpath_1=c:\\made.ini\r\n" + std::string(5000, ';');
    put(windir_, "velta.svr", locator);
    check();
    EXPECT_EQ(slurp(cdrive_ / "made.ini"), locator.substr(0, 4096));
}

TEST_F(CheckIni, EmptySecondCandidateSkipsTheThird) {
    put(windir_, "velta.svr", "[velta]\r\ninitpath_1=c:\\one.ini\r\ninitpath_3=c:\\three.ini\r\n");
    put(cdrive_, "one.ini", "[velta]\r\n");
    put(cdrive_, "three.ini", "[velta]\r\ninstalldir=c:\\third\r\n");
    EXPECT_EQ(check(), "[Vlpd Message] Can not find velta.ini\n" +
                           explanation(windir_.string() + "/velta.ini does not exist. The configuration files that "
                                       "velta.svr names give none either: c:\\one.ini (" +
                                       (cdrive_ / "one.ini").string() + ") has no installdir."));
    EXPECT_EQ(config_file(), "c:\\one.ini") << "the template copy went to the first candidate";
}

TEST_F(CheckIni, NothingAnywhereIsReportedOnceAndLeavesEveryPathAtTheRoot) {
    EXPECT_EQ(check(), "[Vlpd Message] Can not find velta.ini\n" +
                           explanation(windir_.string() + "/velta.ini does not exist. velta.svr, which may name "
                                       "another configuration file, gives none either: " +
                                       windir_.string() + "/velta.svr does not exist."));
    EXPECT_EQ(config_file(), "");
    EXPECT_EQ(installdir(), "");
    compose_exports_path();
    EXPECT_EQ(exports_path(), "\\exports");
}

// The explanation names what each file read lacked.
TEST_F(CheckIni, TheExplanationNamesWhatEachFileLacked) {
    put(windir_, "velta.ini", "[nfs]\r\nhourAdj=0\r\n");
    put(windir_, "velta.svr", "[velta]\r\n");
    EXPECT_EQ(check(), "[Vlpd Message] Can not find velta.ini\n" +
                           explanation(windir_.string() + "/velta.ini has no installdir. velta.svr names no other "
                                       "configuration file (its initpath_1 is empty)."));
}

}  // namespace
