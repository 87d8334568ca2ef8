// The printer windows with the real services in this process, against a
// private print scheduler with two queues: Printer Setup offers the
// scheduler's queues and the choice lands in printcap; with the queue window
// open, a PC client's print hand-over over the wire is answered, printed and
// followed by the window's job list.
//
// The windows have to be driven with Qt's test events, which only reach
// widgets of the same process, so the services run here too, on this
// thread, polled between window events as netd's main loop does; the client
// runs on a second thread. The test binary runs in a private network
// namespace, where the services' fixed ports are free.

#include "when_modal.h"
#include "cups_fixture.h"
#include "harness.h"
#include "nfs_client.h"

extern "C" {
#include "pcnfsd.h"
}

#include "core/config.h"
#include "nfs/reply_buffer.h"
#include "gui/commands.h"
#include "gui/message_boxes.h"
#include "gui/print_canvas.h"
#include "gui/printer_windows.h"
#include "net/net.h"
#include "platform/msgbox.h"
#include "platform/printer.h"
#include "platform/pump.h"
#include "printing/printcap.h"
#include "server/startup.h"
#include "server/test_seam.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class RecordingMain : public CommandTarget {
public:
    void run_command(int id) override { commands.push_back(id); }
    std::vector<int> commands;
};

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

Strings lines_of(const QListWidget* list) {
    Strings lines;
    for (int row = 0; row < list->count(); ++row)
        lines.push_back(list->item(row)->text().toStdString());
    return lines;
}

// What a PC client sees of one print hand-over.
struct HandOver {
    std::string failure;  // the step that failed, "" when all went through
    int status = -1;      // PR_START's status
};

// Login, PR_INIT, the print file written over NFS, PR_START: as a PC client
// does it. Runs on the client's thread.
HandOver hand_over(const std::string& file_name, const std::string& data) {
    HandOver result;
    CLIENT* pcnfsd = udp_client(747, PCNFSDPROG, PCNFSDV2, 400);
    if (!pcnfsd)
        return {"no PCNFSD client"};
    auto obscure = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>((static_cast<unsigned char>(c) ^ 0xDB) & 0x7F);
        return text;
    };
    std::string id = obscure("alice"), password = obscure("secret");
    char client_name[] = "pc17", empty[] = "", printer[] = "laser", user[] = "alice";
    std::string file = file_name;
    pc_v2_auth_args auth_args{client_name, id.data(), password.data(), empty};
    pc_v2_auth_results login{};
    pc_v2_pr_init_args init_args{client_name, printer, empty};
    pc_v2_pr_init_results init{};
    pc_v2_pr_start_args start_args{client_name, printer, user, file.data(), empty, 1, empty};
    pc_v2_pr_start_results started{};
    if (call(pcnfsd, PCNFSD2_AUTH, xdrfn(xdr_pc_v2_auth_args), &auth_args, xdrfn(xdr_pc_v2_auth_results),
             &login) != RPC_SUCCESS ||
        login.stat != AUTH_RES_OK) {
        result.failure = "AUTH";
    } else if (call(pcnfsd, PCNFSD2_PR_INIT, xdrfn(xdr_pc_v2_pr_init_args), &init_args,
                    xdrfn(xdr_pc_v2_pr_init_results), &init) != RPC_SUCCESS ||
               init.stat != PI_RES_OK) {
        result.failure = "PR_INIT";
    } else {
        nfs_client::Mounted spool = nfs_client::mount(init.dir);
        nfs_client::Client nfs;
        if (spool.status != 0 || !nfs.ok()) {
            result.failure = "MNT";
        } else {
            nfs.as_user(login.uid, login.gid);
            nfs_client::DirOpReply created = nfs.create(spool.handle, file_name);
            bool written = created.status == NFS_OK;
            for (size_t offset = 0; written && offset < data.size(); offset += 8192)
                written = nfs.write(created.handle, static_cast<uint32_t>(offset), data.substr(offset, 8192)).status ==
                          NFS_OK;
            if (!written)
                result.failure = "NFS";
            else if (call(pcnfsd, PCNFSD2_PR_START, xdrfn(xdr_pc_v2_pr_start_args), &start_args,
                          xdrfn(xdr_pc_v2_pr_start_results), &started) != RPC_SUCCESS)
                result.failure = "PR_START";
            else
                result.status = started.stat;
        }
    }
    xdr_free(xdrfn(xdr_pc_v2_pr_start_results), reinterpret_cast<char*>(&started));
    xdr_free(xdrfn(xdr_pc_v2_pr_init_results), reinterpret_cast<char*>(&init));
    xdr_free(xdrfn(xdr_pc_v2_auth_results), reinterpret_cast<char*>(&login));
    clnt_destroy(pcnfsd);
    return result;
}

class PrinterWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "e2e_printer_windows";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);

        // The scheduler first: it points this process's libcups at itself.
        cups_ = new CupsServer;
        ASSERT_TRUE(cups_->ready()) << "the scheduler did not start";
        ASSERT_TRUE(cups_->add_queue("office", true));
        // The second queue's make and model holds a comma, as many do.
        std::string ppd = CupsServer::read(cups_->dir() + "/pass.ppd");
        for (const char* key : {"*ModelName: \"Pass Through\"", "*NickName: \"Pass Through\""}) {
            std::string line = key;
            line.insert(line.size() - 1, ", Annex Edition");
            ppd.replace(ppd.find(key), std::string(key).size(), line);
        }
        std::ofstream(cups_->dir() + "/annex.ppd", std::ios::binary) << ppd;
        ASSERT_TRUE(CupsServer::run({"lpadmin", "-p", "annex", "-E", "-v", "file:" + cups_->output_path("annex"),
                                     "-P", cups_->dir() + "/annex.ppd"}));

        install_ = new TestInstall;
        install_->write_c("velta/nfsusers", "alice secret 500 100\r\n");
        install_->write_c("velta/printcap", "laser,Pass Through,office,file:/dev/null,\r\n");
        setenv("WINDIR", install_->windir().c_str(), 1);
        plat::set_message_box_hook([](const plat::MessageBoxCall& call) {
            boxes_.push_back("[" + call.caption + "] " + call.text);
            return call.buttons == plat::MbButtons::yes_no ? plat::mb_yes : plat::mb_ok;
        });

        // As netd starts: Qt's boxes and printing, configuration, services,
        // then the printers table.
        install_qt_message_boxes();
        install_qt_print_canvas();
        check_ini();
        compose_exports_path();
        ASSERT_EQ(netd_start(), 0);
        set_started();
        ASSERT_TRUE(alloc_reply_buffer());
        printcap_load();
        plat::set_message_pump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });

        owner_ = new QWidget;
        owner_->show();
    }

    static void TearDownTestSuite() {
        delete owner_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        plat::set_message_pump(nullptr);
        if (netd_started()) {
            shutdown_release_tables();
            shutdown_close_services();
        }
        plat::set_message_box_hook(nullptr);
        plat::set_message_boxes(nullptr);
        plat::set_canvas_maker(nullptr);
        delete install_;
        delete cups_;
        delete app_;
    }

    // One turn of the main loop after another: every ready service socket,
    // then the window events, until `done` or the time is up.
    static bool serve_until(const std::function<bool()>& done, int timeout_ms = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            net_serve_ready(5);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return true;
    }

    // A client's hand-over on its own thread while this one serves it.
    static HandOver served_hand_over(const std::string& file, const std::string& data) {
        std::atomic<bool> finished{false};
        HandOver result;
        std::thread client([&] {
            result = hand_over(file, data);
            finished = true;
        });
        EXPECT_TRUE(serve_until([&] { return finished.load(); }));
        client.join();
        return result;
    }

    static QDialog* open_queue() {
        show_printer_queue(owner_, main_, ID_HELP);
        auto* queue = owner_->findChild<QDialog*>(QStringLiteral("printerQueue"));
        EXPECT_NE(queue, nullptr);
        return queue;
    }

    static std::string data_of(size_t size, int seed) {
        std::string data;
        for (size_t i = 0; i < size; ++i)
            data.push_back(static_cast<char>((i * 131 + seed + i / 256) & 0xFF));
        return data;
    }

    static inline QApplication* app_ = nullptr;
    static inline CupsServer* cups_ = nullptr;
    static inline TestInstall* install_ = nullptr;
    static inline QWidget* owner_ = nullptr;
    static inline RecordingMain main_;
    static inline Strings boxes_;
};

