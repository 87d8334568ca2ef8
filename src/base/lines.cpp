#include "base/lines.h"

bool LineReader::next(std::string_view& line) {
    if (pos_ >= text_.size())
        return false;
    size_t feed = text_.find('\n', pos_);
    size_t stop = feed == std::string_view::npos ? text_.size() : feed;
    size_t end = stop;
    if (end > pos_ && text_[end - 1] == '\r' && (feed != std::string_view::npos || final_cr_ == FinalCr::line_end))
        --end;
    line = text_.substr(pos_, end - pos_);
    end_ = text_.substr(end, (feed == std::string_view::npos ? stop : feed + 1) - end);
    pos_ = feed == std::string_view::npos ? text_.size() : feed + 1;
    return true;
}

std::string text_mode_line(std::string_view line, const LineReader& lines) {
    std::string text(line);
    if (!lines.line_end().empty())
        text += '\n';
    return text;
}
