#include "pcnfsd/print.h"

#include "core/errors.h"
#include "core/spool.h"
#include "core/strings.h"
#include "core/trace.h"
#include "pcnfsd/pcnfsd_xdr.h"
#include "platform/files.h"
#include "printing/printcap.h"

#include <ctime>
#include <new>
#include <vector>

namespace {

const char* text_of(const char* value) { return value ? value : ""; }

bool exported(const char* printer) { return printcap_find(text_of(printer)) != nullptr; }

SpoolJob job_of(const char* client, const char* printer, const char* user, const char* file, const char* options,
                int32_t copies) {
    return SpoolJob{.spool_file = text_of(file),
                    .client = text_of(client),
                    .user = text_of(user),
                    .printer = text_of(printer),
                    .options = text_of(options),
                    .copies = copies};
}

// The dispatcher has let go of the print file the client just wrote over
// NFS (pcnfsd.cpp): it is complete and no longer held open.
int start(const SpoolJob& job, bool& despool) {
    int status = pr_start_job(job, static_cast<int64_t>(std::time(nullptr)));
    if (status == PS_RES_OK)
        despool = true;
    return status;
}

std::vector<PrinterListItem> g_printer_list;

}  // namespace

int pr_start_job(const SpoolJob& job, int64_t seconds) {
    if (!control_job_writable(job)) {
        trace("pcnfsd: PR_START refused: a line end in its arguments\n");
        return PS_RES_FAIL;
    }
    if (!spool_plain_name(job.spool_file)) {
        trace("pcnfsd: PR_START refused: %s is not a plain file name\n", job.spool_file.c_str());
        return PS_RES_NO_FILE;
    }
    // The despooler's job record holds no longer name, and a name cut to
    // fit would be another client's file.
    if (job.spool_file.size() > CONTROL_SPOOL_FILE_WIDTH) {
        trace("pcnfsd: PR_START refused: %s is longer than a job holds\n", job.spool_file.c_str());
        return PS_RES_NO_FILE;
    }
    std::string path = spool_directory() + "\\" + job.spool_file;
    plat::FileStatus status;
    if (!plat::stat(path, status)) {
        trace("pcnfsd: spool file %s not found\n", path.c_str());
        plat::remove(path);
        return PS_RES_NO_FILE;
    }
    // A directory that a client made in the spool directory is no print file.
    if (plat::is_directory(path))
        return PS_RES_NO_FILE;
    if (status.size == 0) {
        trace("pcnfsd: spool file %s is empty\n", path.c_str());
        plat::remove(path);
        return PS_RES_NULL;
    }
    if (write_control_file(spool_directory(), job, seconds).empty()) {
        trace("pcnfsd: cannot write the control file of %s\n", path.c_str());
        plat::remove(path);
        return PS_RES_FAIL;
    }
    return PS_RES_OK;
}

void* pr_init_v1(PrInitArgsV1* args) {
    static PrInitResultV1 result;
    result.status = exported(args->printer) ? PI_RES_OK : PI_RES_NO_SUCH_PRINTER;
    result.directory = spool_directory().c_str();
    return &result;
}

void* pr_init_v2(PrInitArgsV2* args) {
    static PrInitResultV2 result;
    result.status = exported(args->printer) ? PI_RES_OK : PI_RES_NO_SUCH_PRINTER;
    result.directory = spool_directory().c_str();
    result.comment = "No comment";
    return &result;
}

void* pr_start_v1(PrStartArgsV1* args, bool& despool) {
    static PrStartResultV1 result;
    result.status = start(job_of(args->client, args->printer, args->user, args->file, args->options, 1), despool);
    return &result;
}

void* pr_start_v2(PrStartArgsV2* args, bool& despool) {
    static PrStartResultV2 result;
    result.status =
        start(job_of(args->client, args->printer, args->user, args->file, args->options, args->copies), despool);
    // There is no queue to number jobs in.
    result.id = "1";
    result.comment = "No comment";
    return &result;
}

void* pr_list() {
    static PrListResult result;
    // Built once: printers exported later are not seen by PC clients until
    // the next start.
    if (g_printer_list.empty()) {
        try {
            for (const PrinterEntry& printer : printcap_entries())
                g_printer_list.push_back(PrinterListItem{printer.name, printer.name, "", "-"});
        } catch (const std::bad_alloc&) {
            nfs_error_box(nullptr, IDS_OUT_OF_MEMORY);
        }
    }
    result.comment = "No comment";
    result.printers = &g_printer_list;
    return &result;
}

void* pr_queue(PrQueueArgs* args) {
    // Jobs are printed as soon as they are started, so no queue is ever kept.
    static PrQueueResult result;
    result.status = 0;
    result.comment = "No comment";
    result.just_yours = args->just_mine;
    result.length = 0;
    result.shown = 0;
    return &result;
}

void* pr_status(PrStatusArgs* args) {
    static PrStatusResult result;
    bool known = exported(args->printer);
    result.status = 0;
    result.available = known;
    result.printing = FALSE;
    result.length = known ? 1 : 0;
    result.needs_operator = FALSE;
    result.text = "";
    result.comment = "No comment";
    return &result;
}

void* pr_cancel() {
    static StatusCommentResult result;
    result = {PC_RES_OK, "No comment"};
    return &result;
}

void* pr_admin() {
    static StatusCommentResult result;
    result = {PI_RES_FAIL, "Not supported"};
    return &result;
}

void* pr_refused() {
    static StatusCommentResult result;
    result = {PC_RES_FAIL, "Not supported"};
    return &result;
}

void* pr_alert() {
    static StatusCommentResult result;
    result = {ALERT_RES_FAIL, "Not supported"};
    return &result;
}
