// Login of PC clients: the obscured name and password, and the password check.

#include "core/config.h"
#include "core/trace.h"
#include "pcnfsd/login_guard.h"
#include "pcnfsd/pcnfsd.h"
#include "pcnfsd/test_seam.h"
#include "users/users.h"
#include "platform/password.h"

#include "install_env.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>

namespace {

std::string crypt_hash(const char* prefix, const std::string& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting), nullptr);
    crypt_data data{};
    const char* hashed = crypt_r(password.c_str(), setting, &data);
    return hashed ? hashed : "";
}

std::string unobscured(std::string text) {
    pcnfsd_unobscure(text.data());
    return text.c_str();
}

TEST(PcnfsdUnobscure, UndoesTheClientRuleWhicheverKeyItUsed) {
    EXPECT_EQ(unobscured("\x3a\x37\x32\x38\x3e"), "alice");           // XOR 0x5B
    EXPECT_EQ(unobscured("\xba\xb7\xb2\xb8\xbe"), "alice");           // XOR 0xDB: the high bit is cleared
    EXPECT_EQ(unobscured(std::string("\x3a\x37\x5b\x3a", 4)), "al");  // 0x5B decodes to the end of the text
    EXPECT_EQ(unobscured(""), "");
}

TEST(PcnfsdPasswords, PlainAndHashedFields) {
    const std::string yescrypt = crypt_hash("$y$", "s3cret pass");
    const std::string sha512 = crypt_hash("$6$", "s3cret pass");
    struct Case {
        const char* what;
        std::string stored, given;
        bool match;
    } cases[] = {
        {"plain, exact", "secret", "secret", true},
        {"plain, other case", "secret", "Secret", false},
        {"plain, prefix", "secret", "secre", false},
        {"plain, longer", "secret", "secrets", false},
        {"yescrypt, right", yescrypt, "s3cret pass", true},
        {"yescrypt, wrong", yescrypt, "s3cret Pass", false},
        {"sha-512, right", sha512, "s3cret pass", true},
        {"sha-512, empty", sha512, "", false},
        // Sending the stored field itself must not log in.
        {"hash given as the password", sha512, sha512, false},
        {"unknown method is no plain password", "$zz$abc", "$zz$abc", false},
        {"hash cut short", sha512.substr(0, 20), "s3cret pass", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::password_matches(c.stored, c.given), c.match) << c.what;
}

TEST(PcnfsdPasswords, FreshHashesVerify) {
    std::string first = plat::password_hash("open sesame");
    std::string second = plat::password_hash("open sesame");
    ASSERT_TRUE(first.starts_with("$")) << first;
    EXPECT_NE(first, second) << "each hash has its own salt";
    EXPECT_TRUE(plat::password_matches(first, "open sesame"));
    EXPECT_FALSE(plat::password_matches(first, "open sesame "));
}

class PcnfsdLogin : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        put(cdrive_, "velta/nfsusers",
            "bob one 501 101\r\nbob two 502 102\r\nhash " + crypt_hash("$y$", "two") + " 503 103\r\n");
        ASSERT_TRUE(users_load());
        login_guard::reset();
    }
    void TearDown() override {
        login_guard::reset();
        users_free();
        trace_enable(false);
        InstallEnv::TearDown();
    }

    static std::string obscure(const std::string& plain) {
        std::string out = plain;
        for (char& c : out)
            c = static_cast<char>(c ^ 0x5B);
        return out;
    }
};

TEST_F(PcnfsdLogin, FirstAccountThatTheNameAndPasswordOpen) {
    struct Case {
        std::string name, password;
        int uid;  // -1: none
    } cases[] = {{"bob", "one", 501},  {"bob", "two", 502}, {"bob", "three", -1},
                 {"hash", "two", 503}, {"hash", "one", -1}, {"Bob", "one", -1}};
    for (const Case& c : cases) {
        std::string name = obscure(c.name), password = obscure(c.password);
        const UserRecord* user = pcnfsd_login(name.data(), password.data(), 0);
        EXPECT_EQ(user ? user->uid : -1, c.uid) << c.name << "/" << c.password;
    }
}

