#include "printing/despool.h"

#include "core/config.h"
#include "core/spool.h"
#include "core/trace.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/printer.h"
#include "platform/profile.h"
#include "platform/pump.h"
#include "platform/windir.h"
#include "printing/banner.h"
#include "printing/printcap.h"

#include <algorithm>
#include <cstdarg>
#include <vector>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// The record keeps a control file's name in 8.3 form.
constexpr size_t kShortNameMax = 12;
constexpr size_t kChunk = 1024;
constexpr const char* kPrinterErrorCaption = "lpd Printer Error";

bool g_paused = false;
bool g_running = false;
JobRecord g_job;
// The run holds g_job: read, and its files not yet deleted. Only then does
// Pause delete them; afterwards the names may already belong to a new job.
bool g_in_hand = false;
// Line 1 of the job in hand fitted its field whole; a name cut to fit would
// name some other file.
bool g_spool_name_whole = true;
QueueRefresh g_refresh = nullptr;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// A box whose caption repeats its message.
void tell(const std::string& message) { plat::message_box(plat::main_window(), message, message); }

void printer_error(plat::WindowHandle owner, const std::string& message) {
    plat::message_box(owner, message, kPrinterErrorCaption, plat::MbButtons::ok, plat::MbIcon::warning);
}

void refresh() {
    if (g_refresh)
        g_refresh();
}

std::string in_spool(const std::string& name) { return spool_directory() + "\\" + name; }

struct Waiting {
    std::string name;
    int64_t write_time;
};

// The control files waiting, oldest first; among equal times in the order
// of the scan. One scan and one sort for a whole pass over the queue.
std::vector<Waiting> waiting_jobs() {
    std::vector<Waiting> jobs;
    plat::FindData data;
    plat::Finder* finder = plat::find_first(in_spool(CONTROL_FILE_PATTERN), data);
    if (!finder)
        return jobs;
    do {
        // A directory of that name is no job and could never be read.
        if (!(data.attrib & plat::attr_directory))
            jobs.push_back({data.name, data.write_time});
    } while (plat::find_next(finder, data));
    plat::find_close(finder);
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Waiting& a, const Waiting& b) { return a.write_time < b.write_time; });
    return jobs;
}

// A control file that is no job, or whose job cannot be deleted, is renamed
// out of the scan once, so that the jobs after it are not held up for good.
bool set_aside(const std::string& control, const char* why) {
    std::string target;
    for (int attempt = 1; attempt < 100; ++attempt) {
        target = control + ".held" + (attempt > 1 ? std::to_string(attempt) : std::string());
        if (plat::rename(in_spool(control), in_spool(target))) {
            trace("despool: %s %s, set aside as %s\n", control.c_str(), why, target.c_str());
            return true;
        }
        if (plat::last_error() != plat::crt_eexist)
            break;
    }
    trace("despool: %s %s, and cannot be set aside\n", control.c_str(), why);
    return false;
}

// The record keeps 12 characters of the name: a longer name is kept in its
// 8.3 form, which names the same file.
std::string recorded_control_name(const std::string& name) {
    if (name.size() <= kShortNameMax)
        return name;
    std::string short_path = plat::short_path(in_spool(name));
    size_t separator = short_path.find_last_of('\\');
    std::string short_name = separator == std::string::npos ? short_path : short_path.substr(separator + 1);
    return (short_name.empty() ? name : short_name).substr(0, kShortNameMax);
}

enum class JobRead { ok, unreadable, no_job };

JobRead read_job(const std::string& control) {
    g_job = JobRecord{};
    g_spool_name_whole = true;
    g_job.control_file = recorded_control_name(control);
    SpoolJob job;
    switch (read_control_file(in_spool(g_job.control_file), job)) {
    case ControlRead::unreadable:
        tell(format("Can not open file %s", g_job.control_file.c_str()));
        return JobRead::unreadable;
    case ControlRead::oversized:
        return JobRead::no_job;
    case ControlRead::ok:
        break;
    }
    static_cast<SpoolJob&>(g_job) = control_job_cut(job);
    g_spool_name_whole = job.spool_file.size() <= CONTROL_SPOOL_FILE_WIDTH;
    return JobRead::ok;
}

void print_banner(plat::PrintCanvas& canvas, int line_height, int width) {
    BannerText text{g_job.user, g_job.client, g_job.spool_file, std::time(nullptr)};
    std::vector<std::string> rows = banner_rows(text, width);
    canvas.start_page();
    for (size_t row = 0; row < rows.size(); ++row)
        if (!rows[row].empty())
            canvas.text_out(0, static_cast<int>(row) * line_height, rows[row]);
    canvas.end_page();
}

