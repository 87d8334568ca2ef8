// The line reader of the data files and the drive letter rules.

#include "base/drive.h"
#include "base/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each line with its line end after a "|".
std::vector<std::string> lines_of(std::string_view text, LineReader::FinalCr final_cr = LineReader::FinalCr::data) {
    std::vector<std::string> lines;
    LineReader reader(text, final_cr);
    std::string_view line;
    while (reader.next(line))
        lines.push_back(std::string(line) + "|" + std::string(reader.line_end()));
    return lines;
}

TEST(LineReader, LineEnds) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines_of(""), Lines{});
    EXPECT_EQ(lines_of("a\r\nb\nc"), (Lines{"a|\r\n", "b|\n", "c|"}));
    EXPECT_EQ(lines_of("a\r\n"), (Lines{"a|\r\n"}));
    EXPECT_EQ(lines_of("\n\r\n"), (Lines{"|\n", "|\r\n"}));
    // Only the carriage return right before a line feed belongs to the line end.
    EXPECT_EQ(lines_of("a\rb\r\r\n\r"), (Lines{"a\rb\r|\r\n", "\r|"}));
    EXPECT_EQ(lines_of("a\r\r", LineReader::FinalCr::line_end), (Lines{"a\r|\r"}));
    EXPECT_EQ(lines_of("a\r\nb\r\n", LineReader::FinalCr::line_end), (Lines{"a|\r\n", "b|\r\n"}));
    EXPECT_EQ(lines_of(std::string("a\0b\n", 4)), (Lines{std::string("a\0b|\n", 5)}));
}

TEST(DriveLetters, NumbersFoldCaseAndLettersAreWrittenLowerCase) {
    EXPECT_EQ(drive_number('a'), 1);
    EXPECT_EQ(drive_number('A'), 1);
    EXPECT_EQ(drive_number('c'), 3);
    EXPECT_EQ(drive_number('C'), 3);
    EXPECT_EQ(drive_number('Z'), 26);
    EXPECT_EQ(drive_letter(3), 'c');
    EXPECT_EQ(drive_letter(26, LetterCase::upper), 'Z');
    EXPECT_EQ(drive_number_of("D:\\dir"), 4);
    EXPECT_EQ(drive_number_of(""), 0);
    EXPECT_TRUE(is_drive_letter('q') && is_drive_letter('Q'));
    EXPECT_FALSE(is_drive_letter('1') || is_drive_letter('\\') || is_drive_letter('\xE4'));
    // Every byte comes back from its number, letters in lower case.
    for (int c = 0; c < 256; ++c) {
        char byte = static_cast<char>(c);
        char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : byte;
        EXPECT_EQ(drive_letter(drive_number(byte)), lower) << c;
    }
}

// Handles keep the letter's case in their drive code: c is 3, C is -29.
TEST(DriveLetters, HandleCodesKeepTheCase) {
    EXPECT_EQ(drive_handle_code('c'), 3);
    EXPECT_EQ(drive_handle_code('C'), 3 - 32);
    EXPECT_EQ(drive_handle_code('a'), 1);
    EXPECT_EQ(drive_handle_code('Z'), 26 - 32);
    EXPECT_EQ(drive_handle_code('\\'), '\\' - 0x60);
    EXPECT_EQ(drive_handle_code('\xE4'), 0xE4 - 0x60);
}

}  // namespace
