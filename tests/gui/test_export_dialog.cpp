// The exports editor, driven through its widgets: the directory list and the
// drives, the hosts-file lists, the client and R/W fields, and what OK, Cancel
// and the stored entry make of it all.

#include "gui/export_dialog.h"
#include "gui/users_dialogs.h"
#include "install_env.h"
#include "platform/msgbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

bool operator==(const ExportDialogValues& a, const ExportDialogValues& b) {
    return a.all_clients == b.all_clients && a.path == b.path && a.clients == b.clients &&
           a.rw_list == b.rw_list && a.access == b.access && a.drive_offset == b.drive_offset &&
           a.users == b.users;
}

class ExportDialogTest : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        // cdrive_ already holds velta (the installation directory).
        fs::create_directories(cdrive_ / "Program Files" / "Velta");
        fs::create_directories(cdrive_ / "data" / "sub");
        put(cdrive_, "readme.txt", "not a directory");
        fs::create_directories(ddrive_ / "pub");
        put(windir_, "system32/drivers/etc/hosts",
            "# alpha is the file server\r\n"
            "127.0.0.1 localhost\r\n"
            "10.0.0.1 alpha.example.com alpha\r\n"
            "10.0.0.2 server-1\r\n"
            "10.0.0.3\r\n"
            "10.0.0.4 b.example.com\r\n");
        plat::set_message_box_hook([this](const plat::MessageBoxCall& call) {
            boxes.push_back(call);
            return call.buttons == plat::MbButtons::yes_no ? yes_no_answer : int(plat::mb_ok);
        });
    }

    void TearDown() override {
        dialog.reset();
        plat::set_message_box_hook(nullptr);
        InstallEnv::TearDown();
    }

    ExportDialog& open(EditorVariant variant = EditorVariant::server) {
        dialog = std::make_unique<ExportDialog>(values, variant, nullptr);
        dialog->show();
        return *dialog;
    }

    template <class Widget>
    Widget* control(const char* name) {
        Widget* widget = dialog->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QListWidget* list(const char* name) { return control<QListWidget>(name); }
    QLineEdit* field(const char* name) { return control<QLineEdit>(name); }
    QString path_text() { return field("path")->text(); }

    static QStringList rows(QListWidget* list) {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
        return texts;
    }
    static QPoint row_centre(QListWidget* list, const QString& text) {
        QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        EXPECT_FALSE(found.isEmpty()) << text.toStdString();
        if (found.isEmpty()) return {};
        QRect rect = list->visualItemRect(found.first());
        return {rect.left() + 4, rect.center().y()};
    }
    static void click_row(QListWidget* list, const QString& text) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row_centre(list, text));
    }
    static void double_click_row(QListWidget* list, const QString& text) {
        QPoint at = row_centre(list, text);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }
    // On the indicator of a check box or radio button: their middle may lie
    // beyond their text.
    void click(const char* name) {
        QAbstractButton* button = control<QAbstractButton>(name);
        QPoint at = button->rect().center();
        if (!qobject_cast<QPushButton*>(button)) at.setX(8);
        QTest::mouseClick(button, Qt::LeftButton, {}, at);
    }
    void retype(const char* name, const QString& text) {
        QLineEdit* edit = field(name);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    bool enabled(const char* name) { return control<QWidget>(name)->isEnabled(); }

    ExportDialogValues values;
    std::unique_ptr<ExportDialog> dialog;
    std::vector<plat::MessageBoxCall> boxes;
    int yes_no_answer = plat::mb_yes;
};

const QStringList kRoot = {".", "Program Files", "data", "velta"};
const QStringList kHosts = {"alpha", "b", "localhost", "server"};

// ---- opening and the directory list ---------------------------------------

TEST_F(ExportDialogTest, NewOpensAtTheRootOfCWithDotAndTheRootsSubdirectories) {
    put(windir_ / "dosdevices" / "e:", ".keep");  // a drive whose root lists an entry
    fs::create_directories(windir_ / "dosdevices" / "f:");  // an empty drive is not offered
    open();
    EXPECT_EQ(dialog->windowTitle(), "NFS Server Export");
    QComboBox* drives = control<QComboBox>("drives");
    ASSERT_EQ(drives->count(), 3);
    EXPECT_EQ(drives->itemText(0), "C:");
    EXPECT_EQ(drives->itemText(1), "D:");
    EXPECT_EQ(drives->itemText(2), "E:");
    EXPECT_EQ(drives->currentText(), "C:");
    EXPECT_EQ(path_text(), "\\");
    EXPECT_EQ(rows(list("directories")), kRoot);  // byte order, files left out, no ".." at a root
}

