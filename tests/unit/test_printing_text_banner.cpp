// The banner page as a text document, for the service edition.

#include "printing/banner.h"
#include "printing/text_banner.h"
#include "printing_fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Draws `rows` as the despooler does: a row a line height further down.
bool draw(plat::PrintCanvas& canvas, const std::vector<std::string>& rows) {
    if (!canvas.start_doc("job1.prn"))
        return false;
    canvas.start_page();
    for (size_t row = 0; row < rows.size(); ++row)
        if (!rows[row].empty())
            canvas.text_out(0, static_cast<int>(row) * canvas.line_height(), rows[row]);
    canvas.end_page();
    return canvas.end_doc();
}

TEST(TextBanner, TheRowsReachTheQueueAsTextLinesOfOnePage) {
    FakeSpooler spooler;
    printing::TextBannerMaker maker(&spooler);
    auto canvas = maker.make("LaserQ");
    ASSERT_TRUE(canvas);
    int width = canvas->horizontal_resolution() / canvas->average_char_width() - 1;
    std::vector<std::string> rows = banner_rows({"alice", "pc17", "job1.prn", 0}, width);
    ASSERT_TRUE(draw(*canvas, rows));

    std::string expected;
    for (const std::string& row : rows)
        expected += row + "\n";
    EXPECT_EQ(spooler.raw, expected + "\f");
    EXPECT_EQ(spooler.calls, (std::vector<std::string>{"open LaserQ", "start_doc job1.prn (banner) TEXT", "end_doc",
                                                       "close"}))
        << "a document of its own, for the spooler to type as text";
}

TEST(TextBanner, NothingDrawnSendsNothingAndAFailedQueueIsReported) {
    FakeSpooler spooler;
    printing::TextBannerMaker maker(&spooler);
    EXPECT_TRUE(draw(*maker.make("LaserQ"), {}));
    EXPECT_TRUE(spooler.calls.empty());

    spooler.fail = {"start_doc"};
    EXPECT_FALSE(draw(*maker.make("LaserQ"), {"row"}));
    spooler.fail = {"write"};
    EXPECT_FALSE(draw(*maker.make("LaserQ"), {"row"}));
    EXPECT_EQ(spooler.calls.back(), "close");
    EXPECT_NE(std::find(spooler.calls.begin(), spooler.calls.end(), "abort"), spooler.calls.end());
}

}  // namespace
