#pragma once

#include <cstdint>
#include <string>

// The despooler: prints the jobs waiting in the spool directory, oldest
// first, and deletes them.

enum class DespoolResult { done, stopped };

// Runs until no job is left, the queue is paused, or a job's files cannot be
// read or deleted.
DespoolResult despool();
// Pause: sets the pause flag and deletes the files of the job being printed,
// if a run is printing one.
void despool_pause();
void despool_resume_flag();  // clears the pause flag (Resume then runs despool())
bool despool_paused();

// The queue window's list refresh, installed while that window exists.
using QueueRefresh = void (*)();
void despool_set_refresh(QueueRefresh refresh);

// The job being printed, as its control file describes it; each text is cut
// to the width given.
struct JobRecord {
    std::string control_file;  // 12: its name in the spool directory
    std::string spool_file;    // 12: line 1, the print file's name
    std::string client;        // 63: line 2
    std::string user;          // 63: line 3
    std::string printer;       // 63: line 4, an exported printer's name
    std::string options;       // 12: line 5, not used for printing
    int32_t copies = 0;        // line 6, not used: one copy is printed
    std::string document;      // names the banner's document; always empty
};
// The last job read; it stays until the next one replaces it.
const JobRecord& despool_job();
