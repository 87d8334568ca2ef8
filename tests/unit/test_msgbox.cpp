// Message boxes as the services raise them: the standard-error line unless a
// window system's boxes are installed and can be shown, and what those get.

#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

class RecordingBoxes : public plat::MessageBoxes {
public:
    bool ready() const override { return ready_; }
    int show(const plat::MessageBoxCall& call) override {
        calls.push_back(call);
        return plat::mb_no;
    }
    bool ready_ = true;
    std::vector<plat::MessageBoxCall> calls;
};

// Sets or clears one environment variable for the life of the object.
class EnvValue {
public:
    EnvValue(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvValue() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class MessageBox : public ::testing::Test {
protected:
    void TearDown() override { plat::set_message_boxes(nullptr); }

    // The answer and what reached standard error.
    std::pair<int, std::string> box(const std::string& text, plat::MbButtons buttons) {
        testing::internal::CaptureStderr();
        int answer = plat::message_box(nullptr, text, "Caption", buttons, plat::MbIcon::error);
        return {answer, testing::internal::GetCapturedStderr()};
    }

    EnvValue display_{"DISPLAY", ":7"};
    EnvValue wayland_{"WAYLAND_DISPLAY", nullptr};
    EnvValue platform_{"QT_QPA_PLATFORM", nullptr};
};

TEST_F(MessageBox, WithNothingInstalledEachBoxIsOneLineAnsweredByItsDefaultButton) {
    struct Case {
        plat::MbButtons buttons;
        int answer;
    } cases[] = {
        {plat::MbButtons::ok, plat::mb_ok},
        {plat::MbButtons::ok_cancel, plat::mb_ok},
        {plat::MbButtons::yes_no, plat::mb_yes},
        {plat::MbButtons::yes_no_cancel, plat::mb_yes},
        {plat::MbButtons::retry_cancel, plat::mb_retry},
    };
    for (const Case& c : cases) {
        auto [answer, line] = box("first\r\nsecond\nthird", c.buttons);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(line, "[Caption] first\\nsecond\\nthird\n");
    }
}

TEST_F(MessageBox, InstalledBoxesShowWhatTheyCanAndAreToldWhetherToWait) {
    RecordingBoxes boxes;
    plat::set_message_boxes(&boxes);
    auto [answer, line] = box("asked", plat::MbButtons::yes_no);
    EXPECT_EQ(answer, plat::mb_no);
    EXPECT_EQ(line, "");
    {
        plat::ServingScope serving;
        box("while serving", plat::MbButtons::ok);
    }
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[0].caption, "Caption");
    EXPECT_EQ(boxes.calls[0].text, "asked");
    EXPECT_EQ(boxes.calls[0].buttons, plat::MbButtons::yes_no);
    EXPECT_EQ(boxes.calls[0].icon, plat::MbIcon::error);
    EXPECT_FALSE(boxes.calls[0].modeless);
    EXPECT_TRUE(boxes.calls[1].modeless);

    // Not ready yet, or no display: the line, whatever is installed.
    const auto line_of = [](const std::string& text, int answer) {
        return std::make_pair(answer, "[Caption] " + text + "\n");
    };
    boxes.ready_ = false;
    EXPECT_EQ(box("early", plat::MbButtons::yes_no), line_of("early", plat::mb_yes));
    boxes.ready_ = true;
    {
        EnvValue offscreen("QT_QPA_PLATFORM", "offscreen");
        EXPECT_EQ(box("offscreen", plat::MbButtons::ok), line_of("offscreen", plat::mb_ok));
    }
    {
        EnvValue no_display("DISPLAY", nullptr);
        EXPECT_EQ(box("no display", plat::MbButtons::ok), line_of("no display", plat::mb_ok));
    }

    // The tests' hook answers before anything else.
    plat::set_message_box_hook([](const plat::MessageBoxCall&) { return int(plat::mb_cancel); });
    EXPECT_EQ(box("hooked", plat::MbButtons::ok_cancel), std::make_pair(int(plat::mb_cancel), std::string()));
    plat::set_message_box_hook(nullptr);
    EXPECT_EQ(boxes.calls.size(), 2u);
}

}  // namespace
