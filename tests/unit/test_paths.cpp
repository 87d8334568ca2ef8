// Drive letters and the mapping of drive-letter paths to host paths.

#include <set>
#include <vector>

#include "platform/errors.h"
#include "platform/windir.h"
#include "platform_env.h"

namespace {

struct Case {
    const char* path;
    const char* host;  // relative to drive c's directory; nullptr: must fail with 2
};

class Paths : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        put(cdrive_, "docs/readme.txt", "text");
        fs::create_directories(cdrive_ / "Data");
        fs::create_directories(cdrive_ / "data");
        fs::create_directories(cdrive_ / "Mixed");
        put(cdrive_, "Program Files/Velta/velta.exe");
        fs::create_directories(cdrive_ / "Program Files (x86)");
    }

    void expect_resolves(const Case& c, plat::Resolve mode) {
        SCOPED_TRACE(c.path);
        std::string host;
        plat::set_last_error(0);
        bool ok = plat::resolve(c.path, host, mode);
        if (c.host) {
            ASSERT_TRUE(ok) << "error " << plat::last_error();
            EXPECT_EQ(host, *c.host ? (cdrive_ / c.host).string() : cdrive_.string());
        } else {
            EXPECT_FALSE(ok) << host;
            EXPECT_EQ(plat::last_error(), 2);
        }
    }
};

TEST_F(Paths, ResolvesExistingNamesTheWayWindowsFindsThem) {
    const Case cases[] = {
        {"c:\\docs\\readme.txt", "docs/readme.txt"},
        {"C:\\DOCS\\README.TXT", "docs/readme.txt"},
        {"c:/docs/readme.txt", "docs/readme.txt"},
        {"c:\\docs/readme.txt", "docs/readme.txt"},
        {"\\docs\\readme.txt", "docs/readme.txt"},           // no drive: c
        {"/docs/readme.txt", "docs/readme.txt"},
        {"c:\\docs. \\readme.txt. ", "docs/readme.txt"},      // trailing blanks and dots
        {"c:\\docs\\\\readme.txt", "docs/readme.txt"},       // empty component
        {"c:\\docs\\.\\readme.txt", "docs/readme.txt"},
        {"c:\\..\\..\\docs\\..\\..\\docs\\readme.txt", "docs/readme.txt"},  // ".." stops at the root
        {"c:\\nosuch\\..\\docs\\readme.txt", "docs/readme.txt"},  // ".." is textual, as on Windows
        {"c:\\Data", "Data"},                                // exact match beats case-insensitive
        {"c:\\data", "data"},
        {"c:\\DATA", "Data"},                                // several case matches: smallest name
        {"c:\\mixed", "Mixed"},
        {"c:\\PROGRA~1\\VELTA\\VELTA.EXE", "Program Files/Velta/velta.exe"},
        {"c:\\progra~2", "Program Files (x86)"},
        {"c:", ""},
        {"c:\\", ""},
        {"c:\\missing", nullptr},
        {"c:\\docs\\readme.txt\\more", nullptr},            // a file is no directory
        {"c:\\docs\\*.txt", nullptr},                       // wildcards match nothing here
        {"c:\\docs\\readme.tx?", nullptr},
        {"c:\\PROGRA~9", nullptr},
        {"x:\\docs", nullptr},                              // no such drive
        {"docs\\readme.txt", nullptr},                      // relative: no current directory
        {"", nullptr},
    };
    for (const Case& c : cases) expect_resolves(c, plat::Resolve::existing);
}

TEST_F(Paths, ParentExistsLetsOnlyTheLastNameBeMissing) {
    const Case cases[] = {
        {"c:\\docs\\new.txt", "docs/new.txt"},
        {"C:\\DOCS\\New.txt. ", "docs/New.txt"},
        {"c:\\DOCS\\README.TXT", "docs/readme.txt"},  // existing names resolve as usual
        {"c:\\nodir\\new.txt", nullptr},
        {"c:\\docs\\readme.txt\\new.txt", nullptr},
        {"c:\\docs\\new*.txt", nullptr},
    };
    for (const Case& c : cases) expect_resolves(c, plat::Resolve::parent_exists);
}

TEST_F(Paths, NulByteNeverReachesTheFileSystem) {
    const char raw[] = "c:\\docs\\readme.txt\0.bak";
    std::string host;
    EXPECT_FALSE(plat::resolve(std::string(raw, sizeof raw - 1), host));
    EXPECT_EQ(plat::last_error(), 2);
}

