#include "printing/banner.h"

#include <algorithm>
#include <cstdio>

namespace {

// Letters A to Z, then digits 0 to 9.
const char* const kFont[36][kBannerGlyphRows] = {
    {"..#...", "..#...", ".#.#..", ".#.#..", "#####.", "#...#."},  // A
    {"####..", "#...#.", "####..", "#...#.", "#...#.", "####.."},  // B
    {".###..", "#...#.", "#.....", "#.....", "#...#.", "####.."},  // C
    {"####..", "#...#.", "#...#.", "#...#.", "#...#.", "####.."},  // D
    {"#####.", "#.....", "####..", "#.....", "#.....", "#####."},  // E
    {"#####.", "#.....", "####..", "#.....", "#.....", "#....."},  // F
    {".####.", "#.....", "#.....", "#..###", "#...#.", ".####."},  // G
    {"#...#.", "#...#.", "#####.", "#...#.", "#...#.", "#...#."},  // H
    {".###..", "..#...", "..#...", "..#...", "..#...", ".###.."},  // I
    {".####.", "...#..", "...#..", "...#..", "#..#..", ".##..."},  // J
    {"#..#..", "#.#...", "##....", "#.#...", "#..#..", "#...#."},  // K
    {"#.....", "#.....", "#.....", "#.....", "#.....", "#####."},  // L
    {"#....#", "##..##", "#.##.#", "#....#", "#....#", "#....#"},  // M
    {"#....#", "##...#", "#.#..#", "#..#.#", "#...##", "#....#"},  // N
    {".####.", "#....#", "#....#", "#....#", "#....#", ".####."},  // O
    {"#####.", "#....#", "#....#", "#####.", "#.....", "#....."},  // P
    {".###..", "#...#.", "#...#.", "#.#.#.", "#..##.", ".###.#"},  // Q
    {"####..", "#...#.", "####..", "#.#...", "#..#..", "#...#."},  // R
    {".####.", "#.....", ".####.", ".....#", "#....#", ".####."},  // S
    {"#####.", "..#...", "..#...", "..#...", "..#...", "..#..."},  // T
    {"#...#.", "#...#.", "#...#.", "#...#.", "#...#.", ".###.."},  // U
    {"#...#.", "#...#.", "#...#.", ".#.#..", ".#.#..", "..#..."},  // V
    {"#...#.", "#...#.", "#.#.#.", "#.#.#.", ".#.#..", ".#.#.."},  // W
    {"#....#", ".#..#.", "..##..", "..##..", ".#..#.", "#....#"},  // X
    {".#...#", "..#.#.", "...#..", "..#...", ".#....", "#....."},  // Y
    {"######", "....#.", "...#..", "..#...", ".#....", "######"},  // Z
    {"..##..", ".#..#.", "#....#", "#....#", ".#..#.", "..##.."},  // 0
    {"..#...", ".##...", "..#...", "..#...", "..#...", ".###.."},  // 1
    {".###..", "#...#.", "...#..", "..#...", ".#....", "#####."},  // 2
    {"####..", "....#.", "..##..", "....#.", "#...#.", ".###.."},  // 3
    {"...#..", "..#...", ".#.#..", "#..#..", ".#####", "...#.."},  // 4
    {"#####.", "#.....", "####..", "....#.", "#...#.", ".###.."},  // 5
    {".###..", "#...#.", "#.....", "####..", "#...#.", ".###.."},  // 6
    {"#####.", "...#..", "..#...", ".#....", ".#....", ".#...."},  // 7
    {".###..", "#...#.", ".###..", "#...#.", "#...#.", ".###.."},  // 8
    {".###..", "#...#.", ".####.", "....#.", "#...#.", ".###.."},  // 9
};

// The line of the C library's ctime, its line feed turned into a space. Built
// here because strftime would follow the locale that the toolkit sets.
std::string ctime_text(std::time_t when) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    if (!localtime_r(&when, &local))
        return " ";
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d ", kDays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return text;
}

}  // namespace

const char* const* banner_glyph(char c, char* ink) {
    int index;
    char capital = c;
    if (c >= 'a' && c <= 'z')
        capital = static_cast<char>(c - 'a' + 'A');
    if (capital >= 'A' && capital <= 'Z')
        index = capital - 'A';
    else if (c >= '0' && c <= '9')
        index = 26 + (c - '0');
    else
        return nullptr;
    if (ink)
        *ink = capital;
    return kFont[index];
}

std::vector<std::string> banner_rows(const BannerText& text, int width) {
    const size_t w = static_cast<size_t>(std::clamp(width, 0, kBannerGridWidth));
    const size_t per_block = std::min<size_t>(w / kBannerCellWidth, kBannerBlockMax);

    std::vector<std::string> rows(6);
    for (int row = 0; row < 4; ++row)
        rows[row].assign(w, 'X');

    // At least one block, blank for an empty name; none when not even one
    // cell fits, since no block could ever take a character.
    size_t blocks = 0;
    if (per_block > 0) {
        size_t next = 0;
        do {
            std::string grid[kBannerGlyphRows];
            for (std::string& line : grid)
                line.assign(kBannerGridWidth, ' ');
            for (size_t i = 0; i < per_block && next < text.user.size(); ++i, ++next) {
                char ink = 0;
                const char* const* glyph = banner_glyph(text.user[next], &ink);
                if (!glyph)
                    continue;
                for (int r = 0; r < kBannerGlyphRows; ++r)
                    for (size_t c = 0; glyph[r][c]; ++c)
                        if (glyph[r][c] == '#')
                            grid[r][kBannerCellWidth * i + c] = ink;
            }
            for (const std::string& line : grid)
                rows.push_back(line.substr(0, w));
            rows.resize(rows.size() + 2);
            ++blocks;
        } while (next < text.user.size());
    }

    const size_t requested = static_cast<size_t>(banner_requested_row(static_cast<int>(blocks)));
    rows.resize(requested + 5);
    rows[requested] = "Requested id: " + text.client + "    Printer: PCNFSD";
    rows[requested + 2] = ctime_text(text.when);
    rows[requested + 4] = "File Name: " + text.spool_file + " ";
    return rows;
}
