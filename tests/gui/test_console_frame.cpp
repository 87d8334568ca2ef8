// The console's main window: the server's frame with the console's options.
// Two tool bars of wider buttons, the console's own commands and keys, the
// exports list and editor without user options, the console's notice after
// a change, Help as 57670, Exit without a question, the hosts editor started
// from the service's installation directory, and the exports line that a
// tool announces.

#include "console/service_dir.h"
#include "core/strings.h"
#include "gui/commands.h"
#include "gui/console_frame.h"
#include "gui/export_list_model.h"
#include "gui/mainframe.h"
#include "frame_fixture.h"
#include "install_env.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "when_modal.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

const char* const kServiceRestart =
    "The change will not become effective until the NFS Server Service restarts from Control Panel.";

class ConsoleFrameTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        for (const char* dir : {"data", "old", "public"})
            fs::create_directories(cdrive_ / dir);
        select_string_table(StringTable::console);
    }

    void TearDown() override {
        FrameFixture::TearDown();
        select_string_table(StringTable::server);
    }

    CMainFrame& open(const std::string& exports) { return FrameFixture::open(exports, console_frame_options()); }
    // Alt+letter at the window. The offscreen platform does not give the
    // window back its activation when a dialog over it closes; a desktop does.
    void key(Qt::Key letter) {
        frame_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
        QTest::keyClick(frame_.get(), letter, Qt::AltModifier);
    }
    const ExportListModel& model() const { return *qobject_cast<ExportListModel*>(list()->model()); }


    // The service's installation directory in the registry.
    void service_dir(const std::string& value) {
        plat::RegKey* key = plat::reg_create_key(console::kServiceVersionKey);
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(plat::reg_set_string(key, console::kInstallDirValue, value));
        plat::reg_close_key(key);
    }

    // An executable that writes its own name into the file `marker_`.
    void program(const std::string& relative) {
        fs::path file = put(cdrive_, relative,
                            "#!/bin/sh\necho " + fs::path(relative).filename().string() + " > '" +
                                marker_.string() + "'\n");
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
    }

    // What the started program wrote, or "" when none ran within `timeout_ms`.
    // The program's shell makes the file before it writes the line: the line
    // is whole once its end has arrived.
    std::string started(int timeout_ms) {
        std::string text;
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            text = fs::exists(marker_) ? slurp(marker_) : "";
            if (!text.empty() && text.back() == '\n')
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        fs::remove(marker_);
        return text;
    }

    fs::path marker_ = fs::temp_directory_path() / ("hosts-editor-" + std::to_string(::getpid()));
};

}  // namespace

