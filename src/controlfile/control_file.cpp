#include "controlfile/control_file.h"

#include "base/lines.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int64_t kControlNames = 1000000;  // six digits

bool has_line_end(const std::string& value) { return value.find_first_of("\r\n") != std::string::npos; }

int32_t decimal(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

bool control_job_writable(const SpoolJob& job) {
    for (const std::string* value : {&job.spool_file, &job.client, &job.user, &job.printer, &job.options})
        if (has_line_end(*value))
            return false;
    return true;
}

std::string write_control_file(const std::string& directory, const SpoolJob& job, int64_t seconds) {
    if (!control_job_writable(job))
        return "";
    // The name carries the last six digits of the time. Two jobs in one
    // second (or 1,000,000 seconds apart) would share it, so a taken name
    // moves on to the next free one rather than overwrite a waiting job.
    std::string digits = std::to_string(seconds);
    if (digits.size() > 6)
        digits.erase(0, digits.size() - 6);
    int64_t number = std::stoll(digits);
    for (int64_t tried = 0; tried < kControlNames; ++tried) {
        std::string path = directory + "\\cf" + digits + ".nfs";
        FILE* file = plat::fopen(path, "wx");
        if (!file) {
            if (plat::last_error() != plat::crt_eexist)
                return "";
            number = (number + 1) % kControlNames;
            char next[8];
            std::snprintf(next, sizeof next, "%06" PRId64, number);
            digits = next;
            continue;
        }
        int written = std::fprintf(file, "%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%d\r\n", job.spool_file.c_str(),
                                   job.client.c_str(), job.user.c_str(), job.printer.c_str(), job.options.c_str(),
                                   static_cast<int>(job.copies));
        bool closed = std::fclose(file) == 0;
        if (written < 0 || !closed) {
            plat::remove(path);
            return "";
        }
        return path;
    }
    return "";
}

ControlRead read_control_file(const std::string& path, SpoolJob& job) {
    job = SpoolJob{};
    std::string text;
    if (!plat::read_file(path, text, CONTROL_FILE_MAX + 1))
        return ControlRead::unreadable;
    if (text.size() > CONTROL_FILE_MAX)
        return ControlRead::oversized;
    LineReader lines(text);
    std::string_view line;
    for (std::string* value : {&job.spool_file, &job.client, &job.user, &job.printer, &job.options}) {
        if (!lines.next(line))
            return ControlRead::ok;
        *value = line;
    }
    if (lines.next(line))
        job.copies = decimal(std::string(line.substr(0, CONTROL_COPIES_WIDTH)));
    return ControlRead::ok;
}

SpoolJob control_job_cut(const SpoolJob& job) {
    SpoolJob cut = job;
    cut.spool_file.resize(std::min(cut.spool_file.size(), CONTROL_SPOOL_FILE_WIDTH));
    for (std::string* text : {&cut.client, &cut.user, &cut.printer})
        text->resize(std::min(text->size(), CONTROL_TEXT_WIDTH));
    cut.options.resize(std::min(cut.options.size(), CONTROL_OPTIONS_WIDTH));
    return cut;
}
