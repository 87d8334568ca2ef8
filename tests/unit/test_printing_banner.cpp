// The banner page as text rows.

#include "printing/banner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks how banner_rows turns a BannerText into printable rows and how banner_glyph maps
// characters onto its font. The name is drawn in blocks of 8-column cells, as many per block as
// the width holds, up to 16. Each block's 6 glyph rows start at row 6 + 8 * block and are followed
// by two empty rows. The text rows come after the last block. text_for fixes the host, file and
// time, so each test can name the exact row it expects. cell and drawn let a test compare any cell
// with its glyph.
BannerText text_for(const std::string& user) { return {user, "pc17", "job1.prn", 0}; }

// The characters that block `block`, glyph row `r`, cell `i` holds.
std::string cell(const std::vector<std::string>& rows, int block, int r, int i) {
    // Example: block 1, glyph row 2, cell 3 reads row 16, columns 24 to 31; at() throws if the row
    // is missing.
    return rows.at(static_cast<size_t>(6 + 8 * block + r)).substr(static_cast<size_t>(8 * i), 8);
}

// The cell as the font draws character `c`: its glyph, '#' replaced by `ink`.
std::string drawn(char c, char ink, int r) {
    // A null glyph, for a character the font lacks, leaves the expected cell as eight spaces.
    const char* const* glyph = banner_glyph(c);
    std::string expected(8, ' ');
    for (size_t col = 0; glyph && glyph[r][col]; ++col)
        if (glyph[r][col] == '#')
            expected[col] = ink;
    return expected;
}

// 79 / 8 gives 9 cells per block, so 20 letters split into 9, 9 and 2.
TEST(BannerLayout, TwentyLettersAtSeventyNineColumnsMakeBlocksOfNineNineAndTwo) {
    const std::string name = "ABCDEFGHIJKLMNOPQRST";
    std::vector<std::string> rows = banner_rows(text_for(name), 79);

    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(rows[row], std::string(79, 'X')) << row;
    const int per_block[] = {9, 9, 2};
    size_t next = 0;
    for (int block = 0; block < 3; ++block) {
        for (int r = 0; r < 6; ++r) {
            const std::string& row = rows[static_cast<size_t>(6 + 8 * block + r)];
            ASSERT_EQ(row.size(), 79u);
            for (int i = 0; i < per_block[block]; ++i)
                EXPECT_EQ(cell(rows, block, r, i), drawn(name[next + i], name[next + i], r)) << block << r << i;
            // Past the block's last cell the row holds only spaces, padded out to the full width.
            EXPECT_EQ(row.find_first_not_of(' ', 8 * per_block[block]), std::string::npos);
        }
        EXPECT_EQ(rows[static_cast<size_t>(12 + 8 * block)], "");
        EXPECT_EQ(rows[static_cast<size_t>(13 + 8 * block)], "");
        next += static_cast<size_t>(per_block[block]);
    }
    ASSERT_EQ(rows.size(), 38u);  // R = 30, the last line on row R + 7
    EXPECT_EQ(rows[33], "Requested id: pc17    Printer: PCNFSD");
    EXPECT_EQ(rows[37], "File Name: job1.prn ");
    for (int row : {31, 32, 34, 36})
        EXPECT_EQ(rows[row], "") << row;
}

// "ab-1" takes four cells, 32 columns: 'a' and 'b' drawn with capital ink, '-' left blank.
TEST(BannerLayout, SmallLettersTakeTheCapitalAndOtherCharactersStayBlank) {
    std::vector<std::string> rows = banner_rows(text_for("ab-1"), 79);
    const char* expected[6] = {
        "  A     BBBB              1     ",
        "  A     B   B            11     ",
        " A A    BBBB              1     ",
        " A A    B   B             1     ",
        "AAAAA   B   B             1     ",
        "A   A   BBBB             111    ",
    };
    for (int r = 0; r < 6; ++r) {
        std::string row = rows[static_cast<size_t>(6 + r)];
        EXPECT_EQ(row.substr(0, 32), expected[r]) << r;
        EXPECT_EQ(row.find_first_not_of(' ', 32), std::string::npos) << r;
    }
    EXPECT_EQ(rows[17], "Requested id: pc17    Printer: PCNFSD");
}

// Rows 6 to 11 are the single blank block, so the requested line falls at 6 + 8 + 3 = 17.
TEST(BannerLayout, EmptyNameStillPrintsOneBlankBlock) {
    std::vector<std::string> rows = banner_rows(text_for(""), 79);
    for (int row = 6; row < 12; ++row)
        EXPECT_EQ(rows[row], std::string(79, ' '));
    EXPECT_EQ(rows[17], "Requested id: pc17    Printer: PCNFSD");
}

TEST(BannerLayout, BlockSizeFollowsThePageWidth) {
    struct Case {
        int width;
        size_t name_length;
        int blocks;
        size_t row_width;
    } cases[] = {
        {8, 3, 3, 8},          // one cell per block
        {15, 2, 2, 15},        // 15 / 8 = 1
        {16, 2, 1, 16},
        {128, 16, 1, 128},     // 16 cells fill the grid
        {128, 17, 2, 128},
        {200, 17, 2, 128},     // never wider than the grid
        {7, 5, 0, 7},          // no cell fits: only the text rows
        {0, 5, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows = banner_rows(text_for(std::string(c.name_length, 'M')), c.width);
        // With no blocks, as at width 7 or 0, this is row 9, straight after the four X rows and
        // the two that follow them.
        const size_t requested = static_cast<size_t>(6 + 8 * c.blocks + 3);
        ASSERT_EQ(rows.size(), requested + 5) << c.width << " " << c.name_length;
        EXPECT_EQ(rows[requested], "Requested id: pc17    Printer: PCNFSD") << c.width;
        EXPECT_EQ(rows[0].size(), c.row_width) << c.width;
        for (int block = 0; block < c.blocks; ++block)
            EXPECT_EQ(rows[static_cast<size_t>(6 + 8 * block)].size(), c.row_width) << c.width;
    }
}

TEST(BannerLayout, DateRowIsTheCtimeLineWithASpaceForItsLineFeed) {
    const char* saved = std::getenv("TZ");
    std::string saved_tz = saved ? saved : "";
    // UTC makes the ctime text the same on every host; the caller's TZ is put back at the end.
    setenv("TZ", "UTC", 1);
    tzset();
    BannerText text = text_for("x");
    text.when = 1700000000;  // a two-digit day
    std::vector<std::string> rows = banner_rows(text, 79);
    EXPECT_EQ(rows[19], "Tue Nov 14 22:13:20 2023 ");
    // Three days after the epoch: a one-digit day, which ctime pads with a space.
    text.when = 86400 * 3;
    rows = banner_rows(text, 79);
    EXPECT_EQ(rows[19], "Sun Jan  4 00:00:00 1970 ");
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(BannerFont, InkIsTheCapitalOrTheDigit) {
    char ink = 0;
    ASSERT_NE(banner_glyph('q', &ink), nullptr);
    EXPECT_EQ(ink, 'Q');
    ASSERT_NE(banner_glyph('7', &ink), nullptr);
    EXPECT_EQ(ink, '7');
    EXPECT_EQ(banner_glyph('q'), banner_glyph('Q'));
    // '@', '[', '`' and '{' sit just outside the letter ranges, so they check the range bounds.
    for (char c : {'-', ' ', '@', '[', '`', '{', '\xC4'})
        EXPECT_EQ(banner_glyph(c), nullptr) << int(c);
}

}  // namespace
