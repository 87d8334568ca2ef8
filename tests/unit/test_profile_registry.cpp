// Profile (.ini) files and the registry file.

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform_env.h"

namespace {

// ---- profiles --------------------------------------------------------------

const char* const velta_ini =
    "; settings\r\n"
    "[General]\r\n"
    "  Name = Velta Server \r\n"
    "Empty=\r\n"
    "Count=17\r\n"
    "Neg=-3\r\n"
    "Mixed=12abc\r\n"
    "Word=abc\r\n"
    ";Hidden=1\r\n"
    "\r\n"
    "[general]\r\n"
    "Name=second\r\n"
    "\r\n"
    "[Other]\r\n"
    "key=v\r\n";

class Profile : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        ini_ = put(windir_, "Velta.ini", velta_ini);
    }

    // The original file with `from` replaced by `to`.
    static std::string edited(const std::string& from, const std::string& to) {
        std::string s = velta_ini;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    }

    fs::path ini_;
};

TEST_F(Profile, ReadsStrings) {
    put(cdrive_, "conf/app.ini", "[s]\nk=drive\n");
    struct Case {
        const char *section, *key, *def;
        size_t size;
        const char *file, *want;
    };
    const Case cases[] = {
        {"General", "Name", "d", 100, "velta.ini", "Velta Server"},
        {"GENERAL", "NAME", "d", 100, "VELTA.INI", "Velta Server"},  // the first section wins
        {"General", "Name", "d", 6, "velta.ini", "Velta"},
        {"General", "Name", "d", 1, "velta.ini", ""},
        {"General", "Name", "d", 0, "velta.ini", ""},
        {"General", "Empty", "d", 100, "velta.ini", ""},  // present but empty: not the default
        {"General", "Missing", "default", 100, "velta.ini", "default"},
        {"General", "Missing", "default", 4, "velta.ini", "def"},
        {"General", "Hidden", "d", 100, "velta.ini", "d"},  // commented out
        {"Nosuch", "Name", "d", 100, "velta.ini", "d"},
        {"Other", "KEY", "d", 100, "velta.ini", "v"},
        {"General", "Name", "d", 100, "nosuch.ini", "d"},
        {"S", "K", "d", 100, "c:\\CONF\\app.ini", "drive"},
        {"s", "k", "d", 100, "/conf/app.ini", "drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + std::to_string(c.size));
        EXPECT_EQ(plat::get_profile_string(c.section, c.key, c.def, c.size, c.file), c.want);
    }
}

TEST_F(Profile, ReadsIntegersLikeAtoi) {
    const std::pair<const char*, int> cases[] = {
        {"Count", 17}, {"Neg", -3}, {"Mixed", 12}, {"Word", 0}, {"Empty", 0}, {"Missing", 99},
    };
    for (auto [key, want] : cases) EXPECT_EQ(plat::get_profile_int("general", key, 99, "velta.ini"), want) << key;
    EXPECT_EQ(plat::get_profile_int("general", "Count", 99, "nosuch.ini"), 99);
}

TEST_F(Profile, WritesInPlaceAndKeepsEverythingElse) {
    ASSERT_TRUE(plat::write_profile_string("GENERAL", "count", "42", "VELTA.INI"));
    EXPECT_EQ(slurp(ini_), edited("Count=17", "Count=42"));

    // The spacing before the value stays; the value itself is replaced whole.
    std::string want = edited("Count=17", "Count=42");
    want.replace(want.find("Velta Server "), 13, "New");
    ASSERT_TRUE(plat::write_profile_string("General", "Name", "New", "velta.ini"));
    EXPECT_EQ(slurp(ini_), want);
    EXPECT_EQ(plat::get_profile_string("General", "Name", "", 100, "velta.ini"), "New");
}

TEST_F(Profile, AddsKeysToTheirSectionAndNewSectionsAtTheEnd) {
    ASSERT_TRUE(plat::write_profile_string("general", "Added", "1", "velta.ini"));
    EXPECT_EQ(slurp(ini_), edited("Word=abc\r\n", "Word=abc\r\nAdded=1\r\n"));

    ASSERT_TRUE(plat::write_profile_string("Other", "more", "x", "velta.ini"));
    ASSERT_TRUE(plat::write_profile_string("New", "k", "v", "velta.ini"));
    EXPECT_EQ(slurp(ini_), edited("Word=abc\r\n", "Word=abc\r\nAdded=1\r\n") +
                               "more=x\r\n\r\n[New]\r\nk=v\r\n");
    EXPECT_EQ(plat::get_profile_string("new", "K", "", 100, "velta.ini"), "v");
}

TEST_F(Profile, CreatesMissingFilesButNotDirectories) {
    EXPECT_EQ(plat::profile_path("NETD.INI"), (windir_ / "netd.ini").string());
    ASSERT_TRUE(plat::write_profile_string("Log", "level", "2", "NETD.INI"));
    EXPECT_EQ(slurp(windir_ / "netd.ini"), "[Log]\nlevel=2\n");
    EXPECT_EQ(plat::profile_path("velta.INI"), ini_.string());

    // A file without a final line end gets one before anything is appended.
    put(cdrive_, "conf/app.ini", "[a]\nx=1");
    ASSERT_TRUE(plat::write_profile_string("a", "y", "2", "c:\\conf\\APP.INI"));
    EXPECT_EQ(slurp(cdrive_ / "conf/app.ini"), "[a]\nx=1\ny=2\n");

    EXPECT_FALSE(plat::write_profile_string("a", "b", "c", "c:\\nodir\\app.ini"));
    EXPECT_EQ(plat::last_error(), 2);
    EXPECT_FALSE(fs::exists(cdrive_ / "nodir"));
    EXPECT_EQ(plat::profile_path("c:\\nodir\\app.ini"), "");

    fs::permissions(ini_, fs::perms::owner_read);
    EXPECT_FALSE(plat::write_profile_string("General", "Count", "1", "velta.ini"));
    EXPECT_EQ(plat::last_error(), 13);
}

// ---- registry --------------------------------------------------------------

const std::string version_key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Version";

class Registry : public PlatformEnv {
protected:
    fs::path reg() const { return windir_ / "registry.reg"; }

    // Opens with `access`, failing the test when the key is missing.
    static plat::RegKey* open(const std::string& key, plat::RegAccess access) {
        plat::RegKey* k = plat::reg_open_key(key, access);
        EXPECT_NE(k, nullptr) << key;
        return k;
    }
};

TEST_F(Registry, ValuesRoundTripThroughARegedit4File) {
    plat::RegKey* k = plat::reg_create_key(version_key);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(plat::reg_set_string(k, "version", "1.0"));
    ASSERT_TRUE(plat::reg_set_dword(k, "count", 10));
    ASSERT_TRUE(plat::reg_set_string(k, "path", "c:\\velta \"main\""));
    ASSERT_TRUE(plat::reg_set_string(k, "", "default"));
    ASSERT_TRUE(plat::reg_set_dword(k, "COUNT", 0xDEADBEEF));  // replaces, names ignore case
    plat::reg_close_key(k);

    EXPECT_EQ(slurp(reg()),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Version]\n"
              "\"version\"=\"1.0\"\n"
              "\"count\"=dword:deadbeef\n"
              "\"path\"=\"c:\\\\velta \\\"main\\\"\"\n"
              "@=\"default\"\n"
              "\n");

    k = open("hkey_local_machine\\software\\velta technology\\VERSION", plat::RegAccess::query);
    ASSERT_NE(k, nullptr);
    std::string s;
    uint32_t d = 0;
    ASSERT_TRUE(plat::reg_query_string(k, "Version", s, 100));
    EXPECT_EQ(s, "1.0");
    ASSERT_TRUE(plat::reg_query_string(k, "path", s, 100));
    EXPECT_EQ(s, "c:\\velta \"main\"");
    ASSERT_TRUE(plat::reg_query_string(k, "path", s, 4));
    EXPECT_EQ(s, "c:\\");
    ASSERT_TRUE(plat::reg_query_string(k, "", s, 100));
    EXPECT_EQ(s, "default");
    ASSERT_TRUE(plat::reg_query_dword(k, "count", d));
    EXPECT_EQ(d, 0xDEADBEEFu);

    // Kinds do not convert, and missing values are missing.
    EXPECT_FALSE(plat::reg_query_string(k, "count", s, 100));
    EXPECT_FALSE(plat::reg_query_dword(k, "version", d));
    EXPECT_FALSE(plat::reg_query_dword(k, "nosuch", d));
    EXPECT_EQ(plat::last_error(), 2);
    plat::reg_close_key(k);
}

