#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Local printers: a named queue that takes an unchanged byte stream, and a
// device context on which text rows are drawn (the banner page). The system's
// spooler stands behind print_spooler(); tests put their own in its place.
namespace plat {

// A printer as the system settings name it; all empty when there is none.
struct PrinterIdentity {
    std::string device;  // the queue name
    std::string driver;
    std::string port;
};

// A device context. Destroying it deletes the context; a document still open
// is then dropped.
class PrintCanvas {
public:
    virtual ~PrintCanvas() = default;
    // Height of a text line of the current font (text height plus external
    // leading) in device pixels.
    virtual int line_height() = 0;
    // Width of the printable area in device pixels.
    virtual int horizontal_resolution() = 0;
    virtual int average_char_width() = 0;
    virtual bool start_doc(const std::string& document) = 0;
    virtual bool start_page() = 0;
    // Draws `text` with the top left corner of its cell at (x, y).
    virtual bool text_out(int x, int y, const std::string& text) = 0;
    virtual bool end_page() = 0;
    virtual bool end_doc() = 0;
};

// An open printer. Destroying it closes the printer.
class PrintQueue {
public:
    virtual ~PrintQueue() = default;
    // datatype "RAW": the bytes reach the device as written.
    virtual bool start_doc(const std::string& document, const std::string& datatype) = 0;
    virtual bool write(const void* data, size_t size) = 0;
    virtual bool end_doc() = 0;
    // Drops the document being written.
    virtual bool abort() = 0;
    // The error code of the last call that failed.
    virtual int last_error() const = 0;
};

class PrintSpooler {
public:
    virtual ~PrintSpooler() = default;
    // nullptr when the printer is unknown or no context can be made for it.
    virtual std::unique_ptr<PrintCanvas> create_canvas(const std::string& driver, const std::string& device,
                                                       const std::string& port) = 0;
    // nullptr when no printer of that name exists.
    virtual std::unique_ptr<PrintQueue> open_printer(const std::string& device) = 0;
    // The spooler's own default printer; false when it has none.
    virtual bool default_printer(PrinterIdentity& printer) = 0;
    // Every printer the spooler offers, by queue name: device = the queue,
    // driver = its make and model, port = its device URI. Empty when the
    // spooler cannot be reached.
    virtual std::vector<PrinterIdentity> destinations() { return {}; }
};

// What draws on a system printer. The system's spooler knows only this
// interface; the windowed programs put their window system's printing behind
// it at start. Without one the system's spooler makes no canvas.
class CanvasMaker {
public:
    virtual ~CanvasMaker() = default;
    // A context on the printer `device`, which the spooler offers; nullptr
    // when none can be made.
    virtual std::unique_ptr<PrintCanvas> make(const std::string& device) = 0;
};
// Puts `maker` behind the system's spooler's create_canvas; nullptr: none.
void set_canvas_maker(CanvasMaker* maker);

// The spooler in use: the system's unless one was set.
PrintSpooler& print_spooler();
// Puts `spooler` in place of the system's; nullptr gives the system's back.
void set_print_spooler(PrintSpooler* spooler);

}  // namespace plat
