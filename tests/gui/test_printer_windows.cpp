// The printer queue window and the printer dialogs, driven through their
// widgets: jobs in a temporary spool directory, the printers table in a
// temporary printcap, printing through the recording spooler.

#include "when_modal.h"
#include "core/config.h"
#include "core/spool.h"
#include "gui/commands.h"
#include "gui/printer_dialogs.h"
#include "gui/printer_queue.h"
#include "gui/printer_windows.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "printing/despool.h"
#include "printing/printcap.h"

#include "install_env.h"
#include "printing_fake.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class RecordingMain : public CommandTarget {
public:
    void run_command(int id) override { commands.push_back(id); }
    std::vector<int> commands;
};

Strings lines_of(const QListWidget* list) {
    Strings lines;
    for (int row = 0; row < list->count(); ++row)
        lines.push_back(list->item(row)->text().toStdString());
    return lines;
}

template <typename Widget = QPushButton>
Widget* child(QWidget* parent, const char* name) {
    Widget* widget = parent ? parent->findChild<Widget*>(QLatin1String(name)) : nullptr;
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

void click(QWidget* parent, const char* name) {
    if (QWidget* widget = child<QWidget>(parent, name))
        QTest::mouseClick(widget, Qt::LeftButton);
}

// Clicks the list's row that holds `text` (rows are found by their text).
void click_row(QListWidget* list, const std::string& prefix, bool twice = false) {
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (!item->text().toStdString().starts_with(prefix))
            continue;
        list->scrollToItem(item);
        QPoint centre = list->visualItemRect(item).center();
        // A double click is a click and a second press within the interval.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        if (twice) {
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
        }
        return;
    }
    ADD_FAILURE() << "no row " << prefix;
}

