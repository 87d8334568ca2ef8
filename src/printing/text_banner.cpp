#include "printing/text_banner.h"

#include <algorithm>
#include <map>
#include <utility>

namespace printing {

namespace {

// A line printer's page: one device pixel a character cell.
constexpr int kColumns = 80;

class TextBannerCanvas final : public plat::PrintCanvas {
public:
    TextBannerCanvas(plat::PrintSpooler& spooler, std::string device)
        : spooler_(spooler), device_(std::move(device)) {}

    int line_height() override { return 1; }
    int horizontal_resolution() override { return kColumns; }
    int average_char_width() override { return 1; }

    bool start_doc(const std::string& document) override {
        document_ = document;
        rows_.clear();
        return true;
    }
    bool start_page() override { return true; }
    bool text_out(int x, int y, const std::string& text) override {
        std::string& row = rows_[y];
        size_t column = x > 0 ? static_cast<size_t>(x) : 0;
        if (row.size() < column)
            row.resize(column, ' ');
        row.replace(column, std::min(text.size(), row.size() - column), text);
        return true;
    }
    bool end_page() override {
        page_ += text_of_rows();
        page_ += '\f';
        rows_.clear();
        return true;
    }
    // The pages go to the queue as one text document; a banner without rows
    // is not sent at all.
    bool end_doc() override {
        std::string text = std::move(page_);
        page_.clear();
        if (text.find_first_not_of(" \n\f") == std::string::npos)
            return true;
        std::unique_ptr<plat::PrintQueue> queue = spooler_.open_printer(device_);
        if (!queue || !queue->start_doc(document_ + " (banner)", "TEXT"))
            return false;
        if (!queue->write(text.data(), text.size())) {
            queue->abort();
            return false;
        }
        return queue->end_doc();
    }

private:
    std::string text_of_rows() const {
        std::string text;
        int next = 0;
        for (const auto& [y, row] : rows_) {
            for (; next < y; ++next)
                text += '\n';
            text += row;
            text += '\n';
            next = y + 1;
        }
        return text;
    }

    plat::PrintSpooler& spooler_;
    std::string device_;
    std::string document_;
    std::map<int, std::string> rows_;
    std::string page_;
};

}  // namespace

std::unique_ptr<plat::PrintCanvas> TextBannerMaker::make(const std::string& device) {
    return std::make_unique<TextBannerCanvas>(spooler_ ? *spooler_ : plat::print_spooler(), device);
}

}  // namespace printing
