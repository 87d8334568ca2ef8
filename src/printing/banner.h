#pragma once

#include <ctime>
#include <string>
#include <vector>

// The banner page printed before a job: four rows of X, the user name in big
// letters, then who asked for the job, when, and which file it is.

// A glyph of BannerFont: six rows of at most six columns, '#' where the ink
// character goes, '.' where the cell stays blank.
constexpr int kBannerGlyphRows = 6;
constexpr int kBannerCellWidth = 8;
constexpr int kBannerGridWidth = 128;  // also the widest line the page takes
constexpr int kBannerBlockMax = kBannerGridWidth / kBannerCellWidth;

// The glyph of a letter (either case) or digit, and its ink character (the
// capital for a letter); nullptr for any other character.
const char* const* banner_glyph(char c, char* ink = nullptr);

struct BannerText {
    std::string user;
    std::string client;
    std::string spool_file;
    std::time_t when = 0;
};

// The page as text rows, row i to be drawn i line heights below the top;
// empty rows draw nothing. `width` is the page's characters per line (W).
// A page too narrow for one glyph cell gets the text rows without big letters.
std::vector<std::string> banner_rows(const BannerText& text, int width);

// The row of the "Requested id" line after `blocks` blocks of big letters.
inline int banner_requested_row(int blocks) { return 6 + 8 * blocks + 3; }
