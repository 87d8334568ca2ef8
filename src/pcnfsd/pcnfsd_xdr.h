#pragma once

#include <rpc/rpc.h>
#include <string>
#include <vector>

// The PCNFSD wire records, versions 1 and 2, with the bounds the server
// applies in both directions: a text field is an XDR string of at most the
// given number of bytes. Argument records are decoded into zeroed records and
// released with svc_freeargs; result records point at constants or
// long-lived buffers.

constexpr u_int PC_IDENT_MAX = 32;
constexpr u_int PC_PASSWORD_MAX = 64;
constexpr u_int PC_NAME_MAX = 64;      // client, printer, user, spool file, options, spool directory, home
constexpr u_int PC_COMMENT_MAX = 255;  // also job ids, sizes and status texts
constexpr u_int PC_MESSAGE_MAX = 512;
constexpr u_int PC_FACILITIES_MAX = 32;
constexpr u_int PC_EXTRA_GIDS_MAX = 16;

// Statuses of the published protocol that this server sends.
enum : int {
    AUTH_RES_OK = 0,
    AUTH_RES_FAIL = 2,
    PI_RES_OK = 0,
    PI_RES_NO_SUCH_PRINTER = 1,
    PI_RES_FAIL = 2,
    PS_RES_OK = 0,
    PS_RES_NULL = 2,
    PS_RES_NO_FILE = 3,
    PS_RES_FAIL = 4,
    PC_RES_OK = 0,
    PC_RES_FAIL = 4,
    ALERT_RES_FAIL = 1,
};

// ---- Arguments ----

struct AuthArgsV1 {
    char* id;
    char* password;
};
struct PrInitArgsV1 {
    char* client;
    char* printer;
};
struct PrStartArgsV1 {
    char* client;
    char* printer;
    char* user;
    char* file;
    char* options;
};
struct InfoArgs {
    char* version;
    char* comment;
};
struct PrInitArgsV2 {
    char* client;
    char* printer;
    char* comment;
};
struct PrStartArgsV2 {
    char* client;
    char* printer;
    char* user;
    char* file;
    char* options;
    int copies;
    char* comment;
};
struct PrQueueArgs {
    char* printer;
    char* client;
    char* user;
    bool_t just_mine;
    char* comment;
};
struct PrStatusArgs {
    char* printer;
    char* comment;
};
// PR_CANCEL, PR_HOLD and PR_RELEASE.
struct PrJobArgs {
    char* printer;
    char* client;
    char* user;
    char* id;
    char* comment;
};
struct PrAdminArgs {
    char* client;
    char* user;
    char* printer;
    char* comment;
};
struct PrRequeueArgs {
    char* printer;
    char* client;
    char* user;
    char* id;
    int position;
    char* comment;
};
struct MapRequest {
    int kind;
    int id;
    char* name;
    MapRequest* next;
};
struct MapIdArgs {
    char* comment;
    MapRequest* requests;
};
struct AuthArgsV2 {
    char* client;
    char* id;
    char* password;
    char* comment;
};
struct AlertArgs {
    char* client;
    char* printer;
    char* user;
    char* message;
};

bool_t xdr_auth_args_v1(XDR* xdrs, AuthArgsV1* a);
bool_t xdr_pr_init_args_v1(XDR* xdrs, PrInitArgsV1* a);
bool_t xdr_pr_start_args_v1(XDR* xdrs, PrStartArgsV1* a);
bool_t xdr_info_args(XDR* xdrs, InfoArgs* a);
bool_t xdr_pr_init_args_v2(XDR* xdrs, PrInitArgsV2* a);
bool_t xdr_pr_start_args_v2(XDR* xdrs, PrStartArgsV2* a);
bool_t xdr_pr_queue_args(XDR* xdrs, PrQueueArgs* a);
bool_t xdr_pr_status_args(XDR* xdrs, PrStatusArgs* a);
bool_t xdr_pr_job_args(XDR* xdrs, PrJobArgs* a);
bool_t xdr_pr_admin_args(XDR* xdrs, PrAdminArgs* a);
bool_t xdr_pr_requeue_args(XDR* xdrs, PrRequeueArgs* a);
bool_t xdr_mapid_args(XDR* xdrs, MapIdArgs* a);
bool_t xdr_auth_args_v2(XDR* xdrs, AuthArgsV2* a);
bool_t xdr_alert_args(XDR* xdrs, AlertArgs* a);

// ---- Results ----

struct AuthResultV1 {
    int status;
    u_int uid;
    u_int gid;
};
struct PrInitResultV1 {
    int status;
    const char* directory;
};
struct PrStartResultV1 {
    int status;
};
struct InfoResult {
    const char* version;
    const char* comment;
    std::vector<int> facilities;
};
struct PrInitResultV2 {
    int status;
    const char* directory;
    const char* comment;
};
struct PrStartResultV2 {
    int status;
    const char* id;
    const char* comment;
};
struct PrinterListItem {
    std::string printer;
    std::string device;
    std::string remote_host;
    std::string comment;
};
struct PrListResult {
    const char* comment;
    const std::vector<PrinterListItem>* printers;
};
// A queue listing; this server never has items to show.
struct PrQueueResult {
    int status;
    const char* comment;
    bool_t just_yours;
    int length;
    int shown;
};
struct PrStatusResult {
    int status;
    bool_t available;
    bool_t printing;
    int length;
    bool_t needs_operator;
    const char* text;
    const char* comment;
};
// PR_CANCEL, PR_ADMIN, PR_REQUEUE, PR_HOLD, PR_RELEASE and ALERT.
struct StatusCommentResult {
    int status;
    const char* comment;
};
// No mapping results are ever answered.
struct MapIdResult {
    const char* comment;
};
struct AuthResultV2 {
    int status;
    u_int uid;
    u_int gid;
    std::vector<u_int> extra_gids;
    const char* home;
    int umask;
    const char* comment;
};

bool_t xdr_auth_result_v1(XDR* xdrs, AuthResultV1* r);
bool_t xdr_pr_init_result_v1(XDR* xdrs, PrInitResultV1* r);
bool_t xdr_pr_start_result_v1(XDR* xdrs, PrStartResultV1* r);
bool_t xdr_info_result(XDR* xdrs, InfoResult* r);
bool_t xdr_pr_init_result_v2(XDR* xdrs, PrInitResultV2* r);
bool_t xdr_pr_start_result_v2(XDR* xdrs, PrStartResultV2* r);
bool_t xdr_pr_list_result(XDR* xdrs, PrListResult* r);
bool_t xdr_pr_queue_result(XDR* xdrs, PrQueueResult* r);
bool_t xdr_pr_status_result(XDR* xdrs, PrStatusResult* r);
bool_t xdr_status_comment_result(XDR* xdrs, StatusCommentResult* r);
bool_t xdr_mapid_result(XDR* xdrs, MapIdResult* r);
bool_t xdr_auth_result_v2(XDR* xdrs, AuthResultV2* r);
