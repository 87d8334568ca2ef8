// The server's main window: the exported-paths list loaded from the exports
// file, its commands through the tool bar, keys and the mouse, and the file
// written back after each change.

#include "gui/appearance.h"
#include "gui/client_pane.h"
#include "gui/console_frame.h"
#include "gui/focus_return.h"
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
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QListView>
#include <QScrollBar>
#include <QStatusBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

const char* const kFixture =
    "# exports of the test\r\n"
    "\r\n"
    "d:\\pub;0  -ro guest -rw \r\n"
    "c:\\data host1 host2;2 host1\r\n"
    "not an entry\r\n"
    "C:\\Data;1\r\n";

// The rows of kFixture in list order, as the list shows them.
const QStringList kFixtureRows = {
    "   c:\\Data                          <exported to all clients>",
    "   c:\\data                          host1, host2",
    "   d:\\pub                           <exported to all clients>",
};

class MainFrameTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        for (const char* dir : {"data", "Data", "pub"})
            fs::create_directories(cdrive_ / dir);
    }

    int selected() const {
        const QModelIndexList indexes = list()->selectionModel()->selectedRows();
        return indexes.isEmpty() ? -1 : indexes.first().row();
    }

    // The events of a real double click: press, release, double click, release.
    void double_click(QPoint point) {
        QWidget* viewport = list()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, point);
    }
};

}  // namespace

TEST(ExportRowText, PathAndClientsColumns) {
    struct Case {
        const char* path;
        const char* clients;
        bool all;
        const char* shown;
    };
    const std::string path31 = "\\" + std::string(30, 'p');
    const std::string path32 = "\\abc" + std::string(28, 'q');
    const Case cases[] = {
        {path31.c_str(), "h1, h2", false,
         "   c:\\pppppppppppppppppppppppppppppph1, h2"},
        {path32.c_str(), "h1", false, "   c:...qqqqqqqqqqqqqqqqqqqqqqqqqqqqh1"},
        {"\\x", "", true, "   c:\\x                             <exported to all clients>"},
        {"\\x", "stale", true, "   c:\\x                             <exported to all clients>"},
    };
    for (const Case& c : cases) {
        ExportListEntry entry;
        entry.drive = 'C';
        entry.path = c.path;
        entry.clients = c.clients;
        entry.flags = c.all ? EXPORT_TO_ALL_CLIENTS : 0;
        const QString text = export_row_text(entry);
        EXPECT_EQ(text.size(), kRowTextLength) << c.path;
        EXPECT_EQ(text.trimmed(), QString::fromLatin1(c.shown).trimmed()) << c.path;
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.shown))) << c.path;
    }
}

TEST(ExportRowText, LongClientsStopAtTheLineEnd) {
    ExportListEntry entry;
    entry.path = "\\x";
    entry.clients = std::string(2000, 'h');
    const QString text = export_row_text(entry);
    EXPECT_EQ(text.size(), kRowTextLength);
    EXPECT_EQ(text.mid(kRowClientsColumn), QString(kRowTextLength - kRowClientsColumn, QLatin1Char('h')));
}

TEST_F(MainFrameTest, LoadsTheTakenLinesInListOrder) {
    open(kFixture);
    EXPECT_EQ(rows(), kFixtureRows);
    EXPECT_EQ(frame_->windowTitle(), "NFS  Server ");
    EXPECT_EQ(status(), "Ready");
    EXPECT_EQ(selected(), -1);
}

TEST_F(MainFrameTest, MissingExportsFileGivesAnEmptyListSilently) {
    frame_ = std::make_unique<CMainFrame>();
    frame_->load_exports(exports_path());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(boxes_.empty());
}