TEST_F(Paths, SymlinksCountOnlyWhileTheyStayOnTheDrive) {
    fs::create_directories(base_ / "outside");
    put(base_, "outside/secret", "x");
    fs::create_directory_symlink("../Data", cdrive_ / "docs" / "inner");
    fs::create_symlink(cdrive_ / "docs" / "readme.txt", cdrive_ / "abs-inner");
    fs::create_directory_symlink(base_ / "outside", cdrive_ / "out");
    fs::create_directory_symlink("../../../../../../../../../..", cdrive_ / "rel-out");
    fs::create_symlink("hop2", cdrive_ / "hop1");
    fs::create_symlink("out/secret", cdrive_ / "hop2");
    fs::create_symlink("nowhere", cdrive_ / "dangling");

    const Case followed[] = {
        {"c:\\docs\\inner", "Data"},  // the result holds no symlink
        {"c:\\DOCS\\INNER\\..\\readme.txt", "docs/readme.txt"},
        {"c:\\abs-inner", "docs/readme.txt"},
    };
    for (const Case& c : followed) expect_resolves(c, plat::Resolve::existing);

    // Leaving the drive makes the name absent, and nothing may be created
    // through it either.
    for (const char* p : {"c:\\out", "c:\\out\\secret", "c:\\OUT\\secret", "c:\\rel-out\\etc",
                          "c:\\hop1", "c:\\dangling"}) {
        expect_resolves({p, nullptr}, plat::Resolve::existing);
        expect_resolves({p, nullptr}, plat::Resolve::parent_exists);
    }
}

TEST_F(Paths, ShortNamesRoundTrip) {
    fs::path dir = cdrive_ / "names";
    const std::vector<std::string> names = {
        "Program Files", "Program Files (x86)", "progra~2",  // a real 8.3 name takes ~2 away
        "long name.html", "a b.txt", "readme.txt", ".profile", "x+y=z.c", "noext",
        "Report 01.doc", "Report 02.doc", "Report 03.doc", "Report 04.doc", "Report 05.doc",
        "Report 06.doc", "Report 07.doc", "Report 08.doc", "Report 09.doc", "Report 10.doc",
        "Report 11.doc"};
    for (const std::string& n : names) put(dir, n);

    EXPECT_EQ(plat::short_path("c:\\names\\Program Files"), "c:\\names\\PROGRA~1");
    EXPECT_EQ(plat::short_path("c:\\names\\Program Files (x86)"), "c:\\names\\PROGRA~3");
    EXPECT_EQ(plat::short_path("c:\\names\\progra~2"), "c:\\names\\progra~2");
    EXPECT_EQ(plat::short_path("c:\\names\\long name.html"), "c:\\names\\LONGNA~1.HTM");
    EXPECT_EQ(plat::short_path("c:\\names\\a b.txt"), "c:\\names\\AB~1.TXT");
    EXPECT_EQ(plat::short_path("c:\\names\\readme.txt"), "c:\\names\\readme.txt");
    EXPECT_EQ(plat::short_path("c:\\names\\Report 10.doc"), "c:\\names\\REPOR~10.DOC");
    EXPECT_EQ(plat::short_path("c:\\names\\.profile"), "c:\\names\\PROFIL~1");
    EXPECT_EQ(plat::short_path("c:\\names\\x+y=z.c"), "c:\\names\\X_Y_Z~1.C");

    std::set<std::string> seen;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        std::string shrt = plat::short_path("c:\\names\\" + n);
        ASSERT_FALSE(shrt.empty());
        std::string leaf = shrt.substr(shrt.rfind('\\') + 1);
        EXPECT_LE(leaf.size(), 12u);
        EXPECT_TRUE(seen.insert(plat::short_path("c:\\names\\" + n)).second) << shrt;
        std::string host;
        ASSERT_TRUE(plat::resolve(shrt, host));
        EXPECT_EQ(host, (dir / n).string());
    }
    EXPECT_EQ(plat::short_path("c:\\names\\missing"), "");
    EXPECT_EQ(plat::last_error(), 2);
}

TEST_F(Paths, DrivesComeFromDosdevices) {
    EXPECT_EQ(plat::drive_letters(), "cd");
    EXPECT_EQ(plat::drive_root('C'), cdrive_.string());
    EXPECT_EQ(plat::drive_root('d'), ddrive_.string());
    EXPECT_FALSE(plat::drive_exists('e'));
    EXPECT_EQ(plat::drive_root('1'), "");
    EXPECT_EQ(plat::system_dir(), (windir_ / "system32").string());

    put(ddrive_, "Sub/file");
    std::string host;
    ASSERT_TRUE(plat::resolve("D:\\sub\\FILE", host));
    EXPECT_EQ(host, (ddrive_ / "Sub/file").string());

    fs::create_symlink(base_ / "nowhere", windir_ / "dosdevices" / "e:");
    EXPECT_FALSE(plat::drive_exists('e'));  // a dangling entry is no usable drive

    unsetenv("WINDIR");
    EXPECT_EQ(plat::windows_dir(), "/etc/netd");
}

}  // namespace
