#pragma once

#include <string>

// The despooler: prints the jobs waiting in the spool directory, oldest
// first, and deletes them.

enum class DespoolResult { done, stopped };

// Runs until no job is left, the queue is paused, or a job's files cannot be
// read or deleted.
DespoolResult despool();
// Pause: sets the pause flag and deletes the files of the job being printed.
void despool_pause();
void despool_resume_flag();  // clears the pause flag (Resume then runs despool())
bool despool_paused();

// The queue window's list refresh, installed while that window exists.
using QueueRefresh = void (*)();
void despool_set_refresh(QueueRefresh refresh);