// The header sets the rows' size and the list's place; the longest clients
// text sets how far the list scrolls sideways.
TEST_F(MainFrameTest, HeaderRowsAndHorizontalExtent) {
    std::string clients = "alpha";
    for (const char* name : {"beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", "lambda",
                             "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"})
        clients += std::string(" ") + name;
    open("c:\\data " + clients + ";1\r\nc:\\pub;0\r\n");
    auto* pane = frame_->findChild<ClientPane*>();
    ASSERT_NE(pane, nullptr);
    const QFontMetrics metrics(fixed_pitch_font());
    const QString header = QString::fromLatin1(ClientPane::kHeader);
    ASSERT_EQ(header.size(), 54);
    EXPECT_EQ(header.indexOf("Authorized"), 36);
    const int width = metrics.horizontalAdvance(header);
    EXPECT_EQ(pane->header_rect(), QRect(0, 0, width + 4, metrics.height() + 2));
    EXPECT_EQ(pane->char_width(), width / 54);

    EXPECT_EQ(list()->geometry(),
              QRect(0, metrics.height() + 3, pane->width(), pane->height() - metrics.height() - 3));
    EXPECT_EQ(list()->visualRect(list()->model()->index(1, 0)).height(), metrics.height() + 2);
    frame_->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(list()->geometry(),
              QRect(0, metrics.height() + 3, pane->width(), pane->height() - metrics.height() - 3));

    // The list holds the clients joined by ", ": one character more per blank.
    const int largest = int(clients.size()) + int(std::count(clients.begin(), clients.end(), ' '));
    const int extent = (largest + 40) * pane->char_width();
    ASSERT_GT(extent, list()->viewport()->width());
    EXPECT_EQ(list()->horizontalScrollBar()->maximum(), extent - list()->viewport()->width());

    // Deleting the long row writes back and shrinks the extent (the window
    // keeps the header whole, which is wider than 40 characters).
    click_row(0);
    QTest::mouseClick(button("DELETE"), Qt::LeftButton);
    frame_->resize(1, 1);
    QApplication::processEvents();
    const QModelIndex row = list()->model()->index(0, 0);
    EXPECT_EQ(list()->itemDelegate()->sizeHint(QStyleOptionViewItem(), row).width(), 40 * pane->char_width());
    EXPECT_EQ(list()->horizontalScrollBar()->maximum(),
              std::max(0, 40 * pane->char_width() - list()->viewport()->width()));
}

TEST_F(MainFrameTest, DeleteSelectsTheSameIndexOrTheOneBefore) {
    struct Case {
        int rows;
        int selected;
        int after;
    };
    const Case cases[] = {{3, 1, 1}, {3, 0, 0}, {3, 2, 1}, {1, 0, -1}};
    const char* lines[] = {"c:\\a;1  \r\n", "c:\\b;1  \r\n", "c:\\c;1  \r\n"};
    for (const Case& c : cases) {
        std::string file;
        for (int i = 0; i < c.rows; ++i)
            file += lines[i];
        open(file);
        boxes_.clear();
        click_row(c.selected);
        QTest::mouseClick(button("DELETE"), Qt::LeftButton);

        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, "Do you want to delete the selected entry?");
        EXPECT_EQ(boxes_[0].caption, "NFS Server Message");
        EXPECT_EQ(boxes_[0].buttons, plat::MbButtons::yes_no);
        EXPECT_EQ(boxes_[0].icon, plat::MbIcon::question);
        EXPECT_EQ(selected(), c.after) << c.rows << " rows, deleted " << c.selected;
        std::string expected;
        for (int i = 0; i < c.rows; ++i)
            if (i != c.selected)
                expected += lines[i];
        EXPECT_EQ(exports_file(), expected);
        EXPECT_EQ(button("EDIT")->isEnabled(), c.after >= 0);
        EXPECT_EQ(button("DELETE")->isEnabled(), c.after >= 0);
    }
}

TEST_F(MainFrameTest, DeleteAnsweredNoChangesNothing) {
    open(kFixture);
    answer_ = plat::mb_no;
    click_row(1);
    QTest::keyClick(frame_.get(), Qt::Key_D, Qt::AltModifier);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(rows(), kFixtureRows);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(exports_file(), kFixture);
}

TEST_F(MainFrameTest, UpAndDownMoveTheSelection) {
    open(kFixture);
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(selected(), -1);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(selected(), 0);
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(selected(), 0);
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(selected(), 2);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(selected(), 2);
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(status(), "Ready");
    // Without focus in the list the keys reach the window all the same.
    button("NEW")->setFocus();
    QTest::keyClick(frame_.get(), Qt::Key_Down);
    EXPECT_EQ(selected(), 2);

    // Ctrl+click takes the selection away but leaves the list's current row:
    // Down still starts from the first row.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, row_point(2));
    ASSERT_EQ(selected(), -1);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(selected(), 0);
}