void delete_pending_windows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class PrinterWindows : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        ASSERT_TRUE(prepare_spool_directory(false));
        spool_ = cdrive_ / "velta/SPOOL/PCNFSD";
        plat::set_print_spooler(&spooler_);
        printcap_free();
        despool_resume_flag();
        plat::set_message_box_hook([this](const plat::MessageBoxCall& call) {
            boxes_.push_back("[" + call.caption + "] " + call.text);
            box_owners_.push_back(static_cast<QWidget*>(call.owner));
            if (on_box_)
                on_box_(call);
            if (call.buttons == plat::MbButtons::yes_no)
                return answer_;
            return static_cast<int>(plat::mb_ok);
        });
        owner_ = new QWidget;
        owner_->show();
    }

    void TearDown() override {
        delete owner_;  // and the queue window with it
        delete_pending_windows();
        plat::set_message_box_hook(nullptr);
        despool_set_refresh(nullptr);
        despool_resume_flag();
        plat::set_print_spooler(nullptr);
        printcap_free();
        InstallEnv::TearDown();
    }

    void printcap(const std::string& text) {
        put(cdrive_, "velta/printcap", text);
        printcap_load();
    }
    std::string printcap_file() { return slurp(cdrive_ / "velta/printcap"); }

    // A job as PR_START leaves it; the control file's last write `age` seconds ago.
    void job(const std::string& control, const std::string& spool_file, const std::string& data,
             const std::string& user = "alice", int age = 100) {
        put(spool_, spool_file, data);
        put(spool_, control, spool_file + "\r\npc17\r\n" + user + "\r\nlaser\r\n\r\n1\r\n");
        fs::last_write_time(spool_ / control, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    }

    Strings spool_files() {
        Strings names;
        for (const auto& entry : fs::directory_iterator(spool_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    QDialog* open_queue(int help_command = ID_HELP) {
        show_printer_queue(owner_, main_, help_command);
        auto* queue = owner_->findChild<QDialog*>(QStringLiteral("printerQueue"));
        EXPECT_NE(queue, nullptr);
        if (queue) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(queue));
        }
        return queue;
    }
    static QListWidget* jobs(QWidget* queue) { return child<QListWidget>(queue, "jobList"); }


    // The Exported Printers dialog, shown without its own loop.
    CExportedPrinters* printers_dialog() {
        auto* dialog = new CExportedPrinters(owner_);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }

    FakeSpooler spooler_;
    RecordingMain main_;
    QWidget* owner_ = nullptr;
    fs::path spool_;
    Strings boxes_;
    std::vector<QWidget*> box_owners_;
    std::function<void(const plat::MessageBoxCall&)> on_box_;
    int answer_ = plat::mb_yes;
};

// ---- The queue window ------------------------------------------------------

TEST_F(PrinterWindows, QueueWindowListsTheJobsInTheOrderOfTheirControlFiles) {
    job("cf000200.nfs", "b.prn", "B", "bob");
    job("cf000100.nfs", "a.prn", "A", "alice");
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);

    EXPECT_EQ(lines_of(jobs(queue)), (Strings{"ID: cf000100.nfs     User: alice      Filename: a.prn",
                                              "ID: cf000200.nfs     User: bob      Filename: b.prn"}));
    EXPECT_EQ(queue->windowTitle(), "PCNFSD Printer Queue");
    EXPECT_EQ(child<QLabel>(queue, "spoolDirectory")->text(), "c:\\velta\\SPOOL\\PCNFSD");
    EXPECT_TRUE(child<QCheckBox>(queue, "bannerPage")->isChecked());
    EXPECT_EQ(queue->focusWidget(), jobs(queue));
    EXPECT_FALSE(queue->isModal());
    EXPECT_EQ(queue->parentWidget(), owner_);
    EXPECT_FALSE(queue->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(queue->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(queue->autoFillBackground());
    EXPECT_EQ(queue->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(queue->grab().toImage().pixelColor(2, 2), QColor(192, 192, 192));

    // A second QUEUE command brings the same window forward.
    show_printer_queue(owner_, main_, ID_HELP);
    EXPECT_EQ(owner_->findChildren<QDialog*>(QStringLiteral("printerQueue")).size(), 1);
    EXPECT_EQ(boxes_, Strings{});
}

TEST_F(PrinterWindows, AbortWithNoJobPrintingPausesAndDeletesNothingUntilResume) {
    printcap("laser,PS,LaserQ,LPT1:,\r\n");
    plat::write_profile_string("PCNFSD", "banner", "0", config_file());
    // A job printed earlier; a new one came in later under the same name
    // (control files also reach the directory over NFS).
    job("cf000100.nfs", "old.prn", "old");
    ASSERT_EQ(despool(), DespoolResult::done);
    job("cf000100.nfs", "new.prn", "new", "alice", 50);
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);

    click(queue, "abortButton");
    EXPECT_EQ(queue->windowTitle(), "PCNFSD Printer Queue [PAUSED]");
    EXPECT_EQ(spool_files(), (Strings{"cf000100.nfs", "new.prn"}));
    EXPECT_EQ(lines_of(jobs(queue)), Strings{"ID: cf000100.nfs     User: alice      Filename: new.prn"});

    // A job handed over meanwhile is listed by the despool run and waits.
    job("cf000300.nfs", "third.prn", "third", "carol", 10);
    EXPECT_EQ(despool(), DespoolResult::stopped);
    EXPECT_EQ(lines_of(jobs(queue)).size(), 2u);
    EXPECT_EQ(spooler_.raw, "old");

    // Reopened while paused, the title says so.
    click(queue, "closeButton");
    delete_pending_windows();
    EXPECT_EQ(owner_->findChild<QDialog*>(QStringLiteral("printerQueue")), nullptr);
    queue = open_queue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->windowTitle(), "PCNFSD Printer Queue [PAUSED]");
    EXPECT_EQ(lines_of(jobs(queue)).size(), 2u);

    click(queue, "resumeButton");
    EXPECT_EQ(queue->windowTitle(), "PCNFSD Printer Queue");
    EXPECT_EQ(spooler_.raw, "oldnewthird");
    EXPECT_EQ(lines_of(jobs(queue)), Strings{});
    EXPECT_EQ(spool_files(), Strings{});
    EXPECT_EQ(boxes_, Strings{});
}

TEST_F(PrinterWindows, DeleteRemovesBothFilesAndTheLineAndTheJobIsNeverPrinted) {
    printcap("laser,PS,LaserQ,LPT1:,\r\n");
    put(cdrive_, "velta/SPOOL/victim", "keep");
    job("cf000100.nfs", "a.prn", "A", "alice", 40);
    job("cf000200.nfs", "b.prn", "B", "bob", 30);
    put(spool_, "cf000300.nfs", "..\\victim\r\npc17\r\nmallory\r\nlaser\r\n\r\n1\r\n");
    // A control file whose name holds a blank; "cf" is some client's print file.
    job("cf x.nfs", "x.prn", "X", "xavier", 20);
    put(spool_, "cf", "not a job");
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);
    QListWidget* list = jobs(queue);

    // Nothing selected: nothing happens.
    list->clearSelection();
    click(queue, "deleteButton");
    EXPECT_EQ(list->count(), 4);

    click_row(list, "ID: cf000100.nfs");
    click(queue, "deleteButton");
    EXPECT_EQ(lines_of(list), (Strings{"ID: cf x.nfs     User: xavier      Filename: x.prn",
                                       "ID: cf000200.nfs     User: bob      Filename: b.prn",
                                       "ID: cf000300.nfs     User: mallory      Filename: ..\\victim"}));
    EXPECT_EQ(spool_files(), (Strings{"b.prn", "cf", "cf x.nfs", "cf000200.nfs", "cf000300.nfs", "x.prn"}));

    // A spool file name that leads out of the directory is not deleted.
    click_row(list, "ID: cf000300.nfs");
    click(queue, "deleteButton");
    click_row(list, "ID: cf x.nfs");
    click(queue, "deleteButton");
    EXPECT_EQ(lines_of(list), Strings{"ID: cf000200.nfs     User: bob      Filename: b.prn"});
    EXPECT_EQ(spool_files(), (Strings{"b.prn", "cf", "cf000200.nfs"}));
    EXPECT_EQ(slurp(cdrive_ / "velta/SPOOL/victim"), "keep");

    EXPECT_EQ(despool(), DespoolResult::done);
    EXPECT_EQ(spooler_.raw, "B");
    EXPECT_EQ(spool_files(), Strings{"cf"});
    EXPECT_EQ(boxes_, Strings{});
}

