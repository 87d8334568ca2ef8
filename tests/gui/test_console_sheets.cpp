// The console's sheets and options dialog, driven through their widgets:
// UID and GID mapping over passwd and group, the mounted clients and the
// locks of the service, and the service's options in the registry.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/options.h"
#include "core/strings.h"
#include "gui/client_sheet.h"
#include "gui/mapping_sheet.h"
#include "gui/server_options.h"
#include "install_env.h"
#include "platform/accounts.h"
#include "platform/msgbox.h"
#include "platform/registry.h"

namespace {

class FakeAccounts : public plat::AccountDatabase {
public:
    std::string machine_name() override { return "tarn"; }
    bool user_accounts(std::vector<std::string>& names) override {
        names = {"smith", "jones", "Bob", "ann"};
        return true;
    }
    bool local_groups(std::vector<std::string>& names) override {
        names = {"staff", "users", "wheel"};
        return true;
    }
};

// A temporary installation with a fixed account database; every message box
// is recorded and answered with `answer`.
class ConsoleEnv : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        plat::set_account_database(&accounts_);
        plat::set_message_box_hook([this](const plat::MessageBoxCall& call) {
            boxes_.push_back(call);
            return answer_;
        });
    }
    void TearDown() override {
        plat::set_message_box_hook(nullptr);
        plat::set_account_database(nullptr);
        InstallEnv::TearDown();
    }

    std::vector<std::string> box_texts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_) texts.push_back(box.text);
        return texts;
    }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void click_ok(QDialog& dialog) {
        click(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
    }
    static void click_cancel(QDialog& dialog) {
        click(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel));
    }
    // The events of a real double click: press, release, double click, release.
    static void double_click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        const QPoint centre = widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, centre);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, centre);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, centre);
    }
    static QStringList rows(QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }
    static void click_row(QListWidget* list, const QString& text) {
        QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list->scrollToItem(found.front());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
        ASSERT_TRUE(found.front()->isSelected()) << text.toStdString();
    }

    // Registry text with `blocks` below the header.
    void registry(const std::string& blocks) { put(windir_, "registry.reg", "REGEDIT4\n\n" + blocks); }

    FakeAccounts accounts_;
    std::vector<plat::MessageBoxCall> boxes_;
    int answer_ = plat::mb_ok;
};

// ---- UID and GID mapping ------------------------------------------------------

class MappingSheet : public ConsoleEnv {
protected:
    fs::path etc() const { return windir_ / "system32/drivers/etc"; }
    std::string passwd() const { return slurp(etc() / "passwd"); }
    std::string group() const { return slurp(etc() / "group"); }