TEST_F(MainFrameTest, EditAndDeleteNeedASelectedRow) {
    open(kFixture);
    EXPECT_FALSE(button("EDIT")->isEnabled());
    EXPECT_FALSE(button("DELETE")->isEnabled());
    ModalDriver editor(true);
    QTest::keyClick(frame_.get(), Qt::Key_E, Qt::AltModifier);
    QTest::keyClick(frame_.get(), Qt::Key_D, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_TRUE(editor.seen.empty());
    EXPECT_TRUE(boxes_.empty());
    for (const char* word : {"NEW", "QUEUE", "EXPORT", "HELP", "EXIT", "ABOUT"})
        EXPECT_TRUE(button(word)->isEnabled()) << word;

    click_row(2);
    EXPECT_TRUE(button("EDIT")->isEnabled());
    EXPECT_TRUE(button("DELETE")->isEnabled());
}

TEST_F(MainFrameTest, NewAddsTheEditorsEntryAndWritesBack) {
    open(kFixture);
    ModalDriver editor(true);
    QTest::mouseClick(button("NEW"), Qt::LeftButton);
    ASSERT_EQ(editor.seen, std::vector<QString>{"ExportDialog"});
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "The change will not become effective until the NFS Server restarts.");
    EXPECT_EQ(boxes_[0].caption, "NFS Server Message");
    EXPECT_EQ(boxes_[0].icon, plat::MbIcon::warning);

    // The editor's defaults: drive c, exported to all clients, read only.
    auto* model = qobject_cast<ExportListModel*>(list()->model());
    ASSERT_EQ(model->rowCount(), 4);
    QStringList new_rows = rows();
    for (const QString& row : kFixtureRows)
        new_rows.removeOne(row);
    ASSERT_EQ(new_rows.size(), 1);
    const ExportListEntry& added = model->entry(int(rows().indexOf(new_rows[0])));
    EXPECT_EQ(added.drive, 'c');
    EXPECT_TRUE(added.all_clients());
    EXPECT_EQ(added.access, 0);
    EXPECT_EQ(added.users, "");

    // The file is the list in list order; comments and lines not taken are gone.
    std::string expected;
    for (const ExportListEntry& e : model->entries())
        expected += export_list_line(e, ExportsWriter::server);
    EXPECT_EQ(exports_file(), expected);
    EXPECT_EQ(exports_file().find('#'), std::string::npos);
    EXPECT_NE(exports_file().find("d:\\pub;0  -ro guest -rw \r\n"), std::string::npos);
}

