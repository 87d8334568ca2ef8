#pragma once

// A main window on a test installation: netd's, or nfsconsole's when opened
// with the console's options. The message boxes it shows are recorded and
// answered with `answer_`.

#include "gui/mainframe.h"
#include "install_env.h"
#include "platform/msgbox.h"

#include <QLabel>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <vector>

class FrameFixture : public InstallEnv {
protected:
    void SetUp() override {
        InstallEnv::SetUp();
        plat::set_message_box_hook([this](const plat::MessageBoxCall& call) {
            boxes_.push_back(call);
            return answer_;
        });
    }

    void TearDown() override {
        frame_.reset();
        plat::set_message_box_hook(nullptr);
        InstallEnv::TearDown();
    }

    CMainFrame& open(const std::string& exports, FrameOptions options = {}) {
        put(cdrive_, "velta/exports", exports);
        frame_ = std::make_unique<CMainFrame>(options);
        frame_->load_exports(exports_path());
        frame_->show();
        frame_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
        return *frame_;
    }

    QListView* list() const { return frame_->findChild<QListView*>("exportList"); }
    QToolButton* button(const char* word) const { return frame_->findChild<QToolButton*>(word); }
    QString status() const { return frame_->findChild<QLabel*>("statusPane")->text(); }

    QStringList rows() const {
        QStringList texts;
        QAbstractItemModel* model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 0).data().toString();
        return texts;
    }

    QPoint row_point(int row) const {
        return QPoint(20, list()->visualRect(list()->model()->index(row, 0)).center().y());
    }
    void click_row(int row) { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, row_point(row)); }

    std::string exports_file() const { return slurp(cdrive_ / "velta/exports"); }

    std::unique_ptr<CMainFrame> frame_;
    std::vector<plat::MessageBoxCall> boxes_;
    int answer_ = plat::mb_yes;
};