// The graphics document of the job, with the banner page when the setting
// asks for one. False when the job goes no further: the printer has no
// device context, or its document could not be started.
bool print_banner_document(const PrinterEntry& printer) {
    std::unique_ptr<plat::PrintCanvas> canvas =
        plat::print_spooler().create_canvas(printer.driver, printer.device, printer.port);
    if (!canvas)
        return false;
    int line_height = canvas->line_height();
    int char_width = canvas->average_char_width();
    int columns = char_width > 0 ? canvas->horizontal_resolution() / char_width : 0;
    int width = std::min(columns - 1, kBannerGridWidth);
    if (!canvas->start_doc(g_job.document)) {
        tell(format("Can not start the job %s for printing", g_job.document.c_str()));
        return false;
    }
    // Read for every job: the queue window may have changed it meanwhile.
    if (plat::get_profile_int("PCNFSD", "banner", 1, config_file()) != 0)
        print_banner(*canvas, line_height, width);
    canvas->end_doc();
    return true;
}

void print_job() {
    if (g_paused) {
        tell(format("Abort %s!", g_job.spool_file.c_str()));
        return;
    }
    const PrinterEntry* found = printcap_find(g_job.printer);
    if (!found)
        return;
    // A copy: the message boxes below let window events through, and the
    // printer dialogs may change the table meanwhile.
    const PrinterEntry printer = *found;
    if (!print_banner_document(printer))
        return;

    std::unique_ptr<plat::PrintQueue> queue = plat::print_spooler().open_printer(printer.device);
    if (!queue) {
        printer_error(plat::main_window(), "Can not open Printer");
        return;
    }
    const std::string path = in_spool(g_job.spool_file);
    if (!queue->start_doc(path, "RAW"))
        printer_error(plat::main_window(), format("The error code for StartDocPrinter is %d", queue->last_error()));
    FILE* file = plat::fopen(path, "rb");
    if (!file) {
        tell(format("Can not open the file %s for printing", path.c_str()));
        queue->abort();
        return;
    }
    char buffer[kChunk];
    for (;;) {
        size_t count = std::fread(buffer, 1, sizeof buffer, file);
        if (count > 0 && !queue->write(buffer, count)) {
            printer_error(nullptr, format("The error code for PASSTHROUGH is %d", queue->last_error()));
            std::fclose(file);
            queue->abort();
            return;
        }
        if (count < sizeof buffer)
            break;
    }
    std::fclose(file);
    queue->end_doc();
}

}  // namespace

namespace {

// Deletes the job in hand once it is done with: the control file, set aside
// when it cannot be deleted, then the print file, if the job names one that
// may be touched. False when the control file stays where the scan finds it.
bool finish_job(bool delete_spool_file) {
    const std::string control = g_job.control_file;
    if (!plat::remove(in_spool(control)) && !set_aside(control, "cannot be deleted"))
        return false;
    if (delete_spool_file && !plat::remove(in_spool(g_job.spool_file)))
        trace("despool: %s of %s cannot be deleted\n", g_job.spool_file.c_str(), control.c_str());
    return true;
}

}  // namespace

DespoolResult despool() {
    // A run that a message box of this run let Resume start would print the
    // job in hand a second time.
    if (g_running)
        return DespoolResult::stopped;
    // The PCNFSD start prepares the spool directory; when an earlier service
    // kept it from running, prepare it here as the console does, or else the
    // names below would be taken from the drive's root.
    if (spool_directory().empty() && !prepare_spool_directory(false))
        return DespoolResult::done;
    // Boxes of a run do not hold the services up.
    plat::ServingScope serving;
    g_running = true;
    DespoolResult result = DespoolResult::done;
    refresh();
    // Each pass takes the queue as one scan found it. Another pass follows a
    // pass that handled a job, for jobs that came meanwhile.
    bool handled = true;
    while (handled && result == DespoolResult::done) {
        handled = false;
        for (const Waiting& waiting : waiting_jobs()) {
            if (g_paused) {
                result = DespoolResult::stopped;
                break;
            }
            // Deleted since the scan (the queue window's Delete): nothing to do.
            if (!plat::exists(in_spool(waiting.name)))
                continue;
            JobRead read = read_job(waiting.name);
            if (read == JobRead::unreadable) {
                result = DespoolResult::stopped;
                break;
            }
            handled = true;
            if (read == JobRead::no_job) {
                if (!set_aside(g_job.control_file, "is no control file")) {
                    result = DespoolResult::stopped;
                    break;
                }
                refresh();
                continue;
            }
            g_in_hand = true;
            bool done;
            if (!spool_plain_name(g_job.spool_file) || !g_spool_name_whole) {
                // Such a name points outside the spool directory, or to a file
                // other than the job's: it is neither printed nor deleted.
                done = finish_job(false);
            } else {
                plat::pump_messages();  // lets the operator's Abort act
                print_job();
                done = finish_job(true);
            }
            g_in_hand = false;
            if (!done) {
                result = DespoolResult::stopped;
                break;
            }
            refresh();
        }
    }
    g_in_hand = false;
    g_running = false;
    return result;
}

void despool_pause() {
    g_paused = true;
    if (g_in_hand && !g_job.control_file.empty() && plat::remove(in_spool(g_job.control_file)) &&
        spool_plain_name(g_job.spool_file) && g_spool_name_whole)
        plat::remove(in_spool(g_job.spool_file));
    refresh();
}

void despool_resume_flag() { g_paused = false; }

bool despool_paused() { return g_paused; }

void despool_set_refresh(QueueRefresh refresh) { g_refresh = refresh; }

const JobRecord& despool_job() { return g_job; }