TEST_F(PrinterWindows, PrinterSetupOffersEveryQueueAndTheChoiceLandsInPrintcap) {
    ASSERT_TRUE(netd_started());
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);

    Strings offered;
    std::string chosen;
    when_modal([&](QDialog* printers) {
        when_modal([&](QDialog* edit) {
            auto* use_default = child<QCheckBox>(edit, "useDefault");
            if (use_default->isChecked())
                QTest::mouseClick(use_default, Qt::LeftButton);
            when_modal([&](QDialog* setup) {
                auto* list = child<QTreeWidget>(setup, "destinations");
                for (int row = 0; row < list->topLevelItemCount(); ++row)
                    offered.push_back(list->topLevelItem(row)->text(0).toStdString());
                for (int row = 0; row < list->topLevelItemCount(); ++row)
                    if (list->topLevelItem(row)->text(0) == "annex")
                        list->setCurrentItem(list->topLevelItem(row));
                click(setup, "okButton");
            });
            click(edit, "printerSetup");
            chosen = child<QWidget>(edit, "selection")->property("text").toString().toStdString();
            QTest::keyClicks(child<QLineEdit>(edit, "printerName"), "lab");
            click(edit, "okButton");
        });
        click(printers, "newButton");
        click(printers, "okButton");
    });
    click(queue, "printersButton");

    EXPECT_EQ(offered, (Strings{"annex", "office"}));
    const std::string uri = "file:" + cups_->output_path("annex");
    EXPECT_EQ(chosen, "annex on " + uri);
    EXPECT_EQ(CupsServer::read(install_->drive_c() + "/velta/printcap"),
              "laser,Pass Through,office,file:/dev/null,\r\n"
              "lab,Pass Through  Annex Edition,annex," + uri + ",\r\n");
    EXPECT_EQ(boxes_, Strings{});
    click(queue, "closeButton");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PrinterWindows, HandOverWhileTheQueueWindowIsOpenIsAnsweredPrintedAndFollowed) {
    ASSERT_TRUE(netd_started());
    QDialog* queue = open_queue();
    ASSERT_NE(queue, nullptr);
    auto* jobs = child<QListWidget>(queue, "jobList");
    ASSERT_NE(jobs, nullptr);
    Strings listed;
    QObject::connect(jobs->model(), &QAbstractItemModel::rowsInserted, jobs,
                     [&](const QModelIndex&, int first, int last) {
                         for (int row = first; row <= last; ++row)
                             listed.push_back(jobs->item(row)->text().toStdString());
                     });
    // No banner: each job is one document on the queue.
    click(queue, "bannerPage");
    EXPECT_EQ(lines_of(jobs), Strings{});

    const std::string report = data_of(20000, 1);
    HandOver first = served_hand_over("report.prn", report);
    EXPECT_EQ(first.failure, "");
    EXPECT_EQ(first.status, PS_RES_OK);
    ASSERT_TRUE(cups_->wait_completed(1));
    EXPECT_EQ(cups_->output("office"), report);
    ASSERT_EQ(listed.size(), 1u);  // shown before it printed
    EXPECT_TRUE(listed[0].starts_with("ID: cf")) << listed[0];
    EXPECT_TRUE(listed[0].ends_with(".nfs     User: alice      Filename: report.prn")) << listed[0];
    EXPECT_EQ(lines_of(jobs), Strings{});

    // Paused, the next job is answered and waits in the list until Resume.
    click(queue, "abortButton");
    const std::string memo = data_of(3000, 2);
    HandOver second = served_hand_over("memo.prn", memo);
    EXPECT_EQ(second.failure, "");
    EXPECT_EQ(second.status, PS_RES_OK);
    ASSERT_EQ(lines_of(jobs).size(), 1u);
    EXPECT_TRUE(lines_of(jobs)[0].ends_with("Filename: memo.prn")) << lines_of(jobs)[0];
    EXPECT_EQ(cups_->jobs("all").size(), 1u);
    EXPECT_EQ(queue->windowTitle(), "PCNFSD Printer Queue [PAUSED]");

    click(queue, "resumeButton");
    EXPECT_EQ(queue->windowTitle(), "PCNFSD Printer Queue");
    EXPECT_EQ(lines_of(jobs), Strings{});
    ASSERT_TRUE(cups_->wait_completed(2));
    EXPECT_EQ(cups_->output("office"), memo);
    EXPECT_EQ(boxes_, Strings{});
}

}  // namespace