TEST_F(MainFrameTest, NewCancelledChangesNothing) {
    open(kFixture);
    QTimer rejecter;
    QObject::connect(&rejecter, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    rejecter.start(10);
    QTest::keyClick(frame_.get(), Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(rows(), kFixtureRows);
    EXPECT_EQ(exports_file(), kFixture);
}

// Edit keeps the entry's values when the editor's controls are left alone,
// and the whole file is written back in list order.
// Two ways in which the editor stored an export nobody chose: Edit with the
// path field cleared (Enter, Enter) wrote the whole drive, and Enter in the
// directory list of New stored a line. Neither reaches the file now.
TEST_F(MainFrameTest, EnterInTheEditorStoresNoExportNobodyChose) {
    open(kFixture);
    bool open_after = false;
    click_row(1);  // c:\data
    when_modal([&](QDialog* editor) {
        auto* path = editor->findChild<QLineEdit*>("path");
        ASSERT_NE(path, nullptr);
        path->setFocus();
        path->selectAll();
        QTest::keyClick(path, Qt::Key_Delete);
        QTest::keyClick(path, Qt::Key_Return);
        QTest::keyClick(path, Qt::Key_Return);
        open_after = editor->isVisible();
    });
    QTest::keyClick(frame_.get(), Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(open_after);
    ASSERT_EQ(boxes_.size(), 2u);
    for (const plat::MessageBoxCall& box : boxes_)
        EXPECT_EQ(box.text, "Invalid directory or file name.");
    EXPECT_EQ(exports_file(), kFixture);

    boxes_.clear();
    open_after = false;
    when_modal([&](QDialog* editor) {
        auto* directories = editor->findChild<QListWidget*>("directories");
        ASSERT_NE(directories, nullptr);
        QList<QListWidgetItem*> data = directories->findItems("data", Qt::MatchExactly);
        ASSERT_EQ(data.size(), 1);
        QTest::mouseClick(directories->viewport(), Qt::LeftButton, {},
                          directories->visualItemRect(data.front()).center());
        QTest::keyClick(directories, Qt::Key_Return);
        open_after = editor->isVisible();
    });
    QTest::mouseClick(button("NEW"), Qt::LeftButton);
    EXPECT_TRUE(open_after);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(rows(), kFixtureRows);
    EXPECT_EQ(exports_file(), kFixture);
}

TEST_F(MainFrameTest, EditFromTheButtonAndByDoubleClick) {
    open(kFixture);
    // The drive letter was lower-cased when the list was loaded.
    const std::string rewritten =
        "c:\\Data;1  \r\n"
        "c:\\data host1 host2;2 host1 \r\n"
        "d:\\pub;0  -ro guest -rw \r\n";
    {
        ModalDriver editor(true);
        click_row(1);
        QTest::mouseClick(button("EDIT"), Qt::LeftButton);
        ASSERT_EQ(editor.seen.size(), 1u);
    }
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "The change will not become effective until the NFS Server restarts.");
    EXPECT_EQ(rows(), kFixtureRows);
    EXPECT_EQ(exports_file(), rewritten);

    {
        ModalDriver editor(true);
        double_click(row_point(2));
        EXPECT_EQ(editor.seen.size(), 1u);
        EXPECT_EQ(selected(), 2);
    }
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(rows(), kFixtureRows);

    // A double click below the last row opens nothing.
    ModalDriver editor(true);
    const QPoint below(20, list()->visualRect(list()->model()->index(2, 0)).bottom() + 20);
    double_click(below);
    QApplication::processEvents();
    EXPECT_TRUE(editor.seen.empty());
    EXPECT_EQ(boxes_.size(), 2u);
}

TEST_F(MainFrameTest, ButtonPromptsWhileHeldDown) {
    open(kFixture);
    click_row(0);
    const std::pair<const char*, const char*> prompts[] = {
        {"NEW", "Create new entry"},
        {"EDIT", "Edit the selected entry"},
        {"DELETE", "Delete the selected entry"},
        {"QUEUE", "View and control printer queue"},
        {"EXPORT", "View and control printer exporting"},
        {"HELP", "Ready"},
        {"EXIT", "Quit the application"},
        {"ABOUT", "Display program copyright, version and other information"},
    };
    for (const auto& [word, prompt] : prompts) {
        QToolButton* held = button(word);
        ASSERT_NE(held, nullptr) << word;
        EXPECT_EQ(held->size(), QSize(54, 21)) << word;
        EXPECT_EQ(held->iconSize(), QSize(48, 15)) << word;
        QTest::mousePress(held, Qt::LeftButton);
        EXPECT_EQ(status(), prompt) << word;
        // Released away from the button: the command does not run.
        QTest::mouseRelease(held, Qt::LeftButton, {}, QPoint(-10, -10));
        EXPECT_EQ(status(), "Ready") << word;
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainFrameTest, AboutShowsTheInstalledVersion) {
    open(kFixture);
    struct Seen {
        QString title, product, version;
    };
    auto about = [this] {
        Seen seen;
        ModalDriver driver(true, [&seen](QDialog* dialog) {
            seen.title = dialog->windowTitle();
            seen.product = dialog->findChild<QLabel*>("product")->text();
            seen.version = dialog->findChild<QLabel*>("version")->text();
        });
        QTest::mouseClick(button("ABOUT"), Qt::LeftButton);
        EXPECT_EQ(driver.seen, std::vector<QString>{"CAboutDlg"});
        return seen;
    };

    Seen missing = about();
    EXPECT_EQ(missing.title, "About NFS Server");
    EXPECT_EQ(missing.product, "NFS  Server (32bit)");
    EXPECT_EQ(missing.version, "Version: ");

    plat::RegKey* key = plat::reg_create_key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Version");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(plat::reg_set_string(key, "version", "2.10"));
    plat::reg_close_key(key);
    EXPECT_EQ(about().version, "Version: 2.10");
}

namespace {
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};
}  // namespace

TEST_F(MainFrameTest, HelpOpensTheFirstHelpFileThatExists) {
    open(kFixture);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    auto help = [&] {
        catcher.urls.clear();
        QTest::keyClick(frame_.get(), Qt::Key_H, Qt::AltModifier);
        return catcher.urls.isEmpty() ? QString() : catcher.urls.first().toLocalFile();
    };
    const QString velta = QString::fromStdString((cdrive_ / "velta").string());

    EXPECT_EQ(help(), "");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "No help file was found: looked for arvonfs.hlp, nfserver.hlp or nfserver.html in "
                              "c:\\velta (" + velta.toStdString() + ").");

    put(cdrive_, "velta/nfserver.html", "<html></html>");
    EXPECT_EQ(help(), velta + "/nfserver.html");
    put(cdrive_, "velta/nfserver.hlp", "help");
    EXPECT_EQ(help(), velta + "/nfserver.hlp");
    put(cdrive_, "velta/arvonfs.hlp", "help");
    catcher.urls.clear();
    QTest::mouseClick(button("HELP"), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.first().toLocalFile(), velta + "/arvonfs.hlp");
    EXPECT_EQ(boxes_.size(), 1u);
    QDesktopServices::unsetUrlHandler("file");

    // Nothing to show it with (the offscreen platform has no opener): the
    // operator learns where the file lies on disk and what HELP needs.
    QTest::keyClick(frame_.get(), Qt::Key_H, Qt::AltModifier);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, "The help file " + velta.toStdString() +
                                  "/arvonfs.hlp could not be opened: no program was found to show it. HELP hands it "
                                  "to xdg-open (package xdg-utils); install that, or open the file in a web browser.");
}

