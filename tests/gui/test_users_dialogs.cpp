// The users editor driven through its widgets: the rights of accounts on an
// export ("Export to users") and the accounts of the users file ("Add Users").

#include "core/strings.h"
#include "gui/users_dialogs.h"
#include "install_env.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/password.h"
#include "users/users.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// These four messages are compared as literal text, while the other messages the tests expect are
// loaded through text() from their string IDs.
const char* const kPasswordEmpty = "Password cannot be empty !";
const char* const kPasswordSpace = "Blanks or tabs are not allowed in a password !";
const char* const kUserIdInvalid = "User ID must be a number from 0 to 65535 !";
const char* const kGroupIdInvalid = "Group ID must be a number from 0 to 65535 !";

// Shared fixture for both dialogs: it records every message box instead of showing it, and drives
// the widgets only through their object names with QTest mouse and key events, as an operator
// would.
class UsersEditor : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        // Each box must carry the server's caption; the hook answers OK at once so the dialog code
        // carries on, and appends the text so a test can compare the whole sequence of boxes in
        // order.
        plat::set_message_box_hook([this](const plat::MessageBoxCall& call) {
            EXPECT_EQ(call.caption, "NFS Server Message");
            boxes.push_back(call.text);
            return int(plat::mb_ok);
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is removed before the environment is torn down and
        // cannot record into a finished test.
        plat::set_message_box_hook(nullptr);
        InstallEnv::TearDown();
    }

    // The users file the dialogs read and write lives at velta/nfsusers under the fixture's C
    // drive.
    void write_users(const std::string& text) { put(cdrive_, "velta/nfsusers", text); }
    std::string users_file() { return slurp(cdrive_ / "velta/nfsusers"); }

    static std::string text(int id) { return load_string(id); }

    template <typename Widget>
    static Widget* child(QWidget* dialog, const char* name) {
        // A widget missing under that name is reported as a non-fatal failure naming it, and the
        // null pointer is still returned to the caller.
        auto* widget = dialog->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QListWidget* list(QWidget* dialog) { return child<QListWidget>(dialog, "users"); }
    static QLineEdit* edit(QWidget* dialog, const char* name) { return child<QLineEdit>(dialog, name); }
    static QCheckBox* box(QWidget* dialog, const char* name) { return child<QCheckBox>(dialog, name); }

    static void click(QWidget* dialog, const char* button) {
        QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
    }
    // Clicks 8 pixels in from the left edge at half height, near the check indicator, rather than
    // at the widget's centre where QTest clicks by default.
    static void click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

    static void show(QWidget* dialog) {
        dialog->show();
        // Waiting for exposure lets the list lay out, so visualItemRect and the click positions
        // below hit real rows.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }

    // Rows come back in display order, which the tests use to check sorting; for example the file
    // order carol, alice, bob, dave is listed as alice, bob, carol, dave.
    static Texts rows(QWidget* dialog) {
        Texts names;
        for (int row = 0; row < list(dialog)->count(); ++row)
            names.push_back(list(dialog)->item(row)->text().toStdString());
        return names;
    }
    static std::string selected(QWidget* dialog) {
        const auto items = list(dialog)->selectedItems();
        return items.isEmpty() ? "<none>" : items.first()->text().toStdString();
    }
    // Clicks a row by its index, for lists where two rows show the same name and click_row would
    // find more than one match.
    static void click_row_at(QWidget* dialog, int row) {
        QListWidget* users = list(dialog);
        const QRect rect = users->visualItemRect(users->item(row));
        QTest::mouseClick(users->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
    }
    static void click_row(QWidget* dialog, const std::string& name) {
        QListWidget* users = list(dialog);
        // The match is exact and case-sensitive, so "Bob" and "bob" are different rows; ASSERT_EQ
        // here ends only this helper, not the test that called it.
        const auto found = users->findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_EQ(found.size(), 1) << name;
        const QRect rect = users->visualItemRect(found.first());
        QTest::mouseClick(users->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
    }

    // Replaces what an edit holds, as an operator would: select all, type.
    static void type(QWidget* dialog, const char* name, const std::string& value) {
        // Clicking focuses the edit and Ctrl+A selects its whole text, so the typed characters
        // replace it.
        QLineEdit* field = edit(dialog, name);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        // Typing nothing would leave the old text, so an empty value is made by deleting the
        // selection with Backspace.
        if (value.empty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, QString::fromStdString(value));
    }
    // Fills the four account edits in the order the dialog shows them: name, password, user ID,
    // group ID.
    static void type_account(QWidget* dialog, const std::string& name, const std::string& password,
                             const std::string& uid, const std::string& gid) {
        type(dialog, "userName", name);
        type(dialog, "password", password);
        type(dialog, "userId", uid);
        type(dialog, "groupId", gid);
    }
    // Gives the four edits in the same order as type_account, so expectations read like {"alice",
    // "", "1", "10"}.
    static Texts fields(QWidget* dialog) {
        Texts values;
        for (const char* name : {"userName", "password", "userId", "groupId"})
            values.push_back(edit(dialog, name)->text().toStdString());
        return values;
    }

    // The read and write boxes of a user, after clicking its row.
    static std::string rights(QWidget* dialog, const std::string& name) {
        // Clicking the row loads that user's rights into the boxes; read gives "R" or "-" and
        // write gives "W" or "-", so a user with both reads "RW" and one with write alone "-W".
        click_row(dialog, name);
        return std::string(box(dialog, "read")->isChecked() ? "R" : "-") + (box(dialog, "write")->isChecked() ? "W" : "-");
    }

    // Texts of the message boxes shown during the test, in the order they appeared.
    Texts boxes;
};

// ---- Export to users --------------------------------------------------------

class ExportUsers : public UsersEditor {
protected:
    void SetUp() override {
        UsersEditor::SetUp();
        // The file deliberately lists the accounts out of order with CRLF line ends, so the sorted
        // list and the line parsing are both exercised.
        write_users("carol pc 3 3\r\nalice pa 1 1\r\nbob pb 2 2\r\ndave pd 4 4\r\n");
    }

    // Opens the dialog on `users_text`, runs `operate`, and closes it with OK.
    std::string after_ok(std::string users_text, const std::function<void(QDialog*)>& operate = {}) {
        // The dialog writes the rebuilt rights text back into users_text on OK, so the copy taken
        // by value is what after_ok returns.
        ExportUsersDialog dialog("c:\\data", users_text, nullptr);
        show(&dialog);
        if (operate)
            operate(&dialog);
        click(&dialog, "ok");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return users_text;
    }
};

TEST_F(ExportUsers, ShowsRightsAndGivesTheTextBackUnchanged) {
    std::string users_text = "-ro alice bob -rw carol ";
    ExportUsersDialog dialog("c:\\data", users_text, nullptr);
    show(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Export to users");
    EXPECT_EQ(child<QLabel>(&dialog, "directory")->text(), "Exported directory : c:\\data");
    EXPECT_EQ(rows(&dialog), (Texts{"alice", "bob", "carol", "dave"}));
    // At open the first row is selected and the boxes already show its rights, before any click.
    EXPECT_EQ(selected(&dialog), "alice");
    EXPECT_TRUE(box(&dialog, "read")->isChecked());
    EXPECT_FALSE(box(&dialog, "write")->isChecked());
    EXPECT_EQ(rights(&dialog, "carol"), "RW");
    EXPECT_EQ(rights(&dialog, "bob"), "R-");
    EXPECT_EQ(rights(&dialog, "dave"), "--");
    EXPECT_EQ(rights(&dialog, "alice"), "R-");
    click(&dialog, "ok");
    EXPECT_EQ(users_text, "-ro alice bob -rw carol ");
    EXPECT_TRUE(boxes.empty());
}

// Each case goes through an untouched OK; the output is always "-ro " plus the read-only names and
// then "-rw " plus the read-write names, each followed by a blank, even when a group is empty.
TEST_F(ExportUsers, UsersTextsReadAndRebuilt) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"as written", "-ro alice bob -rw carol ", "-ro alice bob -rw carol "},
        {"markers in capitals, line end from the file", "-RO alice -Rw carol\r\n", "-ro alice -rw carol "},
        {"names before a marker are read-only", "bob -rw carol", "-ro bob -rw carol "},
        {"runs of blanks", "  -ro   alice\t bob  ", "-ro alice bob -rw "},
        {"names no longer in the users file dropped", "-ro zed alice -rw ghost carol ", "-ro alice -rw carol "},
        {"names held in another case keep theirs", "-ro ALICE -rw Carol ", "-ro ALICE -rw Carol "},
        {"never set", "", "-ro -rw "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SCOPED_TRACE names the failing case, since all cases share one assertion.
        EXPECT_EQ(after_ok(c.in), c.out);
    }
}

// Any user with Write checked goes after -rw, whether or not Read is also checked; only Read alone
// puts a user after -ro.
TEST_F(ExportUsers, ReadAndWriteAreIndependentAndBothGoAfterRwOnly) {
    std::string result = after_ok("-ro alice bob -rw carol ", [&](QDialog* dialog) {
        click_row(dialog, "alice");
        click(box(dialog, "write"));  // alice: read and write
        click_row(dialog, "dave");
        click(box(dialog, "write"));  // dave: write alone, Read stays clear
        EXPECT_FALSE(box(dialog, "read")->isChecked());
        EXPECT_EQ(rights(dialog, "alice"), "RW");
        EXPECT_EQ(rights(dialog, "dave"), "-W");
    });
    // alice moves from the read-only group to the read-write group, and the read-write names
    // follow the list order: alice, carol, dave.
    EXPECT_EQ(result, "-ro bob -rw alice carol dave ");
}

// A user with neither box checked is written in no group, so both bob and carol vanish from the
// text while the two markers stay.
TEST_F(ExportUsers, UncheckingBothBoxesRemovesTheUser) {
    std::string result = after_ok("-ro alice bob -rw carol ", [&](QDialog* dialog) {
        click_row(dialog, "bob");
        click(box(dialog, "read"));
        click_row(dialog, "carol");
        click(box(dialog, "read"));
        click(box(dialog, "write"));
        EXPECT_EQ(rights(dialog, "carol"), "--");
    });
    EXPECT_EQ(result, "-ro alice -rw ");
}

// Cancel leaves the caller's text exactly as given, even after a box was changed in the dialog.
TEST_F(ExportUsers, CancelKeepsTheText) {
    std::string users_text = "-ro alice ";
    ExportUsersDialog dialog("c:\\data", users_text, nullptr);
    show(&dialog);
    click_row(&dialog, "bob");
    click(box(&dialog, "write"));
    click(&dialog, "cancel");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(users_text, "-ro alice ");
}

TEST_F(ExportUsers, MissingUsersFileIsReportedAndOkGivesTheMarkersAlone) {
    fs::remove(cdrive_ / "velta/nfsusers");
    std::string result = after_ok("-ro alice -rw carol ", [&](QDialog* dialog) {
        // The read error is already recorded when operate runs, so it is raised while the dialog
        // is built or shown.
        EXPECT_EQ(boxes, Texts{text(IDS_USERS_READ_ERROR)});
        EXPECT_TRUE(rows(dialog).empty());
        EXPECT_FALSE(box(dialog, "read")->isEnabled());
        EXPECT_FALSE(box(dialog, "write")->isEnabled());
    });
    // With no accounts read, every name in the text is unknown and dropped, leaving the two
    // markers alone.
    EXPECT_EQ(result, "-ro -rw ");
}

// Accounts added through "Add Users" appear at once; the rights chosen so
// far are kept, and the list starts again at its first row.
TEST_F(ExportUsers, AddUsersReloadsTheListAndKeepsTheRights) {
    std::string result = after_ok("-ro bob ", [&](QDialog* dialog) {
        click_row(dialog, "carol");
        click(box(dialog, "write"));
        // The timer is queued before addUsers is clicked; the click opens the Add Users dialog in
        // its own modal loop, the timer fires inside that loop and drives it, and its OK returns
        // control here.
        QTimer::singleShot(0, [&] {
            auto* accounts = qobject_cast<AddUsersDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(accounts, nullptr);
            click(accounts, "new");
            type_account(accounts, "aaron", "secret", "9", "9");
            click(accounts, "save");
            click(accounts, "ok");
        });
        click(dialog, "addUsers");
        // After the reload the list starts again at its first row, so aaron is selected with both
        // boxes clear, while carol keeps the write right given before the reload.
        EXPECT_EQ(rows(dialog), (Texts{"aaron", "alice", "bob", "carol", "dave"}));
        EXPECT_EQ(selected(dialog), "aaron");
        EXPECT_FALSE(box(dialog, "read")->isChecked());
        click(box(dialog, "read"));
        EXPECT_EQ(rights(dialog, "carol"), "-W");
    });
    // aaron, given Read alone, joins the read-only group after bob, and carol keeps the write
    // right chosen before Add Users was opened.
    EXPECT_EQ(result, "-ro bob aaron -rw carol ");
    EXPECT_TRUE(boxes.empty());
}

// ---- Add Users --------------------------------------------------------------

class AddUsers : public UsersEditor {
protected:
    // Every Add Users test starts from kFile unless it writes its own file.
    void SetUp() override {
        UsersEditor::SetUp();
        write_users(kFile);
    }
    // Group IDs differ from user IDs so the fields check tells them apart; "Bob" is in capitals so
    // case-blind sorting shows as alice, Bob, carol.
    static constexpr const char* kFile = "carol pc 3 30\r\nalice pa 1 10\r\nBob pb 2 20\r\n";
};

// The file holds password "pc" for carol, yet the edit stays empty and masks its input.
TEST_F(AddUsers, OpensOnTheFirstAccountWithoutShowingItsPassword) {
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Add Users");
    EXPECT_EQ(rows(&dialog), (Texts{"alice", "Bob", "carol"}));
    EXPECT_EQ(selected(&dialog), "alice");
    EXPECT_EQ(fields(&dialog), (Texts{"alice", "", "1", "10"}));
    EXPECT_EQ(edit(&dialog, "password")->echoMode(), QLineEdit::Password);
    click_row(&dialog, "carol");
    EXPECT_EQ(fields(&dialog), (Texts{"carol", "", "3", "30"}));

    for (const char* name : {"userName", "password", "userId", "groupId"}) {
        // Each edit keeps only 79 of the 100 characters typed into it.
        type(&dialog, name, std::string(100, '7'));
        EXPECT_EQ(edit(&dialog, name)->text().size(), 79) << name;
    }
    click(&dialog, "cancel");
    EXPECT_EQ(users_file(), kFile);
    EXPECT_TRUE(boxes.empty());
}

// Only the name changes: carol's password, IDs and first place in the file are kept, as the final
// file shows.
TEST_F(AddUsers, RenameKeepsPasswordIdsAndPlace) {
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    click_row(&dialog, "carol");
    type(&dialog, "userName", "zoe");
    click(&dialog, "save");
    EXPECT_EQ(rows(&dialog), (Texts{"alice", "Bob", "zoe"}));
    EXPECT_EQ(selected(&dialog), "zoe");
    // Renaming onto another account's name is refused.
    click_row(&dialog, "alice");
    type(&dialog, "userName", "Bob");
    click(&dialog, "save");
    // The clash is with "Bob" spelled exactly as stored; the list is left as it was.
    EXPECT_EQ(boxes, Texts{text(IDS_USER_EXISTS)});
    EXPECT_EQ(rows(&dialog), (Texts{"alice", "Bob", "zoe"}));
    click(&dialog, "ok");
    EXPECT_EQ(users_file(), "zoe pc 3 30\r\nalice pa 1 10\r\nBob pb 2 20\r\n");
}

// A hand-edited file may name two accounts alike (each logs in with its own
// password): each row shows, saves and deletes its own account.
TEST_F(AddUsers, AccountsNamedAlikeEachKeepTheirOwnRow) {
    // Two accounts named bob; rows of equal name keep their file order, so row 1 is bob with IDs
    // 1/10 and row 2 is bob with IDs 2/20.
    write_users("bob p1 1 10\r\nann pa 5 50\r\nbob p2 2 20\r\n");
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    EXPECT_EQ(rows(&dialog), (Texts{"ann", "bob", "bob"}));
    click_row_at(&dialog, 2);
    EXPECT_EQ(fields(&dialog), (Texts{"bob", "", "2", "20"}));
    type(&dialog, "userId", "7");
    click(&dialog, "save");
    // Saving an account whose name another row also holds raises no "exists" box.
    EXPECT_TRUE(boxes.empty());
    click_row_at(&dialog, 1);
    EXPECT_EQ(fields(&dialog), (Texts{"bob", "", "1", "10"}));
    click(&dialog, "delete");
    click(&dialog, "ok");
    // Row 1's bob is deleted and row 2's bob keeps its place, password p2 and new user ID 7.
    EXPECT_EQ(users_file(), "ann pa 5 50\r\nbob p2 7 20\r\n");
}

TEST_F(AddUsers, NewAccountNeedsAFreeNameButLetterCaseCounts) {
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    click(&dialog, "new");
    // New clears the selection and all four edits.
    EXPECT_EQ(selected(&dialog), "<none>");
    EXPECT_EQ(fields(&dialog), (Texts{"", "", "", ""}));
    type_account(&dialog, "alice", "pw", "5", "50");
    click(&dialog, "save");
    EXPECT_EQ(boxes, Texts{text(IDS_USER_EXISTS)});
    EXPECT_EQ(rows(&dialog), (Texts{"alice", "Bob", "carol"}));

    type(&dialog, "userName", "ALICE");
    type(&dialog, "password", "pw");
    click(&dialog, "save");
    // Still only the first box: "ALICE" differs from "alice" by case and is accepted.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(rows(&dialog), (Texts{"ALICE", "alice", "Bob", "carol"}));
    EXPECT_EQ(selected(&dialog), "ALICE");
    click(&dialog, "ok");
    // The new account is appended after the existing lines, with a password stored as a "$" hash
    // rather than "pw", and its IDs 5 and 50 at the end.
    EXPECT_TRUE(users_file().starts_with(std::string(kFile) + "ALICE $")) << users_file();
    EXPECT_TRUE(users_file().ends_with(" 5 50\r\n")) << users_file();
}

TEST_F(AddUsers, DeleteSelectsTheRowAtTheSamePlaceOrTheNewLast) {
    write_users("a pa 1 1\r\nb pb 2 2\r\nc pc 3 3\r\nd pd 4 4\r\n");
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    click_row(&dialog, "d");
    click(&dialog, "delete");
    EXPECT_EQ(rows(&dialog), (Texts{"a", "b", "c"}));
    // Deleting the last row selects the new last row and loads its fields.
    EXPECT_EQ(selected(&dialog), "c");
    EXPECT_EQ(fields(&dialog), (Texts{"c", "", "3", "3"}));
    click_row(&dialog, "a");
    click(&dialog, "delete");
    // Deleting the first row selects the row that moves into its place.
    EXPECT_EQ(selected(&dialog), "b");

    // An account being typed is dropped, and the first row shown again.
    click(&dialog, "new");
    type_account(&dialog, "x", "px", "9", "9");
    click(&dialog, "delete");
    EXPECT_EQ(rows(&dialog), (Texts{"b", "c"}));
    EXPECT_EQ(selected(&dialog), "b");
    EXPECT_EQ(fields(&dialog), (Texts{"b", "", "2", "2"}));

    click(&dialog, "delete");
    click(&dialog, "delete");
    EXPECT_TRUE(rows(&dialog).empty());
    // With the list empty all four edits are cleared.
    EXPECT_EQ(fields(&dialog), (Texts{"", "", "", ""}));
    // With nothing selected and no New, Save has nothing to store into.
    type_account(&dialog, "y", "py", "1", "1");
    click(&dialog, "save");
    EXPECT_EQ(boxes, Texts{text(IDS_USER_NOT_SELECTED)});
    click(&dialog, "ok");
    // Deleting every account and pressing OK writes an empty users file.
    EXPECT_EQ(users_file(), "");
}

// Values that would shift the fields of the line when the file is read back,
// and names the exports file cannot hold, are refused at Save.
TEST_F(AddUsers, SaveRefusesWhatTheFileCannotHold) {
    // box holds the one message Save must show, or stays empty when Save succeeds.
    struct Case {
        const char* name;
        const char* password;
        const char* uid;
        const char* gid;
        std::string box;  // "" when saved
    } cases[] = {
        {"", "pw", "1", "1", text(IDS_USER_NAME_EMPTY)},
        {"ann smith", "pw", "1", "1", text(IDS_USER_NAME_SPECIAL)},
        {"ann;x", "pw", "1", "1", text(IDS_USER_NAME_SPECIAL)},
        {"ann", "", "1", "1", kPasswordEmpty},
        {"ann", "pass word", "1", "1", kPasswordSpace},
        {"ann", "pw", "", "1", kUserIdInvalid},
        {"ann", "pw", "1 2", "1", kUserIdInvalid},
        {"ann", "pw", "-2", "1", kUserIdInvalid},
        {"ann", "pw", "65536", "1", kUserIdInvalid},
        {"ann", "pw", "x1", "1", kUserIdInvalid},
        {"ann", "pw", "1", "", kGroupIdInvalid},
        {"ann", "pw", "1", "70000", kGroupIdInvalid},
        {"ann", "pw", "1", "2 ", kGroupIdInvalid},
        {"ann", "pw", "0", "65535", ""},
        {"ann", "p@ss:w0rd", "00042", "7", ""},
    };
    // Each case opens a fresh dialog and cancels it, so the file never changes; a saved case adds
    // a fourth row to the three read, and a refused one leaves three.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.password + "|" + c.uid + "|" + c.gid);
        // Cleared per case so each compares only its own box.
        boxes.clear();
        AddUsersDialog dialog(nullptr);
        show(&dialog);
        click(&dialog, "new");
        type_account(&dialog, c.name, c.password, c.uid, c.gid);
        click(&dialog, "save");
        EXPECT_EQ(boxes, c.box.empty() ? Texts{} : Texts{c.box});
        EXPECT_EQ(rows(&dialog).size(), c.box.empty() ? 4u : 3u);
        click(&dialog, "cancel");
    }
    EXPECT_EQ(users_file(), kFile);
}

// An account read with fields missing keeps showing them empty, and cannot
// be saved until they are filled in.
TEST_F(AddUsers, ShortLinesAreShownEmptyAndMustBeCompleted) {
    // A line holding only a name gives an account with empty password and IDs.
    write_users("dan\r\n");
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    EXPECT_EQ(fields(&dialog), (Texts{"dan", "", "", ""}));
    click(&dialog, "save");
    // The password is checked before the IDs: the first Save reports it alone.
    EXPECT_EQ(boxes, Texts{kPasswordEmpty});
    type(&dialog, "password", "pw");
    click(&dialog, "save");
    EXPECT_EQ(boxes.back(), kUserIdInvalid);
    type(&dialog, "userId", "10");
    type(&dialog, "groupId", "20");
    click(&dialog, "save");
    // Still two boxes, so the third Save, with every field filled, succeeded.
    EXPECT_EQ(boxes.size(), 2u);
    click(&dialog, "ok");
    EXPECT_TRUE(users_file().starts_with("dan $")) << users_file();
}

// A typed password is stored as a crypt(3) hash; a stored one, plain or
// hashed, goes back exactly as read unless a new one is typed, and is never
// put into the edit.
TEST_F(AddUsers, TypedPasswordsAreHashedAndStoredOnesKept) {
    // A real hash from the platform, so a stored hash can be checked to go back unchanged.
    const std::string hash = plat::password_hash("bobs secret");
    ASSERT_TRUE(hash.starts_with("$"));
    // 90 characters, longer than the 79 the name edit holds.
    const std::string long_name(90, 'n');
    write_users("alice plain 1 10\r\nbob " + hash + " 2 20\r\n" + long_name + " pl 3 30\r\n");
    AddUsersDialog dialog(nullptr);
    show(&dialog);

    click_row(&dialog, "bob");
    EXPECT_EQ(fields(&dialog), (Texts{"bob", "", "2", "20"}));
    type(&dialog, "userId", "22");
    click(&dialog, "save");
    // A name longer than the edit holds is kept whole when only the IDs change.
    click_row(&dialog, long_name);
    type(&dialog, "groupId", "33");
    click(&dialog, "save");

    click(&dialog, "new");
    type_account(&dialog, "carol", "s3cret", "4", "40");
    click(&dialog, "save");
    EXPECT_EQ(fields(&dialog), (Texts{"carol", "", "4", "40"}));
    // The password edit is empty after the first Save, so the second Save keeps the stored hash
    // instead of hashing it again.
    click(&dialog, "save");  // saved again untouched: the hash is not hashed again
    EXPECT_TRUE(boxes.empty());
    click(&dialog, "ok");

    // The file is parsed back into its four fields to check each account exactly.
    std::vector<UserFileLine> lines;
    ASSERT_TRUE(users_file_read(lines));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (UserFileLine{"alice", "plain", "1", "10"}));
    EXPECT_EQ(lines[1], (UserFileLine{"bob", hash, "22", "20"}));
    EXPECT_EQ(lines[2], (UserFileLine{long_name, "pl", "3", "33"}));
    EXPECT_EQ(lines[3].name, "carol");
    EXPECT_TRUE(lines[3].password.starts_with("$"));
    // The stored hash matches the typed password and rejects a shorter one.
    EXPECT_TRUE(plat::password_matches(lines[3].password, "s3cret"));
    EXPECT_FALSE(plat::password_matches(lines[3].password, "s3cre"));

    // A new password typed for an account replaces the stored one.
    AddUsersDialog again(nullptr);
    show(&again);
    click_row(&again, "alice");
    type(&again, "password", "fresh");
    click(&again, "save");
    click(&again, "ok");
    ASSERT_TRUE(users_file_read(lines));
    EXPECT_TRUE(plat::password_matches(lines[0].password, "fresh"));
    // The new password replaces the plain "plain" and is stored hashed, not as typed.
    EXPECT_NE(lines[0].password, "fresh");
}

// A missing file raises no box here, and a dialog opened with no accounts takes a typed account on
// Save without New, unlike a list emptied by Delete.
TEST_F(AddUsers, MissingFileOpensForANewAccount) {
    fs::remove(cdrive_ / "velta/nfsusers");
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    EXPECT_TRUE(rows(&dialog).empty());
    type_account(&dialog, "first", "pw", "100", "100");
    // Return in the group ID edit saves the account and leaves the dialog open.
    QTest::keyClick(edit(&dialog, "groupId"), Qt::Key_Return);  // Enter in an edit saves
    EXPECT_EQ(rows(&dialog), Texts{"first"});
    EXPECT_TRUE(dialog.isVisible());
    click(&dialog, "ok");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(users_file().starts_with("first $")) << users_file();
}

// Delete and a saved new account are both discarded by Cancel, and the file stays as kFile.
TEST_F(AddUsers, CancelWritesNothing) {
    AddUsersDialog dialog(nullptr);
    show(&dialog);
    click(&dialog, "delete");
    click(&dialog, "new");
    type_account(&dialog, "zed", "pw", "9", "9");
    click(&dialog, "save");
    click(&dialog, "cancel");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(users_file(), kFile);
}

// A users file that cannot be replaced (read-only, or a directory in its
// place) is reported when the dialog closes, and stays as it was.
TEST_F(AddUsers, FailedWriteIsReportedAndKeepsTheOldFile) {
    // The failure box holds the write-error message followed by the file's path on a new line.
    const std::string failure = text(IDS_USERS_WRITE_ERROR) + "\nc:\\velta\\nfsusers";
    {
        ASSERT_TRUE(plat::set_attributes("c:\\velta\\nfsusers", plat::attr_readonly));
        AddUsersDialog dialog(nullptr);
        show(&dialog);
        click(&dialog, "delete");
        click(&dialog, "ok");
        // The write is attempted on OK; it fails but the dialog still closes as accepted.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(boxes, Texts{failure});
        EXPECT_EQ(users_file(), kFile);
    }
    boxes.clear();
    {
        // The read-only attribute is cleared before the file is removed and a directory of the
        // same name takes its place.
        ASSERT_TRUE(plat::set_attributes("c:\\velta\\nfsusers", plat::attr_normal));
        fs::remove(cdrive_ / "velta/nfsusers");
        fs::create_directory(cdrive_ / "velta/nfsusers");
        AddUsersDialog dialog(nullptr);
        show(&dialog);
        type_account(&dialog, "first", "pw", "1", "1");
        click(&dialog, "save");
        click(&dialog, "ok");
        EXPECT_EQ(boxes, Texts{failure});
        // The failed write leaves the directory where it was.
        EXPECT_TRUE(fs::is_directory(cdrive_ / "velta/nfsusers"));
    }
}

}  // namespace

// ---- pictures for the README ----------------------------------------------

// Writes $NETD_SCREENSHOT_DIR/export_users.png and add_users.png; skipped without it.
TEST_F(ExportUsers, Screenshot) {
    // Screenshots are written only when this variable names a directory.
    const char* dir = std::getenv("NETD_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "NETD_SCREENSHOT_DIR not set";
    std::string users_text = "-ro alice bob -rw carol ";
    ExportUsersDialog users("c:\\data", users_text, nullptr);
    show(&users);
    // Selecting carol shows her rights in the picture.
    click_row(&users, "carol");
    // Lets the selection repaint before grab() copies the widget.
    QApplication::processEvents();
    EXPECT_TRUE(users.grab().save(QString::fromLocal8Bit(dir) + "/export_users.png"));

    AddUsersDialog accounts(nullptr);
    show(&accounts);
    // The rows differ in case here, yet "bob" is what this file holds, so the exact match finds
    // it.
    click_row(&accounts, "bob");
    QApplication::processEvents();
    EXPECT_TRUE(accounts.grab().save(QString::fromLocal8Bit(dir) + "/add_users.png"));
}