// Tool bar 1 holds the shared commands up to HELP; tool bar 2, below it, the
// console's own, then ABOUT and EXIT. The shared commands keep their prompts.
TEST_F(ConsoleFrameTest, TwoToolBarsOfWiderButtons) {
    open("c:\\public;1\r\n");
    EXPECT_EQ(frame_->windowTitle(), "NFS  Server ");

    const QList<QToolBar*> toolbars = frame_->findChildren<QToolBar*>();
    ASSERT_EQ(toolbars.size(), 2);
    QToolBar* first = frame_->findChild<QToolBar*>("toolBar");
    QToolBar* second = frame_->findChild<QToolBar*>("toolBar2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_GE(second->geometry().top(), first->geometry().bottom());
    EXPECT_EQ(second->geometry().left(), first->geometry().left());

    auto words = [](QToolBar* toolbar) {
        QStringList texts;
        int separators = 0;
        for (QAction* action : toolbar->actions())
            action->isSeparator() ? void(++separators) : void(texts << action->objectName());
        EXPECT_EQ(separators, texts.size() - 1);
        return texts;
    };
    EXPECT_EQ(words(first), (QStringList{"NEW", "EDIT", "DELETE", "QUEUE", "EXPORT", "HELP"}));
    EXPECT_EQ(words(second), (QStringList{"MAPPING", "CLIENT", "OPTIONS", "HOSTS", "ABOUT", "EXIT"}));

    click_row(0);
    const std::pair<const char*, const char*> prompts[] = {
        {"NEW", "Create new entry"},
        {"EDIT", "Edit the selected entry"},
        {"DELETE", "Delete the selected entry"},
        {"QUEUE", "View and control printer queue"},
        {"EXPORT", "View and control printer exporting"},
        {"HELP", "Ready"},
        {"MAPPING", "Ready"},
        {"CLIENT", "Ready"},
        {"OPTIONS", "Ready"},
        {"HOSTS", "Ready"},
        {"ABOUT", "Display program copyright, version and other information"},
        {"EXIT", "Quit the application"},
    };
    for (const auto& [word, prompt] : prompts) {
        QToolButton* held = button(word);
        ASSERT_NE(held, nullptr) << word;
        EXPECT_EQ(held->size(), QSize(74, 21)) << word;
        EXPECT_EQ(held->iconSize(), QSize(48, 15)) << word;
        EXPECT_TRUE(held->isEnabled()) << word;
        QTest::mousePress(held, Qt::LeftButton);
        EXPECT_EQ(status(), prompt) << word;
        QTest::mouseRelease(held, Qt::LeftButton, {}, QPoint(-10, -10));
        EXPECT_EQ(status(), "Ready") << word;
    }
    EXPECT_TRUE(boxes_.empty());
}

// Each of the console's commands from its key and from its button.
TEST_F(ConsoleFrameTest, OwnCommandsOpenTheirDialogs) {
    open("");
    struct Case {
        Qt::Key key;
        const char* word;
        const char* dialog;
        const char* title;
    };
    const Case cases[] = {
        {Qt::Key_M, "MAPPING", "CMappingSheet", "Uid&GID Mapping"},
        {Qt::Key_C, "CLIENT", "CClientSheet", "Clients Information"},
        {Qt::Key_O, "OPTIONS", "ServerOptionsDialog", "Server Options"},
        {Qt::Key_P, "EXPORT", "CExportedPrinters", "Exported Printers"},
        {Qt::Key_A, "ABOUT", "CAboutDlg", "About NFS Server"},
    };
    for (const Case& c : cases) {
        for (bool by_key : {true, false}) {
            QString title, owner;
            ModalDriver driver(false, [&](QDialog* dialog) {
                title = dialog->windowTitle();
                owner = dialog->parentWidget() ? dialog->parentWidget()->objectName() : QString();
            });
            if (by_key)
                key(c.key);
            else
                QTest::mouseClick(button(c.word), Qt::LeftButton);
            ASSERT_EQ(driver.seen.size(), 1u) << c.word;
            EXPECT_EQ(driver.seen[0], c.dialog) << c.word;
            EXPECT_EQ(title, c.title) << c.word;
            EXPECT_EQ(owner, CMainFrame::kWindowClass) << c.word;
        }
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(ConsoleFrameTest, AboutNamesTheServiceEdition) {
    open("");
    QString product;
    ModalDriver driver(false, [&](QDialog* dialog) { product = dialog->findChild<QLabel*>("product")->text(); });
    key(Qt::Key_A);
    EXPECT_EQ(product, "Arvo-NFS  Server for NT");
}

// No user options anywhere: a line's "-r" words are not a users part, the
// editor has no "Export To Users", and the file is written without users.
TEST_F(ConsoleFrameTest, ExportsWithoutUserOptions) {
    open("c:\\public;1  \r\n"
         "c:\\data host1 host2;2 host1 -rw alice\r\n"
         "c:\\old;0\r\n");
    ASSERT_EQ(model().rowCount(), 3);
    const ExportListEntry& data = model().entry(0);
    EXPECT_EQ(data.path, "\\data");
    EXPECT_EQ(data.rw_list, "host1,-rw,alice");
    EXPECT_EQ(data.users, "");

    bool users_button = true;
    {
        ModalDriver editor(true, [&](QDialog* dialog) {
            users_button = dialog->findChild<QPushButton*>("exportToUsers") != nullptr;
        });
        click_row(0);
        key(Qt::Key_E);
        ASSERT_EQ(editor.seen, std::vector<QString>{"ExportDialog"});
    }
    EXPECT_FALSE(users_button);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, kServiceRestart);
    EXPECT_EQ(boxes_[0].caption, "NFS Server Message");
    EXPECT_EQ(boxes_[0].icon, plat::MbIcon::warning);
    EXPECT_EQ(exports_file(),
              "c:\\data host1 host2;2 host1 -rw alice\r\n"
              "c:\\old;0 \r\n"
              "c:\\public;1 \r\n");

    {
        ModalDriver editor(true);
        QTest::mouseClick(button("NEW"), Qt::LeftButton);
        ASSERT_EQ(editor.seen, std::vector<QString>{"ExportDialog"});
    }
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, kServiceRestart);
    EXPECT_EQ(model().rowCount(), 4);
    EXPECT_EQ(exports_file().find("  \r\n"), std::string::npos) << exports_file();

    click_row(1);
    QTest::mouseClick(button("DELETE"), Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[2].text, "Do you want to delete the selected entry?");
    EXPECT_EQ(model().rowCount(), 3);
}

// Help is command 57670 and opens nfserver.hlp; the server's arvonfs.hlp is
// not the console's. The queue window's HELP sends the console's command.
TEST_F(ConsoleFrameTest, HelpIsCommand57670) {
    open("");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    const QString velta = QString::fromStdString((cdrive_ / "velta").string());
    put(cdrive_, "velta/arvonfs.hlp", "server help");
    put(cdrive_, "velta/nfserver.hlp", "console help");

    key(Qt::Key_H);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toLocalFile(), velta + "/nfserver.hlp");

    frame_->run_command(ID_HELP);  // the server's number means nothing here
    EXPECT_EQ(catcher.urls.size(), 1);
    frame_->run_command(ID_HELP_CONSOLE);
    EXPECT_EQ(catcher.urls.size(), 2);

    QTest::mouseClick(button("QUEUE"), Qt::LeftButton);
    auto* queue = frame_->findChild<QDialog*>("printerQueue");
    ASSERT_NE(queue, nullptr);
    QTest::mouseClick(queue->findChild<QPushButton*>("helpButton"), Qt::LeftButton);
    EXPECT_EQ(catcher.urls.size(), 3);
    queue->close();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_TRUE(boxes_.empty());
}