    void open() {
        sheet_ = std::make_unique<CMappingSheet>(users_, groups_, nullptr);
        sheet_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
    }
    void show_page(int index) {
        QTabBar* bar = sheet_->pages()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        ASSERT_EQ(sheet_->pages()->currentIndex(), index);
    }
    QWidget* page() const { return sheet_->pages()->currentWidget(); }
    template <class T>
    T* control(const char* name) const {
        T* widget = page()->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QListWidget* accounts() const { return control<QListWidget>("accounts"); }
    QListWidget* mappings() const { return control<QListWidget>("mappings"); }
    QSpinBox* number() const { return control<QSpinBox>("number"); }

    // Chooses an account, types a number and presses "Add  ===>".
    void add(const QString& account, const QString& typed) {
        if (!account.isEmpty()) click_row(accounts(), account);
        QTest::keyClick(number(), Qt::Key_A, Qt::ControlModifier);  // select the text typed over
        QTest::keyClicks(number(), typed);
        click(control<QPushButton>("add"));
    }

    console::MappingTable users_{console::MappingKind::users};
    console::MappingTable groups_{console::MappingKind::groups};
    std::unique_ptr<CMappingSheet> sheet_;
};

TEST_F(MappingSheet, OffersTheMachineAndItsAccounts) {
    open();
    QComboBox* domain = control<QComboBox>("domain");
    ASSERT_EQ(domain->count(), 1);
    EXPECT_EQ(domain->currentText(), "\\\\tarn");
    EXPECT_EQ(rows(accounts()), (QStringList{"ann", "Bob", "jones", "smith"}));
    EXPECT_EQ(number()->value(), 0);
    show_page(1);
    EXPECT_EQ(rows(accounts()), (QStringList{"staff", "users", "wheel"}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MappingSheet, AddedUserIsWrittenAsSevenFields) {
    open();
    add("smith", "500");
    EXPECT_EQ(rows(mappings()), QStringList{"smith::500::::"});
    click_ok(*sheet_);
    EXPECT_EQ(passwd(), "smith::500:::: \r\n");
    EXPECT_FALSE(fs::exists(etc() / "group"));  // the group page was never shown
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MappingSheet, AddedGroupHasTheSameShapeAndItsOwnRow) {
    put(etc(), "group", "wheel:x:10:root\n");
    open();
    show_page(1);
    EXPECT_EQ(rows(mappings()), QStringList{"wheel::10:"});
    add("staff", "-100");  // the group number may be typed negative
    add("users", "100");
    EXPECT_EQ(rows(mappings()), (QStringList{"staff::-100:", "users::100:", "wheel::10:"}));
    click_ok(*sheet_);
    EXPECT_EQ(group(), "wheel::10:::: \r\nstaff::-100:::: \r\nusers::100:::: \r\n");
    EXPECT_EQ(passwd(), "");  // the user page was shown at opening: written, empty
}

TEST_F(MappingSheet, LinesAreReadAsTheyStand) {
    put(etc(), "passwd", "smith::500:::: \r\nann:x\r\njones:x:1001:1001::/home/jones:/bin/sh\r\n\r\nlost::9\r\n");
    open();
    EXPECT_EQ(rows(mappings()), (QStringList{"ann::-2::::", "jones::1001::::", "smith::500::::"}));
}

// OK at once rewrites passwd in the console's line shape and leaves group
// exactly as it was.
TEST_F(MappingSheet, OkAtOnceRewritesOnlyTheShownPage) {
    put(etc(), "passwd", "smith:x:500:100:Smith:/home/smith:/bin/sh\n");
    put(etc(), "group", "staff:x:50:smith\n");
    open();
    click_ok(*sheet_);
    EXPECT_EQ(passwd(), "smith::500:::: \r\n");
    EXPECT_EQ(group(), "staff:x:50:smith\n");
}

TEST_F(MappingSheet, CancelWritesNothing) {
    put(etc(), "passwd", "smith:x:500\n");
    open();
    add("jones", "501");
    show_page(1);
    add("staff", "50");
    click_cancel(*sheet_);
    EXPECT_EQ(passwd(), "smith:x:500\n");
    EXPECT_FALSE(fs::exists(etc() / "group"));
}

TEST_F(MappingSheet, RefusesTakenNumbersAndAccountsAndMissingSelections) {
    open();
    add("", "7");
    add("smith", "500");
    add("jones", "500");  // number taken
    add("smith", "501");  // account mapped already
    click(control<QPushButton>("remove"));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{load_string(IDS_NO_ACCOUNT_SELECTED),
                                                     load_string(IDS_MAPPING_EXISTS),
                                                     load_string(IDS_MAPPING_EXISTS),
                                                     load_string(IDS_NO_ACCOUNT_SELECTED)}));
    for (const auto& box : boxes_) EXPECT_EQ(box.caption, "NFS Server Message");
    EXPECT_EQ(rows(mappings()), QStringList{"smith::500::::"});
    click_ok(*sheet_);
    EXPECT_EQ(passwd(), "smith::500:::: \r\n");
}

// Of two lines with one name, the row chosen is the one removed.
TEST_F(MappingSheet, RemoveTakesTheChosenRow) {
    put(etc(), "passwd", "smith::500:::: \r\nann::7:::: \r\nsmith::600:::: \r\n");
    open();
    click_row(mappings(), "smith::600::::");
    click(control<QPushButton>("remove"));
    EXPECT_EQ(rows(mappings()), (QStringList{"ann::7::::", "smith::500::::"}));
    add("jones", "600");  // the number is free again
    click_ok(*sheet_);
    EXPECT_EQ(passwd(), "smith::500:::: \r\nann::7:::: \r\njones::600:::: \r\n");
}

// Enter in the number edit adds the mapping typed, as "Add  ===>" does, and
// does not press OK, which would write the file without it.
TEST_F(MappingSheet, EnterInTheNumberEditAdds) {
    open();
    click_row(accounts(), "smith");
    QTest::keyClick(number(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(number(), "500");
    QTest::keyClick(number(), Qt::Key_Return);
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_EQ(rows(mappings()), QStringList{"smith::500::::"});
    EXPECT_FALSE(fs::exists(etc() / "passwd"));

    show_page(1);
    click_row(accounts(), "staff");
    QTest::keyClick(number(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(number(), "50");
    QTest::keyClick(number(), Qt::Key_Enter);  // the keypad's Enter alike
    QTest::keyClick(number(), Qt::Key_Return);  // again: refused as a number taken
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_EQ(rows(mappings()), QStringList{"staff::50:"});
    EXPECT_EQ(box_texts(), std::vector<std::string>{load_string(IDS_MAPPING_EXISTS)});

    click_ok(*sheet_);
    EXPECT_EQ(passwd(), "smith::500:::: \r\n");
    EXPECT_EQ(group(), "staff::50:::: \r\n");
}

// Remove leaves no row selected, so a double click on it removes the chosen
// mapping alone.
TEST_F(MappingSheet, RemoveLeavesNothingSelected) {
    put(etc(), "passwd", "ann::7:::: \r\nbob::8:::: \r\ncid::9:::: \r\n");
    open();
    click_row(mappings(), "bob::8::::");
    double_click(control<QPushButton>("remove"));
    EXPECT_EQ(rows(mappings()), (QStringList{"ann::7::::", "cid::9::::"}));
    EXPECT_TRUE(mappings()->selectedItems().isEmpty());
    EXPECT_EQ(box_texts(), std::vector<std::string>{load_string(IDS_NO_ACCOUNT_SELECTED)});
    click_ok(*sheet_);
    EXPECT_EQ(passwd(), "ann::7:::: \r\ncid::9:::: \r\n");
}

TEST_F(MappingSheet, ArrowsStopAtTheLimitsAndUserNumbersTakeDigitsOnly) {
    open();
    QSpinBox* edit = number();
    edit->setFocus();
    edit->setValue(32766);
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->value(), 32767);
    QTest::keyClick(edit, Qt::Key_PageUp);
    EXPECT_EQ(edit->value(), 32767);
    edit->setValue(-32760);
    QTest::keyClick(edit, Qt::Key_PageDown);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->value(), -32767);
    EXPECT_EQ(edit->text(), "-32767");

    add("ann", "-4x2");  // "-" and "x" cannot be typed on the user page
    EXPECT_EQ(rows(mappings()), QStringList{"ann::42::::"});
    add("jones", "65534");  // typed numbers may lie beyond the arrows' range
    EXPECT_EQ(rows(mappings()), (QStringList{"ann::42::::", "jones::65534::::"}));
    edit->setValue(70000);  // beyond the range the arrows lead back into it
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->value(), 70000);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->value(), 32767);
}

TEST_F(MappingSheet, TextThatIsNoNumberUsesTheNumberLastHeld) {
    open();
    show_page(1);
    add("staff", "12");
    QTest::keyClick(number(), Qt::Key_A, Qt::ControlModifier);  // select the text typed over
    QTest::keyClicks(number(), "-");  // not yet a number
    click_row(accounts(), "wheel");
    click(control<QPushButton>("add"));
    EXPECT_EQ(box_texts(), std::vector<std::string>{load_string(IDS_MAPPING_EXISTS)});
    EXPECT_EQ(number()->text(), "12");
}

TEST_F(MappingSheet, UnwritableFileIsReportedAndKept) {
    fs::path file = put(etc(), "passwd", "old::1:::: \r\n");
    ::chmod(file.c_str(), 0444);
    open();
    add("smith", "500");
    click_ok(*sheet_);
    EXPECT_EQ(box_texts(), std::vector<std::string>{load_string(IDS_MAPPING_WRITE_ERROR)});
    EXPECT_EQ(passwd(), "old::1:::: \r\n");
    EXPECT_FALSE(sheet_->isVisible());
}

// ---- mounted clients and locks --------------------------------------------------

void u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i) & 0xFF);
}
void u64(std::string& out, uint64_t v) {
    u32(out, uint32_t(v));
    u32(out, uint32_t(v >> 32));
}
std::string lock_record(const std::string& t1, const std::string& t2, const std::string& block, uint32_t n4,
                        uint64_t n5, uint64_t n6) {
    std::string out;
    for (const std::string* text : {&t1, &t2, &block}) {
        u32(out, uint32_t(text->size()));
        out += *text;
    }
    u32(out, n4);
    u64(out, n5);
    u64(out, n6);
    return out;
}
// The removal request for a row: texts and numbers of its record, and as
// block 3 `row_start`, the row's first bytes with the first two ":" zeroed,
// padded to 20 bytes.
template <size_t N>
std::string unlock_record(const std::string& t1, const std::string& t2, const char (&row_start)[N], uint32_t n4,
                          uint64_t n5, uint64_t n6) {
    std::string block(row_start, N - 1);
    block.resize(20, '\0');
    return lock_record(t1, t2, block, n4, n5, n6);
}

