// Accounts kept with the users editor log PC clients in: the editor writes
// the users file of a test installation, then the real netd answers PCNFSD
// AUTH of both versions from it.

#include "harness.h"

extern "C" {
#include "pcnfsd.h"
}

#include "core/config.h"
#include "gui/users_dialogs.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr unsigned short kPortV1 = 746;
constexpr unsigned short kPortV2 = 747;
constexpr u_int kNobody = 0xFFFFFFFE;
constexpr int kAuthOk = 0;
constexpr int kAuthFail = 2;

// The obscuring of PCNFSD clients; the server clears the high bit that 0xDB sets.
std::string obscure(const std::string& plain, unsigned char key) {
    std::string out = plain;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
    return out;
}

char* str(const std::string& s) { return const_cast<char*>(s.c_str()); }
char* str(const char* s) { return const_cast<char*>(s); }

struct Auth {
    int status = -1;
    u_int uid = 0, gid = 0;
    bool operator==(const Auth&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Auth& auth) {
    return out << "{status " << auth.status << ", uid " << auth.uid << ", gid " << auth.gid << "}";
}

Auth auth_v1(const std::string& id, const std::string& password) {
    CLIENT* client = udp_client(kPortV1, PCNFSDPROG, PCNFSDVERS, 400);
    EXPECT_NE(client, nullptr);
    if (!client)
        return {};
    std::string obscured_id = obscure(id, 0x5B), obscured_pw = obscure(password, 0x5B);
    pc_auth_args args{str(obscured_id), str(obscured_pw)};
    pc_auth_results result{};
    Auth answer;
    if (call(client, PCNFSD_AUTH, xdrfn(xdr_pc_auth_args), &args, xdrfn(xdr_pc_auth_results), &result) ==
        RPC_SUCCESS)
        answer = {result.stat, result.uid, result.gid};
    clnt_destroy(client);
    return answer;
}

Auth auth_v2(const std::string& id, const std::string& password) {
    CLIENT* client = udp_client(kPortV2, PCNFSDPROG, PCNFSDV2, 400);
    EXPECT_NE(client, nullptr);
    if (!client)
        return {};
    std::string obscured_id = obscure(id, 0xDB), obscured_pw = obscure(password, 0xDB);
    pc_v2_auth_args args{str("pc1"), str(obscured_id), str(obscured_pw), str("")};
    pc_v2_auth_results result{};
    Auth answer;
    if (call(client, PCNFSD2_AUTH, xdrfn(xdr_pc_v2_auth_args), &args, xdrfn(xdr_pc_v2_auth_results), &result) ==
        RPC_SUCCESS) {
        answer = {result.stat, result.uid, result.gid};
        xdr_free(xdrfn(xdr_pc_v2_auth_results), reinterpret_cast<char*>(&result));
    }
    clnt_destroy(client);
    return answer;
}

void type(QWidget* dialog, const char* edit, const char* text) {
    auto* field = dialog->findChild<QLineEdit*>(edit);
    ASSERT_NE(field, nullptr) << edit;
    QTest::keyClicks(field, QString::fromLatin1(text));
}

void click(QWidget* dialog, const char* button) {
    auto* widget = dialog->findChild<QPushButton*>(button);
    ASSERT_NE(widget, nullptr) << button;
    QTest::mouseClick(widget, Qt::LeftButton);
}

// The editor of this process works on the test installation, offscreen;
// its boxes are collected instead of shown.
void add_account_with_the_editor(const TestInstall& install, std::vector<std::string>& boxes) {
    setenv("WINDIR", install.windir().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    set_config_file("velta.ini");
    plat::set_message_box_hook([&](const plat::MessageBoxCall& call) {
        boxes.push_back(call.text);
        return int(plat::mb_ok);
    });

    int argc = 1;
    char program[] = "e2e_users_login";
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    AddUsersDialog dialog(nullptr);
    dialog.show();
    click(&dialog, "new");
    type(&dialog, "userName", "dora");
    type(&dialog, "password", "Typed-Pw1");
    type(&dialog, "userId", "1234");
    type(&dialog, "groupId", "567");
    click(&dialog, "save");
    click(&dialog, "ok");
    plat::set_message_box_hook(nullptr);
}

TEST(UsersLogin, AccountsSavedByTheEditorLogIn) {
    TestInstall install;
    const std::string kept = "plain secret 500 100\r\n";
    install.write_c("velta/nfsusers", kept);

    std::vector<std::string> boxes;
    add_account_with_the_editor(install, boxes);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    const std::string file = slurp(fs::path(install.drive_c()) / "velta/nfsusers");
    ASSERT_TRUE(file.starts_with(kept + "dora $")) << file;
    ASSERT_TRUE(file.ends_with(" 1234 567\r\n")) << file;
    EXPECT_EQ(file.find("Typed-Pw1"), std::string::npos) << file;

    Netd netd(install);
    ASSERT_TRUE(netd.wait_ready());

    const Auth dora{kAuthOk, 1234, 567}, plain{kAuthOk, 500, 100}, refused{kAuthFail, kNobody, kNobody};
    struct Case {
        const char* id;
        const char* password;
        Auth expected;
    } cases[] = {
        {"dora", "Typed-Pw1", dora},
        {"dora", "Typed-Pw2", refused},
        {"dora", "typed-pw1", refused},
        {"Dora", "Typed-Pw1", refused},
        {"dora", "", refused},
        // The account the editor did not touch still logs in with its plain password.
        {"plain", "secret", plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.password);
        EXPECT_EQ(auth_v1(c.id, c.password), c.expected);
        EXPECT_EQ(auth_v2(c.id, c.password), c.expected);
    }
    EXPECT_EQ(netd.stop(), 0);
}

}  // namespace