TEST_F(MainFrameTest, FailedWriteBackKeepsTheChangeAndNamesTheFile) {
    open(kFixture);
    ::chmod((cdrive_ / "velta/exports").c_str(), 0444);  // the read-only attribute
    click_row(0);
    QTest::mouseClick(button("DELETE"), Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text,
              "The exports file c:\\velta\\exports could not be written. The change is shown in the list but is "
              "not saved.");
    EXPECT_EQ(boxes_[1].icon, plat::MbIcon::warning);
    EXPECT_EQ(rows(), kFixtureRows.mid(1));
    EXPECT_EQ(exports_file(), kFixture);
}

TEST_F(MainFrameTest, ExitAsksTheQuitQuestion) {
    open(kFixture);
    QSignalSpy quit(frame_.get(), &CMainFrame::quitConfirmed);
    answer_ = plat::mb_no;
    QTest::mouseClick(button("EXIT"), Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "\nQuit application will shutdown NFS Server.\n Do you want to exit it now?");
    EXPECT_EQ(boxes_[0].caption, "NFS Server Message");
    EXPECT_EQ(boxes_[0].buttons, plat::MbButtons::yes_no);
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(frame_->isVisible());

    answer_ = plat::mb_yes;
    QTest::keyClick(frame_.get(), Qt::Key_X, Qt::AltModifier);
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(frame_->isVisible());
}

// Without a window manager nothing gives the keyboard focus back when a box
// or dialog closes (the offscreen platform does not either): the program
// gives it to the window that opened the box, so that its keys work on.
TEST_F(MainFrameTest, FocusReturnsToTheOpenerWhenABoxOrDialogCloses) {
    return_focus_to_openers(*qApp);
    // Boxes shown as with a display (offscreen they would be stderr lines).
    plat::set_message_box_hook([](const plat::MessageBoxCall& call) {
        QMessageBox box(QMessageBox::Question, QString::fromStdString(call.caption), QString::fromStdString(call.text),
                        QMessageBox::Yes | QMessageBox::No, static_cast<QWidget*>(call.owner));
        return box.exec() == QMessageBox::Yes ? plat::mb_yes : plat::mb_no;
    });
    open(kFixture);
    click_row(0);
    // Activation reaches the application as a window-system event.
    auto active = [] {
        QApplication::processEvents();
        return QApplication::activeWindow();
    };

    // Boxes and dialogs are answered once they have the focus, as by a person.
    bool asked = false;
    when_modal([&](QDialog* box) {
        asked = qobject_cast<QMessageBox*>(box) != nullptr && QTest::qWaitForWindowActive(box);
        QTest::keyClick(box, Qt::Key_Escape);  // No
    });
    QTest::keyClick(frame_.get(), Qt::Key_D, Qt::AltModifier);
    ASSERT_TRUE(asked) << "Delete asked no question";
    EXPECT_EQ(active(), frame_.get()) << "after a box";
    EXPECT_EQ(rows(), kFixtureRows);

    when_modal([](QDialog* about) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(about));
        QTest::keyClick(about, Qt::Key_Return);
    });
    QTest::keyClick(frame_.get(), Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(active(), frame_.get()) << "after a dialog";

    // A dialog opened from a dialog gives the focus back to that dialog.
    put(cdrive_, "velta/nfsusers", "alice secret 500 100\r\n");
    bool editor_active_after_users = false;
    when_modal([&](QDialog* editor) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor));
        when_modal([](QDialog* users) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(users));
            QTest::keyClick(users, Qt::Key_Escape);
        });
        QTest::mouseClick(editor->findChild<QPushButton*>("exportToUsers"), Qt::LeftButton);
        editor_active_after_users = active() == editor;
        QTest::keyClick(editor, Qt::Key_Escape);
    });
    QTest::keyClick(frame_.get(), Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(editor_active_after_users);
    EXPECT_EQ(active(), frame_.get()) << "after the exports editor";
}