TEST_F(Registry, AccessRules) {
    EXPECT_EQ(plat::reg_open_key(version_key, plat::RegAccess::query), nullptr);
    EXPECT_EQ(plat::last_error(), 2);
    EXPECT_EQ(plat::reg_open_key(version_key, plat::RegAccess::set), nullptr);

    plat::reg_close_key(plat::reg_create_key(version_key));
    plat::RegKey* q = open(version_key, plat::RegAccess::query);
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(plat::reg_set_string(q, "version", "1.0"));
    EXPECT_EQ(plat::last_error(), 13);
    plat::reg_close_key(q);

    // The parent of a created key exists as well.
    plat::RegKey* parent = open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology", plat::RegAccess::set);
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(plat::reg_set_dword(parent, "installed", 1));
    plat::reg_close_key(parent);

    // A key removed from the file behind an open handle takes no more values.
    plat::RegKey* k = open(version_key, plat::RegAccess::set);
    ASSERT_NE(k, nullptr);
    put(windir_, "registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Elsewhere]\n");
    EXPECT_FALSE(plat::reg_set_dword(k, "count", 1));
    EXPECT_EQ(plat::last_error(), 2);
    plat::reg_close_key(k);
}

TEST_F(Registry, ChangesKeepWhatOthersWroteMeanwhile) {
    put(windir_, "registry.reg",
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
        "\"blob\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "\r\n"
        "[" + version_key + "]\r\n"
        "\"version\"=\"1.0\"\r\n");
    plat::RegKey* k = open(version_key, plat::RegAccess::set);
    ASSERT_NE(k, nullptr);

    // Another program edits the file while the key is open.
    std::string text = slurp(reg());
    text.replace(text.find("1.0"), 3, "2.0");
    put(windir_, "registry.reg", text);

    ASSERT_TRUE(plat::reg_set_dword(k, "count", 3));
    plat::reg_close_key(k);
    EXPECT_EQ(slurp(reg()),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
              "\"blob\"=hex:01,02,\\\n"
              "  03,04\n"
              "\n"
              "[" + version_key + "]\n"
              "\"version\"=\"2.0\"\n"
              "\"count\"=dword:00000003\n"
              "\n");
}

}  // namespace