// Delete leaves no job selected in the place of the one deleted, so a double
// click on Delete deletes the chosen job alone.
TEST_F(PrinterWindows, DeleteLeavesNothingSelected) {
    job("cf000100.nfs", "a.prn", "A");
    job("cf000200.nfs", "b.prn", "B");
    job("cf000300.nfs", "c.prn", "C");
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);
    QListWidget* list = jobs(queue);
    click_row(list, "ID: cf000200.nfs");

    auto* remove = child(queue, "deleteButton");
    const QPoint centre = remove->rect().center();
    QTest::mouseClick(remove, Qt::LeftButton, {}, centre);
    QTest::mouseDClick(remove, Qt::LeftButton, {}, centre);
    QTest::mouseRelease(remove, Qt::LeftButton, {}, centre);

    EXPECT_EQ(lines_of(list), (Strings{"ID: cf000100.nfs     User: alice      Filename: a.prn",
                                       "ID: cf000300.nfs     User: alice      Filename: c.prn"}));
    EXPECT_EQ(spool_files(), (Strings{"a.prn", "c.prn", "cf000100.nfs", "cf000300.nfs"}));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(list->currentItem(), nullptr);
    EXPECT_EQ(boxes_, Strings{});
}

// Delete and Abort pressed while the despool run waits in one of its boxes:
// they act on the job in hand, the run stops where it finds its files gone,
// and no other job is touched.
TEST_F(PrinterWindows, DeleteOrAbortWhileTheDespoolerShowsABox) {
    printcap("laser,PS,LaserQ,LPT1:,\r\n");
    struct Case {
        const char* what;
        std::function<void(QDialog*)> press;
        Strings files_left;
        Strings lines_left;
        DespoolResult result;
    } cases[] = {
        {"Delete of the job in hand",
         [](QDialog* queue) {
             click_row(jobs(queue), "ID: cf000100.nfs");
             click(queue, "deleteButton");
         },
         {"b.prn", "cf000200.nfs"},
         {"ID: cf000200.nfs     User: bob      Filename: b.prn"},
         DespoolResult::stopped},
        {"Abort", [](QDialog* queue) { click(queue, "abortButton"); }, {"b.prn", "cf000200.nfs"},
         {"ID: cf000200.nfs     User: bob      Filename: b.prn"}, DespoolResult::stopped},
        {"Delete of the next job",
         [](QDialog* queue) {
             click_row(jobs(queue), "ID: cf000200.nfs");
             click(queue, "deleteButton");
         },
         {}, {}, DespoolResult::done},
    };
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);
    for (const Case& c : cases) {
        despool_resume_flag();
        job("cf000100.nfs", "a.prn", "A", "alice", 40);
        job("cf000200.nfs", "b.prn", "B", "bob", 30);
        spooler_ = FakeSpooler{};
        spooler_.fail = {"open"};
        boxes_.clear();
        bool pressed = false;
        on_box_ = [&](const plat::MessageBoxCall&) {
            if (!pressed) {
                pressed = true;
                c.press(queue);
            }
        };
        EXPECT_EQ(despool(), c.result) << c.what;
        EXPECT_EQ(boxes_, Strings{"[lpd Printer Error] Can not open Printer"}) << c.what;
        EXPECT_EQ(spool_files(), c.files_left) << c.what;
        EXPECT_EQ(lines_of(jobs(queue)), c.lines_left) << c.what;
        on_box_ = nullptr;
    }
    // The queue goes on as before once resumed.
    spooler_ = FakeSpooler{};
    job("cf000300.nfs", "c.prn", "C");
    click(queue, "resumeButton");
    EXPECT_EQ(spooler_.raw, "C");
    EXPECT_EQ(spool_files(), Strings{});
}

