#pragma once

// A print spooler that records what the despooler asks of it: the calls in
// order, the text rows drawn on the banner page and the raw bytes. Any step
// can be made to fail.

#include "platform/printer.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class FakeSpooler : public plat::PrintSpooler {
public:
    // Steps that can fail: "canvas", "canvas.start_doc", "open", "start_doc",
    // "write" (the write numbered `failing_write`, from 1), "end_doc".
    std::set<std::string> fail;
    int failing_write = 1;
    int error_code = 1234;

    std::set<std::string> devices = {"LaserQ"};
    int line_height = 10, horizontal_resolution = 800, char_width = 10;  // W = 79
    bool has_default = false;
    plat::PrinterIdentity default_identity;
    // What the print setup dialog offers: device, driver (make and model), port (device URI).
    std::vector<plat::PrinterIdentity> destination_list = {
        {"LaserQ", "Generic PostScript Printer", "socket://10.0.0.5:9100"},
        {"Office", "HP LaserJet 4, hpcups 3.22", "ipp://printsrv/printers/office,a"},
        {"Plotter", "", "usb://Plotter/1"},
    };

    std::vector<std::string> calls;
    struct Text {
        int x, y;
        std::string text;
    };
    std::vector<Text> texts;
    std::string raw;
    std::vector<size_t> writes;

    std::unique_ptr<plat::PrintCanvas> create_canvas(const std::string& driver, const std::string& device,
                                                     const std::string& port) override {
        calls.push_back("canvas " + driver + "|" + device + "|" + port);
        if (fail.count("canvas") || !devices.count(device))
            return nullptr;
        return std::make_unique<Canvas>(*this);
    }

    std::unique_ptr<plat::PrintQueue> open_printer(const std::string& device) override {
        calls.push_back("open " + device);
        if (fail.count("open") || !devices.count(device))
            return nullptr;
        return std::make_unique<Queue>(*this);
    }

    bool default_printer(plat::PrinterIdentity& printer) override {
        if (has_default)
            printer = default_identity;
        return has_default;
    }

    std::vector<plat::PrinterIdentity> destinations() override { return destination_list; }

    // The rows drawn, by row number (y / line height); "" where nothing was drawn.
    std::vector<std::string> rows() const {
        std::vector<std::string> result;
        for (const Text& t : texts) {
            size_t row = static_cast<size_t>(t.y / line_height);
            if (result.size() <= row)
                result.resize(row + 1);
            result[row] = t.text;
        }
        return result;
    }

private:
    class Canvas : public plat::PrintCanvas {
    public:
        explicit Canvas(FakeSpooler& s) : s_(s) {}
        ~Canvas() override { s_.calls.push_back("canvas.delete"); }
        int line_height() override { return s_.line_height; }
        int horizontal_resolution() override { return s_.horizontal_resolution; }
        int average_char_width() override { return s_.char_width; }
        bool start_doc(const std::string& document) override {
            s_.calls.push_back("canvas.start_doc " + document);
            return !s_.fail.count("canvas.start_doc");
        }
        bool start_page() override { return s_.calls.push_back("canvas.start_page"), true; }
        bool text_out(int x, int y, const std::string& text) override {
            s_.texts.push_back({x, y, text});
            return true;
        }
        bool end_page() override { return s_.calls.push_back("canvas.end_page"), true; }
        bool end_doc() override { return s_.calls.push_back("canvas.end_doc"), true; }

    private:
        FakeSpooler& s_;
    };

    class Queue : public plat::PrintQueue {
    public:
        explicit Queue(FakeSpooler& s) : s_(s) {}
        ~Queue() override { s_.calls.push_back("close"); }
        bool start_doc(const std::string& document, const std::string& datatype) override {
            s_.calls.push_back("start_doc " + document + " " + datatype);
            if (s_.fail.count("start_doc"))
                return failed(s_.error_code);
            open_ = true;
            return true;
        }
        // Like the spooler it stands for, a write outside a document fails.
        bool write(const void* data, size_t size) override {
            s_.writes.push_back(size);
            if (!open_)
                return failed(3004);
            if (s_.fail.count("write") && static_cast<int>(s_.writes.size()) == s_.failing_write)
                return failed(s_.error_code);
            s_.raw.append(static_cast<const char*>(data), size);
            return true;
        }
        bool end_doc() override {
            s_.calls.push_back("end_doc");
            open_ = false;
            return !s_.fail.count("end_doc");
        }
        bool abort() override {
            s_.calls.push_back("abort");
            open_ = false;
            return true;
        }
        int last_error() const override { return error_; }

    private:
        bool failed(int code) {
            error_ = code;
            return false;
        }
        FakeSpooler& s_;
        bool open_ = false;
        int error_ = 0;
    };
};