class ClientSheet : public ConsoleEnv {
protected:
    void SetUp() override {
        ConsoleEnv::SetUp();
        fs::create_directories(svc());
        registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\n"
                 "\"Installation Directory\"=\"c:\\\\service\"\n");
    }
    fs::path svc() const { return cdrive_ / "service"; }

    void open(int page) {
        info_.load();
        sheet_ = std::make_unique<CClientSheet>(info_, nullptr);
        sheet_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
        QTabBar* bar = sheet_->pages()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    }
    QListWidget* locks() const { return sheet_->pages()->currentWidget()->findChild<QListWidget*>("locks"); }
    QPushButton* remove() const { return sheet_->pages()->currentWidget()->findChild<QPushButton*>("remove"); }
    void remove_row(const QString& text) {
        click_row(locks(), text);
        click(remove());
    }

    console::ClientsInfo info_;
    std::unique_ptr<CClientSheet> sheet_;
};

TEST_F(ClientSheet, ClearAllAsksAndEmptiesOnlyOnYes) {
    put(svc(), "mountd.list", "alpha.example.com  c:\\data\r\nbeta  d:\\\r\n");
    open(0);
    auto* edit = sheet_->findChild<QPlainTextEdit*>("clients");
    EXPECT_EQ(edit->toPlainText(), "alpha.example.com  c:\\data\nbeta  d:\\\n");
    EXPECT_TRUE(edit->isReadOnly());

    answer_ = plat::mb_no;
    click(sheet_->findChild<QPushButton*>("clear_all"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, load_string(IDS_CLEAR_MOUNT_LIST_QUESTION));
    EXPECT_EQ(boxes_[0].buttons, plat::MbButtons::yes_no);
    EXPECT_EQ(boxes_[0].icon, plat::MbIcon::none);
    EXPECT_EQ(slurp(svc() / "mountd.list"), "alpha.example.com  c:\\data\r\nbeta  d:\\\r\n");
    EXPECT_FALSE(edit->toPlainText().isEmpty());

    answer_ = plat::mb_yes;
    click(sheet_->findChild<QPushButton*>("clear_all"));
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_TRUE(fs::exists(svc() / "mountd.list"));
    EXPECT_EQ(slurp(svc() / "mountd.list"), "");
    EXPECT_TRUE(edit->toPlainText().isEmpty());
}

TEST_F(ClientSheet, ClearAllCreatesAMissingListAndNeedsTheRegistryDirectory) {
    answer_ = plat::mb_yes;
    open(0);
    click(sheet_->findChild<QPushButton*>("clear_all"));
    EXPECT_TRUE(fs::exists(svc() / "mountd.list"));

    registry("");
    fs::remove(svc() / "mountd.list");
    open(0);
    click(sheet_->findChild<QPushButton*>("clear_all"));
    EXPECT_FALSE(fs::exists(svc() / "mountd.list"));
}

// The example: alpha, a file, a 20-byte block, 7, 0 and 100.
TEST_F(ClientSheet, ExampleLockIsShownAndItsRemovalAppended) {
    put(svc(), "Lock.NLM", lock_record("alpha", "report.txt", std::string(20, '\x5a'), 7, 0, 100));
    open(1);
    EXPECT_EQ(rows(locks()), QStringList{"alpha:report.txt:7:0:100"});
    remove_row("alpha:report.txt:7:0:100");
    EXPECT_EQ(locks()->count(), 0);
    EXPECT_EQ(slurp(svc() / "Unlock.NLM"),
              unlock_record("alpha", "report.txt", "alpha\0report.txt\0" "7:0", 7, 0, 100));
    EXPECT_EQ(slurp(svc() / "Lock.NLM").size(), 4 + 5 + 4 + 10 + 4 + 20 + 4 + 8 + 8u);  // never written
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ClientSheet, TwoRemovalsAreAppendedInTheirOrder) {
    put(svc(), "Unlock.NLM", "earlier");
    put(svc(), "Lock.NLM", lock_record("a", "f1", "", 1, 0x0000000100000001ull, 2) +
                               lock_record("b", "f2", "", 3, 4, 5) + lock_record("c", "f3", "", 6, 7, 8));
    open(1);
    EXPECT_EQ(rows(locks()), (QStringList{"a:f1:1:1:2", "b:f2:3:4:5", "c:f3:6:7:8"}));  // file order
    remove_row("c:f3:6:7:8");
    remove_row("a:f1:1:1:2");
    EXPECT_EQ(rows(locks()), QStringList{"b:f2:3:4:5"});
    EXPECT_EQ(slurp(svc() / "Unlock.NLM"),
              "earlier" + unlock_record("c", "f3", "c\0f3\0" "6:7:8", 6, 7, 8) +
                  unlock_record("a", "f1", "a\0f1\0" "1:1:2", 1, 0x0000000100000001ull, 2));
}

// Remove leaves no lock selected in the place of the one removed: a double
// click on it asks for the chosen lock alone.
TEST_F(ClientSheet, RemoveLeavesNothingSelected) {
    put(svc(), "Lock.NLM", lock_record("a", "f1", "", 1, 2, 3) + lock_record("b", "f2", "", 4, 5, 6) +
                               lock_record("c", "f3", "", 7, 8, 9));
    open(1);
    click_row(locks(), "b:f2:4:5:6");
    double_click(remove());
    EXPECT_EQ(rows(locks()), (QStringList{"a:f1:1:2:3", "c:f3:7:8:9"}));
    EXPECT_TRUE(locks()->selectedItems().isEmpty());
    EXPECT_EQ(slurp(svc() / "Unlock.NLM"), unlock_record("b", "f2", "b\0f2\0" "4:5:6", 4, 5, 6));
    EXPECT_EQ(box_texts(), std::vector<std::string>{load_string(IDS_NO_LOCK_SELECTED)});
}

TEST_F(ClientSheet, TextsWithColonsAreRepeatedExactly) {
    put(svc(), "Lock.NLM", lock_record("pc:7", "c:\\data\\a.txt", "opaque", 12, 30, 40));
    open(1);
    remove_row("pc:7:c:\\data\\a.txt:12:30:40");
    EXPECT_EQ(slurp(svc() / "Unlock.NLM"),
              unlock_record("pc:7", "c:\\data\\a.txt", "pc\0" "7\0" "c:\\data\\a.txt:1", 12, 30, 40));
}

TEST_F(ClientSheet, DamagedFilesShowTheCompleteRecordsBeforeTheDamage) {
    std::string good = lock_record("alpha", "report.txt", "", 7, 0, 100);
    std::string huge;
    u32(huge, 0xFFFFFFF0u);
    huge += "beta";
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"truncated", good + lock_record("beta", "b.txt", "", 1, 2, 3).substr(0, 30)},
        {"huge length", good + huge},
        {"only a length", good + "\x05"},
    };
    for (const Case& c : cases) {
        put(svc(), "Lock.NLM", c.data);
        open(1);
        EXPECT_EQ(rows(locks()), QStringList{"alpha:report.txt:7:0:100"}) << c.what;
    }
}