// However small the operator drags either main window, its tool bars keep
// every button in view and the pane keeps the whole header over a few rows.
TEST_F(MainFrameTest, ShrinkingKeepsTheToolBarsAndTheHeaderWhole) {
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "nfsconsole" : "netd");
        open(kFixture, console ? console_frame_options() : FrameOptions{});
        frame_->resize(50, 40);
        QApplication::processEvents();
        EXPECT_GT(frame_->width(), 400);
        for (QToolBar* toolbar : frame_->findChildren<QToolBar*>()) {
            for (QToolButton* button : toolbar->findChildren<QToolButton*>()) {
                if (button->objectName() == "qt_toolbar_ext_button") {
                    EXPECT_FALSE(button->isVisible()) << "buttons went behind the extension arrow";
                    continue;
                }
                EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
                EXPECT_TRUE(toolbar->rect().contains(button->geometry())) << button->objectName().toStdString();
            }
        }
        auto* pane = frame_->findChild<ClientPane*>();
        ASSERT_NE(pane, nullptr);
        EXPECT_GE(pane->width(), pane->header_rect().width());
        EXPECT_GE(list()->height(), 3 * pane->header_rect().height());
        EXPECT_TRUE(frame_->statusBar()->isVisible());
    }
}

// A server that does not serve says so where "Ready" would stand, whatever
// else passes through the status pane meanwhile.
TEST_F(MainFrameTest, NotServingNoticeStandsWhereReadyWould) {
    open(kFixture);
    const QString notice = "Not serving clients: UDP port 111 needs root or CAP_NET_BIND_SERVICE";
    frame_->set_idle_notice(notice);
    EXPECT_EQ(status(), notice);
    click_row(1);
    EXPECT_EQ(status(), notice) << "after a selection change";
    QTest::mousePress(button("NEW"), Qt::LeftButton);
    EXPECT_EQ(status(), "Create new entry");
    QTest::mouseRelease(button("NEW"), Qt::LeftButton, {}, QPoint(-10, -10));
    EXPECT_EQ(status(), notice) << "after a prompt";
    frame_->set_idle_notice("");
    EXPECT_EQ(status(), "Ready");
}

// Renders the window with a few exports, one selected, into
// $NETD_SCREENSHOT_DIR/mainframe.png for a look at the header, rows and
// tool bar.
TEST_F(MainFrameTest, Screenshot) {
    const char* dir = std::getenv("NETD_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "NETD_SCREENSHOT_DIR not set";
    open("c:\\public;1  \r\n"
         "c:\\data host1 host2;2 host1\r\n"
         "d:\\projects\\2024\\customer-relations\\reports sales1 sales2 10.0.0.7;1  \r\n"
         "d:\\pub;0  -ro guest -rw \r\n");
    frame_->resize(640, 300);
    click_row(1);
    QApplication::processEvents();
    EXPECT_TRUE(frame_->grab().save(QString::fromLocal8Bit(dir) + "/mainframe.png"));
}

#include "test_mainframe.moc"
