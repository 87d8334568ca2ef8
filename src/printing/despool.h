#pragma once

#include <cstdint>
#include <string>

#include "controlfile/control_file.h"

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

// The job being printed: its control file's values cut to the widths of
// control_file.h (the options and copies are not used: one copy is printed).
struct JobRecord : SpoolJob {
    std::string control_file;  // its name in the spool directory, at most 12 characters
    std::string document;      // names the banner's document; always empty
};
// The last job read; it stays until the next one replaces it.
const JobRecord& despool_job();