TEST_F(ClientSheet, RemoveNeedsASelectionAndQuietlySkipsAnUnknownDirectory) {
    put(svc(), "Lock.NLM", lock_record("a", "f", "", 1, 2, 3));
    open(1);
    click(remove());
    EXPECT_EQ(box_texts(), std::vector<std::string>{load_string(IDS_NO_LOCK_SELECTED)});
    EXPECT_EQ(locks()->count(), 1);

    registry("");  // the directory can no longer be read: the row goes, nothing is recorded
    remove_row("a:f:1:2:3");
    EXPECT_EQ(locks()->count(), 0);
    EXPECT_FALSE(fs::exists(svc() / "Unlock.NLM"));
    EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(ClientSheet, WithoutTheRegistryDirectoryBothPagesAreEmpty) {
    put(svc(), "mountd.list", "alpha\r\n");
    put(svc(), "Lock.NLM", lock_record("a", "f", "", 1, 2, 3));
    registry("");
    open(1);
    EXPECT_EQ(locks()->count(), 0);
    EXPECT_TRUE(sheet_->findChild<QPlainTextEdit*>("clients")->toPlainText().isEmpty());
}

// ---- server options ------------------------------------------------------------

class OptionsDialog : public ConsoleEnv {
protected:
    static constexpr const char* kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Arvo-NFS Server]\n";

    void open() {
        options_ = console::load_server_options();
        dialog_ = std::make_unique<ServerOptionsDialog>(options_, nullptr);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }
    QCheckBox* check(const char* name) const { return dialog_->findChild<QCheckBox*>(name); }
    QComboBox* list(const char* name) const { return dialog_->findChild<QComboBox*>(name); }
    // The value stored under the options key, or -1 when there is none.
    int64_t stored(const char* name) const {
        plat::RegKey* key = plat::reg_open_key(console::kOptionsKey, plat::RegAccess::query);
        uint32_t value = 0;
        bool found = key && plat::reg_query_dword(key, name, value);
        plat::reg_close_key(key);
        return found ? int64_t(value) : -1;
    }
    std::vector<int64_t> all_stored() const {
        return {stored("Support NFS3"), stored("Support PCNFSD"), stored("Support NLM"), stored("Maximum Read"),
                stored("Maximum Write")};
    }

    console::ServerOptions options_;
    std::unique_ptr<ServerOptionsDialog> dialog_;
};

