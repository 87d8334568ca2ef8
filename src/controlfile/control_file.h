#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The control file of a spooled print job: "cf", six digits and ".nfs" in
// the spool directory, beside the print file it names. Six lines, each ended
// by CR LF:
//   1 the print file's name in the spool directory
//   2 the client's host name
//   3 the user's name
//   4 the exported printer's name
//   5 the options
//   6 the number of copies, in decimal
// PR_START writes it once the print file is complete; the despooler prints
// the job and deletes both files; the queue window lists it.

// The names of control files, as a directory search pattern.
constexpr const char* CONTROL_FILE_PATTERN = "cf*.nfs";

// PR_START writes six short lines: a control file longer than this is no
// job, and is never read further than this.
constexpr size_t CONTROL_FILE_MAX = 4096;

// How much of each line the despooler's job record keeps. A print file name
// cut to fit would be some other file's, so PR_START refuses a longer one.
constexpr size_t CONTROL_SPOOL_FILE_WIDTH = 12;  // line 1, an 8.3 name
constexpr size_t CONTROL_TEXT_WIDTH = 63;        // lines 2 to 4
constexpr size_t CONTROL_OPTIONS_WIDTH = 12;     // line 5
constexpr size_t CONTROL_COPIES_WIDTH = 79;      // line 6 is read as a number from this much

// One job as its control file holds it.
struct SpoolJob {
    std::string spool_file;  // line 1
    std::string client;      // line 2
    std::string user;        // line 3
    std::string printer;     // line 4
    std::string options;     // line 5
    int32_t copies = 0;      // line 6
};

// Whether each value can stand as a line of its own: a line end inside one
// would add lines of the sender's choosing (pointing the despooler at another
// job's file, say).
bool control_job_writable(const SpoolJob& job);

// Writes the control file of `job` into `directory` (a drive-letter path),
// named by the last six digits of `seconds` (since 1970) or, when that name
// is taken, by the next free number after it. Answers the path written, or
// "" when none could be written or a value holds a line end.
std::string write_control_file(const std::string& directory, const SpoolJob& job, int64_t seconds);

enum class ControlRead { ok, unreadable, oversized };

// Reads the control file at `path`: each value whole, as its line holds it
// (LF or CR LF ended); lines the file lacks leave their values empty and the
// copies 0. The copies are the decimal number at the start of line 6's first
// CONTROL_COPIES_WIDTH characters (0 when there is none), held to 32 bits.
// A file that is no job leaves the job empty.
ControlRead read_control_file(const std::string& path, SpoolJob& job);

// The job cut to the widths that the despooler's record keeps.
SpoolJob control_job_cut(const SpoolJob& job);