// Exit, Alt+X and the close box end the console at once, without a question.
TEST_F(ConsoleFrameTest, ExitAsksNothing) {
    const std::function<void()> ways[] = {
        [this] { QTest::mouseClick(button("EXIT"), Qt::LeftButton); },
        [this] { key(Qt::Key_X); },
        [this] { frame_->close(); },
    };
    for (const auto& exit : ways) {
        open("c:\\public;1  \r\n");
        QSignalSpy quit(frame_.get(), &CMainFrame::quitConfirmed);
        exit();
        EXPECT_EQ(quit.count(), 1);
        EXPECT_FALSE(frame_->isVisible());
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(exports_file(), "c:\\public;1  \r\n");  // nothing is written at the end
    }
}

// HOSTS starts quillet.exe of the registry's installation directory, or
// quillet when only that exists; nothing is shown when there is none.
TEST_F(ConsoleFrameTest, HostsStartsTheHostsEditor) {
    open("");
    auto hosts = [&](int timeout_ms = 5000) {
        QTest::mouseClick(button("HOSTS"), Qt::LeftButton);
        return started(timeout_ms);
    };

    EXPECT_EQ(hosts(500), "") << "no registry key";
    service_dir("c:\\svc");
    EXPECT_EQ(hosts(500), "") << "no program";

    program("svc/quillet");
    EXPECT_EQ(hosts(), "quillet\n");
    program("svc/quillet.exe");
    EXPECT_EQ(hosts(), "quillet.exe\n");

    // A trailing backslash takes no second one; Alt+S is the key.
    service_dir("c:\\svc\\");
    key(Qt::Key_S);
    EXPECT_EQ(started(5000), "quillet.exe\n");

    // A file that cannot run shows nothing either.
    fs::permissions(cdrive_ / "svc/quillet.exe", fs::perms::owner_exec | fs::perms::group_exec |
                                                     fs::perms::others_exec, fs::perm_options::remove);
    EXPECT_EQ(hosts(500), "");
    EXPECT_TRUE(boxes_.empty());
}