TEST_F(PrinterWindows, BannerPageBoxSwitchesTheBannerOfTheNextJob) {
    printcap("laser,PS,LaserQ,LPT1:,\r\n");
    plat::write_profile_string("PCNFSD", "banner", "0", config_file());
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);
    auto* banner = child<QCheckBox>(queue, "bannerPage");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isChecked());

    auto pages_of_next_job = [&](const std::string& data) {
        spooler_ = FakeSpooler{};
        job("cf000100.nfs", "job.prn", data);
        EXPECT_EQ(despool(), DespoolResult::done);
        EXPECT_EQ(spooler_.raw, data);
        return std::count(spooler_.calls.begin(), spooler_.calls.end(), "canvas.start_page");
    };
    QTest::mouseClick(banner, Qt::LeftButton);
    EXPECT_EQ(plat::get_profile_string("PCNFSD", "banner", "", 8, config_file()), "1");
    EXPECT_EQ(pages_of_next_job("one"), 1);
    QTest::mouseClick(banner, Qt::LeftButton);
    EXPECT_EQ(plat::get_profile_string("PCNFSD", "banner", "", 8, config_file()), "0");
    EXPECT_EQ(pages_of_next_job("two"), 0);
}

TEST_F(PrinterWindows, HelpPrintersCloseAndEscape) {
    QDialog* queue = open_queue(ID_HELP);
    ASSERT_NE(queue, nullptr);
    click(queue, "helpButton");
    EXPECT_EQ(main_.commands, std::vector<int>{ID_HELP});

    // Printers opens the Exported Printers dialog, owned by the queue window.
    QString title;
    QWidget* parent = nullptr;
    when_modal([&](QDialog* dialog) {
        title = dialog->windowTitle();
        parent = dialog->parentWidget();
        click(dialog, "okButton");
    });
    click(queue, "printersButton");
    EXPECT_EQ(title, "Exported Printers");
    EXPECT_EQ(parent, queue);

    click(queue, "closeButton");
    delete_pending_windows();
    EXPECT_EQ(owner_->findChild<QDialog*>(QStringLiteral("printerQueue")), nullptr);
    // The despooler no longer refreshes a window that is gone.
    job("cf000100.nfs", "a.prn", "A");
    EXPECT_EQ(despool(), DespoolResult::done);

    // The console's window sends the console's Help; Escape closes it.
    queue = open_queue(ID_HELP_CONSOLE);
    ASSERT_NE(queue, nullptr);
    click(queue, "helpButton");
    EXPECT_EQ(main_.commands, (std::vector<int>{ID_HELP, ID_HELP_CONSOLE}));
    QTest::keyClick(jobs(queue), Qt::Key_Escape);
    delete_pending_windows();
    EXPECT_EQ(owner_->findChild<QDialog*>(QStringLiteral("printerQueue")), nullptr);
}

// ---- Exported Printers -------------------------------------------------------