TEST_F(PcnfsdLogin, PasswordsReachNeitherTheTraceNorTheArgumentsLeftBehind) {
    trace_enable(true);
    for (const char* secret : {"one", "wrong-guess"}) {
        std::string name = obscure("bob"), password = obscure(secret);
        testing::internal::CaptureStderr();
        pcnfsd_login(name.data(), password.data(), 0);
        std::string traced = testing::internal::GetCapturedStderr();
        EXPECT_NE(traced.find("bob"), std::string::npos) << "the trace names the login";
        EXPECT_EQ(traced.find(secret), std::string::npos) << traced;
        EXPECT_EQ(password, std::string(password.size(), '\0')) << "the decoded password is wiped";
    }
}

// ---- what a flood of logins may cost ------------------------------------------

using login_guard::Clock;

TEST(LoginGuard, EachAddressHasASmallBucketAndAllTogetherALargerOne) {
    login_guard::reset();
    const Clock::time_point t0 = Clock::now();
    const in_addr_t a = ::inet_addr("10.0.0.1"), b = ::inet_addr("10.0.0.2");
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(login_guard::take(a, t0)) << i;
    EXPECT_FALSE(login_guard::take(a, t0));
    EXPECT_FALSE(login_guard::take(a, t0 + std::chrono::milliseconds(1900)));
    EXPECT_TRUE(login_guard::take(a, t0 + std::chrono::seconds(2)));
    EXPECT_FALSE(login_guard::take(a, t0 + std::chrono::seconds(2)));
    EXPECT_TRUE(login_guard::take(b, t0 + std::chrono::seconds(2))) << "another address has its own";

    // Many addresses together stop at the larger bucket.
    login_guard::reset();
    int granted = 0;
    for (uint32_t i = 1; i <= 100; ++i)
        granted += login_guard::take(htonl(0x0A000000u + i), t0);
    EXPECT_EQ(granted, 16);
    EXPECT_TRUE(login_guard::take(htonl(0x0A0000FFu), t0 + std::chrono::milliseconds(250)));
    EXPECT_FALSE(login_guard::take(htonl(0x0A0000FEu), t0 + std::chrono::milliseconds(250)));
    login_guard::reset();
}

TEST(LoginGuard, ASuccessfulCheckIsRememberedBriefly) {
    login_guard::reset();
    const Clock::time_point t0 = Clock::now();
    UserRecord user{"hash", "$y$stored", 503, 103};
    login_guard::remember("hash", "two", user, t0);
    const UserRecord* recalled = login_guard::recall("hash", "two", t0 + std::chrono::seconds(29));
    ASSERT_NE(recalled, nullptr);
    EXPECT_EQ(recalled->uid, 503);
    EXPECT_EQ(recalled->gid, 103);
    EXPECT_EQ(recalled->password, "") << "the stored hash is not kept";
    EXPECT_EQ(login_guard::recall("hash", "tw0", t0), nullptr);
    EXPECT_EQ(login_guard::recall("Hash", "two", t0), nullptr);
    EXPECT_EQ(login_guard::recall("hash", "two", t0 + std::chrono::seconds(30)), nullptr);
    login_guard::reset();
}

// Over its limit an address is refused without hashing, even with the right
// password; a login it made before the flood is still accepted, and plain
// passwords cost nothing worth a limit.
TEST_F(PcnfsdLogin, AFloodOfChecksIsRefusedWithoutHashing) {
    in_addr_t address = ::inet_addr("10.0.0.9");
    auto login = [&](const char* name, const char* password) {
        std::string n = obscure(name), p = obscure(password);
        const UserRecord* user = pcnfsd_login(n.data(), p.data(), address);
        return user ? user->uid : -1;
    };
    EXPECT_EQ(login("hash", "two"), 503);
    for (int i = 0; i < 20; ++i)
        login("hash", ("guess" + std::to_string(i)).c_str());
    EXPECT_EQ(login("hash", "two"), 503) << "remembered from before the flood";
    put(cdrive_, "velta/nfsusers", "late " + crypt_hash("$y$", "pw") + " 600 60\r\nplain pw 601 61\r\n");
    ASSERT_TRUE(users_load());
    EXPECT_EQ(login("late", "pw"), -1) << "over the limit: not checked";
    EXPECT_EQ(login("plain", "pw"), 601);

    address = ::inet_addr("10.0.0.10");
    EXPECT_EQ(login("late", "pw"), 600) << "another address";
}

}  // namespace
