#pragma once

#include <cstdint>
#include <string>

#include "controlfile/control_file.h"

// The printing procedures of PCNFSD, which hand a spooled job to the
// despooler by its control file (control_file.h). The dispatcher (pcnfsd.cpp) calls the
// procedures; each returns its reply record, which stays valid until the
// next call of the same procedure.

struct PrInitArgsV1;
struct PrStartArgsV1;
struct PrInitArgsV2;
struct PrStartArgsV2;
struct PrQueueArgs;
struct PrStatusArgs;
struct PrJobArgs;
struct PrAdminArgs;
struct PrRequeueArgs;
struct AlertArgs;

// `despool` is set when the despooler should run once the reply has left.
void* pr_init_v1(PrInitArgsV1* args);
void* pr_start_v1(PrStartArgsV1* args, bool& despool);
void* pr_init_v2(PrInitArgsV2* args);
void* pr_start_v2(PrStartArgsV2* args, bool& despool);
void* pr_list();
void* pr_queue(PrQueueArgs* args);
void* pr_status(PrStatusArgs* args);
void* pr_cancel();
void* pr_admin();
void* pr_refused();  // PR_REQUEUE, PR_HOLD, PR_RELEASE
void* pr_alert();

// PR_START after the write cache is closed: checks the arguments and the
// print file and writes the control file, at time `seconds` (since 1970).
// Answers a PS_RES_ status.
int pr_start_job(const SpoolJob& job, int64_t seconds);