TEST_F(ExportDialogTest, ClicksWalkDownAndUpTheTree) {
    open();
    QListWidget* directories = list("directories");

    double_click_row(directories, ".");  // changes nothing
    EXPECT_EQ(rows(directories), kRoot);
    EXPECT_EQ(path_text(), "\\");

    click_row(directories, "data");  // a single click shows the name, stays where it is
    EXPECT_EQ(path_text(), "\\data");
    EXPECT_EQ(rows(directories), kRoot);

    double_click_row(directories, "data");
    EXPECT_EQ(rows(directories), QStringList({"..", "sub"}));
    EXPECT_EQ(path_text(), "\\data");

    double_click_row(directories, "sub");
    EXPECT_EQ(rows(directories), QStringList({".."}));
    EXPECT_EQ(path_text(), "\\data\\sub");

    click_row(directories, "..");  // ".." selected shows the current directory
    EXPECT_EQ(path_text(), "\\data\\sub");

    double_click_row(directories, "..");
    double_click_row(directories, "..");
    EXPECT_EQ(rows(directories), kRoot);
    EXPECT_EQ(path_text(), "\\");
    EXPECT_TRUE(boxes.empty());
}

// Enter in the directory list steps as a double click does and never
// reaches OK: the arrow keys and Enter alone walk down and up the tree.
TEST_F(ExportDialogTest, EnterInTheDirectoryListWalksTheTreeAndNeverAcceptsTheDialog) {
    open();
    QListWidget* directories = list("directories");
    directories->setFocus();
    QTest::keyClick(directories, Qt::Key_Down);  // the first row: "."
    QTest::keyClick(directories, Qt::Key_Return);  // "." changes nothing
    EXPECT_EQ(rows(directories), kRoot);
    QTest::keyClick(directories, Qt::Key_Down);
    QTest::keyClick(directories, Qt::Key_Down);
    EXPECT_EQ(path_text(), "\\data");

    QTest::keyClick(directories, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(rows(directories), QStringList({"..", "sub"}));
    EXPECT_EQ(path_text(), "\\data");  // ".." stands selected for the directory stepped into

    QTest::keyClick(directories, Qt::Key_Down);
    EXPECT_EQ(path_text(), "\\data\\sub");
    QTest::keyClick(directories, Qt::Key_Enter);  // the keypad's Enter alike
    EXPECT_EQ(rows(directories), QStringList({".."}));
    EXPECT_EQ(path_text(), "\\data\\sub");

    QTest::keyClick(directories, Qt::Key_Return);  // ".." goes up
    QTest::keyClick(directories, Qt::Key_Return);
    EXPECT_EQ(rows(directories), kRoot);
    EXPECT_EQ(path_text(), "\\");

    // Clicked, then Enter: the step, not OK.
    click_row(directories, "velta");
    QTest::keyClick(directories, Qt::Key_Return);
    EXPECT_EQ(path_text(), "\\velta");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(values == ExportDialogValues{});  // nothing taken
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportDialogTest, EditOpensAtTheEntrysDirectory) {
    values.path = "\\data\\sub";
    open();
    EXPECT_EQ(path_text(), "\\data\\sub");
    EXPECT_EQ(rows(list("directories")), QStringList({".."}));
}

TEST_F(ExportDialogTest, ADirectoryThatCannotBeListedShows1002AndTheOldListing) {
    std::string long_name(130, 'x');  // "c:\xxx...\*.*" is beyond what a listing holds
    fs::create_directories(cdrive_ / long_name);
    open();
    QListWidget* directories = list("directories");
    fs::remove_all(cdrive_ / "data");  // gone after it was listed

    for (const QString& name : {QString("data"), QString::fromStdString(long_name)}) {
        SCOPED_TRACE(name.left(10).toStdString());
        boxes.clear();
        double_click_row(directories, name);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Invalid directory or file name.");
        EXPECT_EQ(boxes[0].caption, "NFS Server Message");
        EXPECT_EQ(boxes[0].icon, plat::MbIcon::warning);
        EXPECT_EQ(path_text(), "\\");
        EXPECT_TRUE(directories->findItems("velta", Qt::MatchExactly).size() == 1);  // the root again
        EXPECT_TRUE(directories->findItems("..", Qt::MatchExactly).isEmpty());
    }
}

TEST_F(ExportDialogTest, ChoosingADriveListsItsRoot) {
    values.path = "\\data";
    open();
    QComboBox* drives = control<QComboBox>("drives");
    drives->setFocus();
    QTest::keyClick(drives, Qt::Key_Down);
    EXPECT_EQ(drives->currentText(), "D:");
    EXPECT_EQ(path_text(), "\\");
    EXPECT_EQ(rows(list("directories")), QStringList({".", "pub"}));

    click("ok");  // the root of D:, confirmed
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("whole drive D:"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(values.drive_offset, 1);
    EXPECT_EQ(values.path, "\\");
}

TEST_F(ExportDialogTest, ADriveThatWentAwayLeavesTheOldDriveSelected) {
    open();
    fs::remove_all(ddrive_);
    QComboBox* drives = control<QComboBox>("drives");
    drives->setFocus();
    QTest::keyClick(drives, Qt::Key_Down);
    EXPECT_EQ(drives->currentText(), "C:");
    EXPECT_EQ(rows(list("directories")), kRoot);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportDialogTest, AMissingDirectoryIsShownByTheServerAndReplacedByTheRootInTheConsole) {
    values.path = "\\missing";
    open(EditorVariant::server);
    EXPECT_EQ(path_text(), "\\missing");
    EXPECT_TRUE(rows(list("directories")).isEmpty());

    open(EditorVariant::console);
    EXPECT_EQ(path_text(), "\\");
    EXPECT_EQ(rows(list("directories")), kRoot);

    values.drive_offset = 5;  // h: does not exist: nothing to show
    open(EditorVariant::console);
    EXPECT_EQ(path_text(), "");
    EXPECT_TRUE(rows(list("directories")).isEmpty());
}

// ---- hosts, clients and R/W lists -----------------------------------------

TEST(HostsLineName, TakesTheFirstPartOfTheFirstName) {
    struct Case {
        std::string line, name;
    } cases[] = {
        {"10.0.0.2 server-1\n", "server"},
        {"10.0.0.1 alpha.example.com alpha\n", "alpha"},
        {"# alpha\n", ""},
        {"10.0.0.3\n", ""},
        {"10.0.0.3 \r\n", ""},
        {"a\n", ""},                    // fewer than three characters
        {"ab\n", "ab"},
        {"\t_gate_2\tgw\n", "_gate_2"},
        {"10.0.0.5 " + std::string(70, 'h') + "\n", std::string(64, 'h')},
        {"1 " + std::string(253, 'h'), ""},  // runs to the end of a full read
        {"1 " + std::string(252, 'h'), std::string(64, 'h')},
    };
    for (const Case& c : cases) EXPECT_EQ(hosts_line_name(c.line), c.name) << c.line;
}

TEST(TidyNames, SplitsAtCommasAndBlanksAndJoinsWithCommaBlank) {
    struct Case {
        std::string text, tidy;
    } cases[] = {
        {"a ,, c", "a, c"},
        {"a, b", "a, b"},
        {"  a  b,c  ", "a, b, c"},
        {",, ,", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tidy_names(c.text), c.tidy) << c.text;
}

TEST_F(ExportDialogTest, HostListsComeFromTheHostsFile) {
    put(windir_, "system32/drivers/etc/hosts",
        "10.0.0.1 alpha\n"
        "# " + std::string(300, 'c') + " zulu\n"  // the rest of a long line is no line of its own
        "10.0.0.2 server-1\n");
    open();
    EXPECT_EQ(rows(list("hosts")), QStringList({"alpha", "server"}));
    EXPECT_EQ(rows(list("rwCandidates")), QStringList({"alpha", "server"}));  // all clients
}

TEST_F(ExportDialogTest, WithoutAHostsFileTheCandidatesStillComeFromTheClients) {
    fs::remove(windir_ / "system32/drivers/etc/hosts");
    values.all_clients = false;
    values.clients = "a b, c";
    open();
    EXPECT_TRUE(rows(list("hosts")).isEmpty());
    EXPECT_EQ(rows(list("rwCandidates")), QStringList({"ab", "c"}));  // split at commas, blanks dropped
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExportDialogTest, AllClientsSwitchesCandidatesAndEnabledStates) {
    values.clients = "a, b";
    open();
    const char* client_controls[] = {"authorizedLabel", "clientsLabel", "clients", "hosts", "clear"};
    for (const char* name : client_controls) EXPECT_FALSE(enabled(name)) << name;
    EXPECT_EQ(rows(list("rwCandidates")), kHosts);

    click("allClients");
    for (const char* name : client_controls) EXPECT_TRUE(enabled(name)) << name;
    EXPECT_EQ(rows(list("rwCandidates")), QStringList({"a", "b"}));

    click("allClients");
    for (const char* name : client_controls) EXPECT_FALSE(enabled(name)) << name;
    EXPECT_EQ(rows(list("rwCandidates")), kHosts);
}

TEST_F(ExportDialogTest, AccessButtonsEnableTheRwListOnlyForRwList) {
    open();
    EXPECT_TRUE(control<QRadioButton>("readOnly")->isChecked());
    struct Step {
        const char* button;
        bool rw_enabled;
    } steps[] = {{"rwListAccess", true}, {"readWrite", false}, {"rwListAccess", true}, {"readOnly", false}};
    for (const Step& step : steps) {
        click(step.button);
        EXPECT_EQ(enabled("rwList"), step.rw_enabled) << step.button;
        EXPECT_EQ(enabled("rwCandidates"), step.rw_enabled) << step.button;
    }
}

TEST_F(ExportDialogTest, DoubleClicksAppendToTidiedFields) {
    values.all_clients = false;
    values.clients = "a ,, c";
    values.access = 2;
    open();
    QListWidget* hosts = list("hosts");
    QListWidget* candidates = list("rwCandidates");
    EXPECT_EQ(rows(candidates), QStringList({"a", "c"}));

    double_click_row(hosts, "b");
    EXPECT_EQ(field("clients")->text(), "a, c, b");
    EXPECT_EQ(rows(candidates), QStringList({"a", "b", "c"}));
    double_click_row(hosts, "b");  // offered again although it is there
    EXPECT_EQ(field("clients")->text(), "a, c, b, b");
    EXPECT_EQ(rows(candidates), QStringList({"a", "b", "b", "c"}));

    double_click_row(candidates, "c");
    double_click_row(candidates, "a");
    EXPECT_EQ(field("rwList")->text(), "c, a");
}

TEST_F(ExportDialogTest, EnterInTheHostListsAddsTheNameAsADoubleClickDoes) {
    values.all_clients = false;
    values.access = 2;
    const ExportDialogValues before = values;
    open();
    QListWidget* hosts = list("hosts");
    click_row(hosts, "alpha");
    QTest::keyClick(hosts, Qt::Key_Return);
    EXPECT_EQ(field("clients")->text(), "alpha");
    QListWidget* candidates = list("rwCandidates");
    EXPECT_EQ(rows(candidates), QStringList({"alpha"}));
    click_row(candidates, "alpha");
    QTest::keyClick(candidates, Qt::Key_Enter);
    EXPECT_EQ(field("rwList")->text(), "alpha");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(values == before);
}

TEST_F(ExportDialogTest, NameFieldsStopAt127Characters) {
    values.all_clients = false;
    values.access = 2;
    open();
    QString long_text = QString(60, 'n') + ", " + QString(60, 'm');  // 122 characters
    retype("clients", long_text + "xxxxxxxxxx");
    EXPECT_EQ(field("clients")->text().size(), 127);

    retype("clients", long_text);
    int candidates = list("rwCandidates")->count();
    double_click_row(list("hosts"), "alpha");  // would make 129: ignored
    EXPECT_EQ(field("clients")->text(), long_text);
    EXPECT_EQ(list("rwCandidates")->count(), candidates);
    double_click_row(list("hosts"), "b");  // makes 125
    EXPECT_EQ(field("clients")->text(), long_text + ", b");

    retype("rwList", long_text + "zzz");
    double_click_row(list("rwCandidates"), "b");  // would make 128: ignored
    EXPECT_EQ(field("rwList")->text(), long_text + "zzz");
    retype("rwList", long_text + "zz");
    double_click_row(list("rwCandidates"), "b");
    EXPECT_EQ(field("rwList")->text(), long_text + "zz, b");
}

TEST_F(ExportDialogTest, ALongerTextGivenAtOpeningIsKeptWhole) {
    values.all_clients = false;
    values.clients = std::string(100, 'p') + ", " + std::string(100, 'q');
    open();
    EXPECT_EQ(field("clients")->text().toStdString(), values.clients);
    click("ok");
    EXPECT_EQ(values.clients, std::string(100, 'p') + ", " + std::string(100, 'q'));
}

TEST_F(ExportDialogTest, ClearEmptiesClientsRwListAndCandidates) {
    values.all_clients = false;
    values.clients = "a, b";
    values.rw_list = "a";
    values.access = 2;
    open();
    click("clear");
    EXPECT_EQ(field("clients")->text(), "");
    EXPECT_EQ(field("rwList")->text(), "");
    EXPECT_TRUE(rows(list("rwCandidates")).isEmpty());
    EXPECT_EQ(rows(list("hosts")), kHosts);
}

// ---- OK, Cancel and the stored entry ---------------------------------------

TEST_F(ExportDialogTest, OkReturnsTheControlsAndTheEntryStoresTheShortPath) {
    values.users = "-ro guest -rw ";
    open();
    double_click_row(list("directories"), "Program Files");
    EXPECT_EQ(path_text(), "\\Program Files");
    click("allClients");
    QTest::keyClicks(field("clients"), "alpha,,beta ");
    click("rwListAccess");
    QTest::keyClicks(field("rwList"), "alpha,beta");
    click("ok");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(values.path, "\\Program Files");
    EXPECT_FALSE(values.all_clients);
    EXPECT_EQ(values.access, 2);

    ExportListEntry entry;
    store_export_values(values, entry);
    EXPECT_EQ(entry.drive, 'c');
    EXPECT_EQ(entry.path, "\\PROGRA~1");
    EXPECT_EQ(entry.flags, 0u);
    EXPECT_EQ(entry.clients, "alpha, beta");
    EXPECT_EQ(entry.access, 2);
    EXPECT_EQ(entry.rw_list, "alpha,beta");  // as typed
    EXPECT_EQ(entry.users, "-ro guest -rw ");

    ExportDialogValues back = export_values_of(entry);
    EXPECT_EQ(back.path, "\\PROGRA~1");
    EXPECT_EQ(back.drive_offset, 0);
}

TEST_F(ExportDialogTest, OkRefusesAPathWithADriveOrAnUnresolvableBlank) {
    struct Case {
        QString typed;
        bool refused;
        std::string stored;
    } cases[] = {
        {"d:\\pub", true, ""},
        {"\\No Such Dir", true, ""},
        {"data", false, "\\data"},            // gets its leading backslash
        {"/data/sub", false, "\\data\\sub"},
        {"\\nothere", false, "\\nothere"},      // no blank: taken as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        values = ExportDialogValues{};
        boxes.clear();
        open();
        retype("path", c.typed);
        click("ok");
        if (c.refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Invalid directory or file name.");
            EXPECT_EQ(boxes[0].icon, plat::MbIcon::warning);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(values.path, "");  // nothing taken
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(values.path, c.stored);
        }
    }
}

// A cleared path field is no way to export the whole drive: OK refuses it
// with 1002 and the dialog stays open, as it does for paths whose "." or
// ".." lead elsewhere than they seem to.
TEST_F(ExportDialogTest, OkRefusesAnEmptyPathAndPathsThroughDotNames) {
    values.all_clients = false;
    values.clients = "alpha";
    values.path = "\\data";
    const ExportDialogValues before = values;
    open();
    for (const QString typed : {"", "   ", "\\data\\..", "\\.", "..\\velta"}) {
        SCOPED_TRACE(typed.toStdString());
        boxes.clear();
        retype("path", typed);
        QTest::keyClick(field("path"), Qt::Key_Return);  // Enter presses OK
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Invalid directory or file name.");
        EXPECT_EQ(boxes[0].caption, "NFS Server Message");
        EXPECT_EQ(boxes[0].icon, plat::MbIcon::warning);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(values == before);
    }
}

// The root of a drive is exported only when chosen on purpose ("\" in the
// field, or "." and ".." to get there) and then confirmed once.
TEST_F(ExportDialogTest, TheRootOfADriveIsStoredOnlyAfterOneYes) {
    struct Case {
        const char* how;
        std::function<void()> choose;
    } cases[] = {
        {"typed", [&] { retype("path", "\\"); }},
        {"typed with slashes", [&] { retype("path", "//"); }},
        {"walked to", [&] { double_click_row(list("directories"), ".."); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        values = ExportDialogValues{};
        values.path = "\\data";
        values.drive_offset = 0;
        open();
        c.choose();
        EXPECT_EQ(path_text().count('\\') + path_text().count('/'), path_text().size());

        boxes.clear();
        yes_no_answer = plat::mb_no;
        click("ok");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].buttons, plat::MbButtons::yes_no);
        EXPECT_EQ(boxes[0].icon, plat::MbIcon::question);
        EXPECT_EQ(boxes[0].caption, "NFS Server Message");
        EXPECT_NE(boxes[0].text.find("whole drive C:"), std::string::npos) << boxes[0].text;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(values.path, "\\data");  // No: nothing taken

        boxes.clear();
        yes_no_answer = plat::mb_yes;
        click("ok");
        EXPECT_EQ(boxes.size(), 1u);  // asked once
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(values.path, "\\");
        EXPECT_EQ(values.drive_offset, 0);
    }
}

TEST_F(ExportDialogTest, CancelLeavesTheValuesUntouched) {
    values.all_clients = false;
    values.clients = "alpha";
    values.path = "\\data";
    const ExportDialogValues before = values;
    open();
    double_click_row(list("directories"), "sub");
    click("allClients");
    click("clear");
    click("readWrite");
    click("cancel");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(values == before);
}

TEST_F(ExportDialogTest, StoringLowerCasesTheDriveAndKeepsPathsWithoutBlanks) {
    ExportDialogValues stored;
    stored.drive_offset = 1;
    stored.path = "\\pub";
    stored.all_clients = true;
    stored.clients = " x ,y";
    ExportListEntry entry;
    store_export_values(stored, entry);
    EXPECT_EQ(entry.drive, 'd');
    EXPECT_EQ(entry.path, "\\pub");
    EXPECT_EQ(entry.flags, EXPORT_TO_ALL_CLIENTS);
    EXPECT_EQ(entry.clients, "x, y");

    entry.drive = 'D';  // as a hand-edited file may have it
    EXPECT_EQ(export_values_of(entry).drive_offset, 1);
}

// ---- the two variants ------------------------------------------------------

TEST_F(ExportDialogTest, ExportToUsersOpensTheUsersDialogOverTheEditor) {
    values.users = "-ro guest -rw ";
    open();
    double_click_row(list("directories"), "data");
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        seen = qobject_cast<ExportUsersDialog*>(modal) != nullptr && modal->parentWidget() == dialog.get();
        if (modal) static_cast<QDialog*>(modal)->reject();
    });
    click("exportToUsers");
    EXPECT_TRUE(seen);
    EXPECT_TRUE(dialog->isVisible());
    click("ok");
    EXPECT_EQ(values.users, "-ro guest -rw ");  // left as it was by a cancelled users dialog
}

TEST_F(ExportDialogTest, TheConsoleEditorHasNoExportToUsers) {
    open(EditorVariant::console);
    EXPECT_EQ(dialog->findChild<QPushButton*>("exportToUsers"), nullptr);
    open(EditorVariant::server);
    QPushButton* users = control<QPushButton>("exportToUsers");
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->text(), "Export To &Users");
}

}  // namespace

// ---- picture for the README -----------------------------------------------

// Writes $NETD_SCREENSHOT_DIR/export_dialog.png; skipped without it.
TEST_F(ExportDialogTest, Screenshot) {
    const char* dir = std::getenv("NETD_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "NETD_SCREENSHOT_DIR not set";
    values.all_clients = false;
    values.path = "\\data";
    values.clients = "alpha, server";
    values.access = 2;
    values.rw_list = "alpha";
    open();
    click_row(list("directories"), "sub");
    QApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QString::fromLocal8Bit(dir) + "/export_dialog.png"));
}