TEST_F(OptionsDialog, ListsOfferThirtySizes) {
    open();
    for (const char* name : {"read", "write"}) {
        QComboBox* sizes = list(name);
        ASSERT_EQ(sizes->count(), 30) << name;
        EXPECT_EQ(sizes->itemText(0), "default");
        EXPECT_EQ(sizes->itemText(10), "10");
        EXPECT_EQ(sizes->itemText(11), "12");
        EXPECT_EQ(sizes->itemText(22), "36");
        EXPECT_EQ(sizes->itemText(29), "64");
    }
}

TEST_F(OptionsDialog, StoredSizesAreShownClampedOrAsDefaultAndStoredSo) {
    registry(std::string(kKey) +
             "\"Support NFS3\"=dword:00000000\n\"Maximum Read\"=dword:00000010\n\"Maximum Write\"=dword:00000064\n");
    open();
    EXPECT_FALSE(check("nfs3")->isChecked());
    EXPECT_TRUE(check("pcnfsd")->isChecked());
    EXPECT_TRUE(check("nlm")->isChecked());
    EXPECT_EQ(list("read")->currentText(), "16");
    EXPECT_EQ(list("write")->currentText(), "64");  // 100
    click_ok(*dialog_);
    EXPECT_EQ(all_stored(), (std::vector<int64_t>{0, 1, 1, 16, 64}));

    registry(std::string(kKey) + "\"Maximum Read\"=dword:0000000b\n");  // 11 is not offered
    open();
    EXPECT_EQ(list("read")->currentText(), "default");
    click_ok(*dialog_);
    EXPECT_EQ(stored("Maximum Read"), 0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(OptionsDialog, ChangesMadeInTheControlsAreStored) {
    registry(kKey);
    open();
    click(check("pcnfsd"));
    list("write")->setFocus();
    QTest::keyClicks(list("write"), "32");
    EXPECT_EQ(list("write")->currentText(), "32");
    click_ok(*dialog_);
    EXPECT_EQ(all_stored(), (std::vector<int64_t>{1, 0, 1, 0, 32}));
}

// The key is made when it is missing, so the defaults shown are what the
// service finds.
TEST_F(OptionsDialog, WithoutTheKeyDefaultsAreShownAndOkCreatesIt) {
    open();
    EXPECT_TRUE(check("nfs3")->isChecked() && check("pcnfsd")->isChecked() && check("nlm")->isChecked());
    EXPECT_EQ(list("read")->currentText(), "default");
    EXPECT_EQ(list("write")->currentText(), "default");
    click_ok(*dialog_);
    EXPECT_EQ(all_stored(), (std::vector<int64_t>{1, 1, 1, 0, 0}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(OptionsDialog, CancelStoresNothing) {
    registry(std::string(kKey) + "\"Maximum Read\"=dword:00000064\n");
    open();
    click(check("nlm"));
    click_cancel(*dialog_);
    EXPECT_EQ(all_stored(), (std::vector<int64_t>{-1, -1, -1, 100, -1}));
}

TEST_F(OptionsDialog, AnUnwritableRegistryIsReported) {
    open();
    fs::create_directories(windir_ / "registry.reg");
    click_ok(*dialog_);
    EXPECT_EQ(box_texts(), std::vector<std::string>{load_string(IDS_OPTIONS_WRITE_ERROR)});
    EXPECT_FALSE(dialog_->isVisible());
}

// Pictures of the three console dialogs, written into `directory`.
bool save(QWidget& window, const QString& directory, const char* name) {
    QApplication::processEvents();
    return window.grab().save(QDir(directory).filePath(name), "PNG");
}

bool save_pages(QDialog& sheet, QTabWidget* pages, const QString& directory, std::initializer_list<const char*> names) {
    sheet.show();
    bool ok = true;
    int index = 0;
    for (const char* name : names) {
        pages->setCurrentIndex(index++);
        ok = save(sheet, directory, name) && ok;
    }
    sheet.reject();
    return ok;
}

bool save_console_pictures(const QString& directory) {
    bool ok = true;
    {
        console::MappingTable users(console::MappingKind::users);
        console::MappingTable groups(console::MappingKind::groups);
        CMappingSheet sheet(users, groups, nullptr);
        ok = save_pages(sheet, sheet.pages(), directory, {"mapping_users.png", "mapping_groups.png"}) && ok;
    }
    {
        console::ClientsInfo info;
        info.load();
        CClientSheet sheet(info, nullptr);
        ok = save_pages(sheet, sheet.pages(), directory, {"clients_mounted.png", "clients_locks.png"}) && ok;
    }
    {
        console::ServerOptions options = console::load_server_options();
        ServerOptionsDialog dialog(options, nullptr);
        dialog.show();
        ok = save(dialog, directory, "server_options.png") && ok;
        dialog.reject();
    }
    return ok;
}

// ---- pictures ------------------------------------------------------------------

// Writes the pictures of a small installation into $NETD_SCREENSHOT_DIR
// (or a scratch directory) and checks that they are there.
TEST_F(ConsoleEnv, PicturesOfTheDialogs) {
    fs::path etc = windir_ / "system32/drivers/etc";
    put(etc, "passwd", "smith::500:::: \r\njones::501:::: \r\n");
    put(etc, "group", "staff::50:::: \r\nusers::100:::: \r\n");
    fs::path svc = cdrive_ / "service";
    put(svc, "mountd.list", "alpha.example.com   c:\\public\r\nbeta.example.com    d:\\projects\r\n");
    put(svc, "Lock.NLM", lock_record("alpha", "c:\\public\\notes.txt", "", 7, 0, 100) +
                             lock_record("beta", "d:\\projects\\plan.doc", "", 3, 512, 4096));
    registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Brova\\CurrentVersion]\n"
             "\"Installation Directory\"=\"c:\\\\service\"\n\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Arvo-NFS Server]\n"
             "\"Support NFS3\"=dword:00000000\n\"Maximum Read\"=dword:00000020\n");
    const char* wanted = std::getenv("NETD_SCREENSHOT_DIR");
    fs::path dir = wanted && *wanted ? fs::path(wanted) : base_ / "pictures";
    fs::create_directories(dir);
    ASSERT_TRUE(save_console_pictures(QString::fromStdString(dir.string())));
    for (const char* name : {"mapping_users.png", "mapping_groups.png", "clients_mounted.png", "clients_locks.png",
                             "server_options.png"})
        EXPECT_GT(fs::file_size(dir / name), 1000u) << name;
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