TEST_F(PrinterWindows, ExportedPrintersShowsSeventyCharacterRowsUnderTheirHeads) {
    struct Row {
        std::string line;  // name, driver, device, port, comment
        std::string shown;
    } rows[] = {
        {"lp1,PS,LaserQ,LPT1:,first floor",
         "lp1           Ready       LaserQ                          LPT1:       "},
        {"a-name-of-20-letters,d,device-of-forty-characters-0123456789012,port-of-twenty-chars,",
         "a-name-of-20- Ready       device-of-forty-characters-0123 port-of-twen"},
        {",,,", "              Ready                                                   "},
        {"exactly13char,d,exactly-thirty-one-characters-x,exactly12chr,",
         "exactly13char Ready       exactly-thirty-one-characters-x exactly12chr"},
    };
    std::string file;
    for (const Row& row : rows)
        file += row.line + "\r\n";
    printcap(file);
    CExportedPrinters* dialog = printers_dialog();

    Strings expected;
    for (const Row& row : rows) {
        EXPECT_EQ(row.shown.size(), 70u) << row.line;
        expected.push_back(row.shown);
    }
    auto* list = child<QListWidget>(dialog, "printerList");
    EXPECT_EQ(lines_of(list), expected);
    EXPECT_TRUE(QFontInfo(list->font()).fixedPitch());
    EXPECT_EQ(child<QLabel>(dialog, "columnHeads")->text(),
              "Name          Status      Printer                         On");
    EXPECT_EQ(child<QLabel>(dialog, "note")->text(),
              " After defined or modified a selection, please close this dialog box!!!");
    EXPECT_EQ(dialog->windowTitle(), "Exported Printers");
    click(dialog, "okButton");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(PrinterWindows, NewExportsTheDefaultPrinterUnderATypedName) {
    put(windir_, "win.ini", "[windows]\r\ndevice=Office,HP LaserJet 4,LPT2:\r\n");
    printcap("a,d,q,p,c\r\n");
    CExportedPrinters* dialog = printers_dialog();
    // An entry's name shown by Modify is not carried into New.
    when_modal([](QDialog* edit) { click(edit, "cancelButton"); });
    click_row(child<QListWidget>(dialog, "printerList"), "a ");
    click(dialog, "modifyButton");

    std::string name_at_open, selection;
    bool use_default = true, setup_enabled = false;
    when_modal([&](QDialog* edit) {
        EXPECT_EQ(edit->windowTitle(), "Export a Printer");
        auto* name = child<QLineEdit>(edit, "printerName");
        name_at_open = name->text().toStdString();
        selection = child<QLabel>(edit, "selection")->text().toStdString();
        use_default = child<QCheckBox>(edit, "useDefault")->isChecked();
        setup_enabled = child<QPushButton>(edit, "printerSetup")->isEnabled();
        EXPECT_EQ(edit->focusWidget(), name);
        QTest::keyClicks(name, "lab");
        click(edit, "okButton");
    });
    click(dialog, "newButton");
    EXPECT_EQ(name_at_open, "");
    EXPECT_EQ(selection, "Office on LPT2:");
    EXPECT_FALSE(use_default);
    EXPECT_TRUE(setup_enabled);
    EXPECT_EQ(printcap_file(), "a,d,q,p,c\r\nlab,HP LaserJet 4,Office,LPT2:,\r\n");
    auto* list = child<QListWidget>(dialog, "printerList");
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(boxes_, Strings{});
}

TEST_F(PrinterWindows, ExportNamesThatAreRefusedOrCut) {
    put(windir_, "win.ini", "[windows]\r\ndevice=Office,PS,LPT2:\r\n");
    printcap("");
    struct Case {
        const char* typed;
        bool refused;
        std::string saved_name;
    } cases[] = {
        {"my.printer", true, ""},
        {"", true, ""},
        {"a,b", true, ""},  // a comma would split the printcap line
        {"abcdefghijklmnopqrstuvwxy", false, "abcdefghijklmnopqrs"},
    };
    CExportedPrinters* dialog = printers_dialog();
    for (const Case& c : cases) {
        boxes_.clear();
        box_owners_.clear();
        QWidget* edit_dialog = nullptr;
        bool open_after_ok = false;
        std::string in_field;
        when_modal([&](QDialog* edit) {
            edit_dialog = edit;
            auto* name = child<QLineEdit>(edit, "printerName");
            QTest::keyClicks(name, c.typed);
            in_field = name->text().toStdString();
            click(edit, "okButton");
            open_after_ok = edit->isVisible();
        });
        click(dialog, "newButton");
        if (c.refused) {
            EXPECT_EQ(boxes_, Strings{"[NFS Server Error] Invalid export name."}) << c.typed;
            EXPECT_EQ(box_owners_, std::vector<QWidget*>{edit_dialog}) << c.typed;
            EXPECT_TRUE(open_after_ok) << c.typed;
            EXPECT_EQ(printcap_file(), "") << c.typed;
        } else {
            EXPECT_EQ(in_field, c.saved_name);
            EXPECT_EQ(boxes_, Strings{}) << c.typed;
            EXPECT_FALSE(open_after_ok) << c.typed;
            EXPECT_EQ(printcap_file(), c.saved_name + ",PS,Office,LPT2:,\r\n") << c.typed;
        }
    }
}

TEST_F(PrinterWindows, ModifyKeepsTheEntrysPlaceAndEmptiesItsComment) {
    printcap("a,d,q,p,keep, me\r\nb,d2,q2,p2,old comment\r\nc,d3,q3,p3,x\r\n");
    CExportedPrinters* dialog = printers_dialog();
    auto* list = child<QListWidget>(dialog, "printerList");

    // Without a selection Modify does nothing.
    list->clearSelection();
    click(dialog, "modifyButton");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    std::string name_at_open, selected_text, selection;
    when_modal([&](QDialog* edit) {
        auto* name = child<QLineEdit>(edit, "printerName");
        name_at_open = name->text().toStdString();
        selected_text = name->selectedText().toStdString();
        selection = child<QLabel>(edit, "selection")->text().toStdString();
        QTest::keyClicks(name, "b2");  // replaces the selected name
        click(edit, "okButton");
    });
    click_row(list, "b ", true);  // a double click acts as Modify
    EXPECT_EQ(name_at_open, "b");
    EXPECT_EQ(selected_text, "b");
    EXPECT_EQ(selection, "q2 on p2");
    EXPECT_EQ(printcap_file(), "a,d,q,p,keep, me\r\nb2,d2,q2,p2,\r\nc,d3,q3,p3,x\r\n");
    EXPECT_EQ(list->item(1)->text().toStdString().substr(0, 14), "b2            ");
    EXPECT_EQ(list->currentRow(), 1);

    // Cancel changes nothing.
    when_modal([](QDialog* edit) {
        QTest::keyClicks(child<QLineEdit>(edit, "printerName"), "zzz");
        click(edit, "cancelButton");
    });
    click_row(list, "c ");
    click(dialog, "modifyButton");
    EXPECT_EQ(printcap_file(), "a,d,q,p,keep, me\r\nb2,d2,q2,p2,\r\nc,d3,q3,p3,x\r\n");
}

TEST_F(PrinterWindows, DeleteAsksFirst) {
    printcap("a,d,q,p,1\r\nb,d,q,p,2\r\n");
    CExportedPrinters* dialog = printers_dialog();
    auto* list = child<QListWidget>(dialog, "printerList");

    click_row(list, "a ");
    answer_ = plat::mb_no;
    click(dialog, "deleteButton");
    EXPECT_EQ(boxes_, Strings{"[Delete] Are you sure to delete this entryfrom exported printer list?"});
    EXPECT_EQ(box_owners_, std::vector<QWidget*>{dialog});
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(printcap_file(), "a,d,q,p,1\r\nb,d,q,p,2\r\n");

    answer_ = plat::mb_yes;
    click(dialog, "deleteButton");
    EXPECT_EQ(lines_of(list).size(), 1u);
    EXPECT_EQ(lines_of(list)[0].substr(0, 2), "b ");
    EXPECT_EQ(printcap_file(), "b,d,q,p,2\r\n");
}

// ---- Export a Printer: the default printer and Printer Setup ---------------

TEST_F(PrinterWindows, UseDefaultPrinterAndPrinterSetupChooseTheLocalPrinter) {
    put(windir_, "win.ini", "[windows]\r\ndevice=Office,HP LaserJet 4,LPT2:\r\n");
    printcap("");
    CExportedPrinters* dialog = printers_dialog();

    Strings offered;
    std::string after_default, after_cancel, after_choice;
    bool setup_while_checked = true, setup_while_cleared = false;
    when_modal([&](QDialog* edit) {
        auto* use_default = child<QCheckBox>(edit, "useDefault");
        auto* setup = child<QPushButton>(edit, "printerSetup");
        auto* selection = child<QLabel>(edit, "selection");
        QTest::mouseClick(use_default, Qt::LeftButton);
        setup_while_checked = setup->isEnabled();
        after_default = selection->text().toStdString();
        QTest::mouseClick(use_default, Qt::LeftButton);
        setup_while_cleared = setup->isEnabled();

        when_modal([](QDialog* chooser) { click(chooser, "cancelButton"); });
        click(edit, "printerSetup");
        after_cancel = selection->text().toStdString();

        when_modal([&](QDialog* chooser) {
            auto* list = child<QTreeWidget>(chooser, "destinations");
            for (int row = 0; row < list->topLevelItemCount(); ++row) {
                QTreeWidgetItem* item = list->topLevelItem(row);
                offered.push_back((item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
            }
            list->setCurrentItem(list->topLevelItem(1));
            click(chooser, "okButton");
        });
        click(edit, "printerSetup");
        after_choice = selection->text().toStdString();
        QTest::keyClicks(child<QLineEdit>(edit, "printerName"), "office");
        click(edit, "okButton");
    });
    click(dialog, "newButton");

    EXPECT_FALSE(setup_while_checked);
    EXPECT_TRUE(setup_while_cleared);
    EXPECT_EQ(after_default, "Office on LPT2:");
    EXPECT_EQ(after_cancel, "Office on LPT2:");
    EXPECT_EQ(offered, (Strings{"LaserQ|Generic PostScript Printer|socket://10.0.0.5:9100",
                                "Office|HP LaserJet 4, hpcups 3.22|ipp://printsrv/printers/office,a",
                                "Plotter||usb://Plotter/1"}));
    // Commas from the spooler would shift the fields: they become blanks.
    EXPECT_EQ(after_choice, "Office on ipp://printsrv/printers/office a");
    const std::string line = "office,HP LaserJet 4  hpcups 3.22,Office,ipp://printsrv/printers/office a,\r\n";
    EXPECT_EQ(printcap_file(), line);
    printcap_load();
    ASSERT_EQ(printcap_entries().size(), 1u);
    EXPECT_EQ(printcap_entries()[0].driver, "HP LaserJet 4  hpcups 3.22");
    EXPECT_EQ(printcap_entries()[0].comment, "");
}

TEST_F(PrinterWindows, UseDefaultPrinterIsKeptForTheNextNewEntry) {
    put(windir_, "win.ini", "[windows]\r\ndevice=Office,PS,LPT2:\r\n");
    printcap("");
    CExportedPrinters* dialog = printers_dialog();
    when_modal([](QDialog* edit) {
        QTest::mouseClick(child<QCheckBox>(edit, "useDefault"), Qt::LeftButton);
        QTest::keyClicks(child<QLineEdit>(edit, "printerName"), "any");
        click(edit, "okButton");
    });
    click(dialog, "newButton");
    EXPECT_EQ(printcap_file(), "any,default,Office,LPT2:,\r\n");

    bool checked = false, setup_enabled = true;
    when_modal([&](QDialog* edit) {
        checked = child<QCheckBox>(edit, "useDefault")->isChecked();
        setup_enabled = child<QPushButton>(edit, "printerSetup")->isEnabled();
        click(edit, "cancelButton");
    });
    click(dialog, "newButton");
    EXPECT_TRUE(checked);
    EXPECT_FALSE(setup_enabled);
}

// ---- Pictures ----------------------------------------------------------------

// Writes printer_queue.png and exported_printers.png into the directory named
// by NETD_SCREENSHOT_DIR; skipped without it.
TEST_F(PrinterWindows, Screenshots) {
    const char* directory = std::getenv("NETD_SCREENSHOT_DIR");
    if (!directory || !*directory)
        GTEST_SKIP() << "NETD_SCREENSHOT_DIR names no directory";
    put(windir_, "win.ini", "[windows]\r\ndevice=LaserQ,Generic PostScript Printer,file:/dev/null\r\n");
    job("cf734201.nfs", "report.prn", "R", "alice");
    job("cf734288.nfs", "memo.txt", "M", "bob");
    printcap("laser,HP LaserJet 4,office_laser,ipp://printsrv/printers/office_laser,\r\n"
             "draft,Generic PostScript Printer,draft_room,socket://10.0.0.5:9100,\r\n"
             "any,default,LaserQ,file:/dev/null,\r\n");
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);
    click_row(jobs(queue), "ID: cf734201.nfs");
    EXPECT_TRUE(queue->grab().save(QString::fromLocal8Bit(directory) + "/printer_queue.png"));
    CExportedPrinters* dialog = printers_dialog();
    click_row(child<QListWidget>(dialog, "printerList"), "laser");
    EXPECT_TRUE(dialog->grab().save(QString::fromLocal8Bit(directory) + "/exported_printers.png"));
}

}  // namespace