// Message 10001: the exports file's last line joins the list at its sorted
// place, each time it is announced; the file is not written.
TEST_F(ConsoleFrameTest, AnnouncedExportsLineIsAddedEachTime) {
    open("c:\\data;1\r\nd:\\pub;0\r\n");
    const std::string file = "c:\\data;1\r\nd:\\pub;0\r\nc:\\new host1 host2;1\r\n";
    put(cdrive_, "velta/exports", file);
    frame_->add_last_exports_line();
    frame_->add_last_exports_line();
    EXPECT_EQ(rows(), (QStringList{
                          "   c:\\data                          <exported to all clients>",
                          "   c:\\new                           host1, host2",
                          "   c:\\new                           host1, host2",
                          "   d:\\pub                           <exported to all clients>",
                      }));
    EXPECT_EQ(exports_file(), file);

    // A last line that is no export, an empty file, or none: nothing.
    for (const char* text : {"c:\\data;1\r\n# a comment\r\n", "c:\\data;1\r\n\r\n", ""}) {
        put(cdrive_, "velta/exports", text);
        frame_->add_last_exports_line();
        EXPECT_EQ(model().rowCount(), 4) << text;
    }
    fs::remove(cdrive_ / "velta/exports");
    frame_->add_last_exports_line();
    EXPECT_EQ(model().rowCount(), 4);
    EXPECT_TRUE(boxes_.empty());
}

// A line announced while the editor is open joins the list at once; the
// edit still lands in the entry it was opened for, and the write-back keeps
// both.
TEST_F(ConsoleFrameTest, EditFollowsItsEntryWhenALineIsAnnouncedMeanwhile) {
    fs::create_directories(cdrive_ / "bbb");
    open("c:\\bbb;1\r\n");
    click_row(0);
    {
        ModalDriver editor(true, [this](QDialog*) {
            put(cdrive_, "velta/exports", "c:\\bbb;1\r\nc:\\aaa;0\r\n");
            frame_->add_last_exports_line();
        });
        QTest::mouseClick(button("EDIT"), Qt::LeftButton);
        ASSERT_EQ(editor.seen.size(), 1u);
    }
    EXPECT_EQ(exports_file(), "c:\\aaa;0 \r\nc:\\bbb;1 \r\n");
}

// netd started while the console runs brings the console forward, and the
// console's status pane says why netd did not run; a second console does
// not. The note goes at the next change of the pane.
TEST_F(ConsoleFrameTest, RaisedByTheServersStartSaysWhyItDidNotRun) {
    open("c:\\public;1\r\nc:\\data;0\r\n");
    frame_->activate_from_other_instance();
    EXPECT_EQ(status(), "Ready");
    frame_->activate_from_other_instance("netd");
    EXPECT_EQ(status(), "netd was started and ended at once: nfsconsole is running, and only one of them runs at a "
                        "time. End nfsconsole to start netd.");
    click_row(1);
    EXPECT_EQ(status(), "Ready");
}

// Renders the console's window with a few exports, one selected, into
// $NETD_SCREENSHOT_DIR/console_frame.png.
TEST_F(ConsoleFrameTest, Screenshot) {
    const char* dir = std::getenv("NETD_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "NETD_SCREENSHOT_DIR not set";
    open("c:\\public;1\r\n"
         "c:\\data host1 host2;2 host1\r\n"
         "d:\\projects\\2024\\customer-relations\\reports sales1 sales2 10.0.0.7;1\r\n"
         "d:\\pub;0\r\n");
    frame_->resize(640, 300);
    click_row(1);
    QApplication::processEvents();
    EXPECT_TRUE(frame_->grab().save(QString::fromLocal8Bit(dir) + "/console_frame.png"));
}

#include "test_console_frame.moc"
