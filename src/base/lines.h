#pragma once

#include <string>
#include <string_view>

// The programs' data files are text whose lines end in CR LF; a line feed
// alone ends a line as well, and the last line may have no line end. A
// carriage return anywhere else is part of its line. Each reader keeps its
// own file's limits (line lengths, where the file ends) on top of this.
class LineReader {
public:
    // What a carriage return at the very end of the text, with no line feed
    // after it, is: part of the last line, or that line's (cut short) end.
    enum class FinalCr { data, line_end };

    explicit LineReader(std::string_view text, FinalCr final_cr = FinalCr::data)
        : text_(text), final_cr_(final_cr) {}

    // The next line, without its line end; false after the last one.
    bool next(std::string_view& line);
    // The line end of the line read last: "\r\n", "\n", or "" for the last
    // line of a text that does not end in one ("\r" with FinalCr::line_end).
    std::string_view line_end() const { return end_; }

private:
    std::string_view text_;
    FinalCr final_cr_;
    size_t pos_ = 0;
    std::string_view end_;
};

// `line`, just read from `lines`, as a text-mode read gives it: a CR LF or LF
// line end becomes one LF, and a last line without one gets none. Readers
// written for such reads keep working on these lines.
std::string text_mode_line(std::string_view line, const LineReader& lines);
