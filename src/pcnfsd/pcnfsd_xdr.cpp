#include "pcnfsd/pcnfsd_xdr.h"

namespace {

bool_t text(XDR* xdrs, char** value, u_int max) { return xdr_string(xdrs, value, max); }

// Result texts are constants or long-lived buffers that the codecs only ever
// encode from.
bool_t text(XDR* xdrs, const char* const* value, u_int max) {
    char* p = const_cast<char*>(*value ? *value : "");
    return xdr_string(xdrs, &p, max);
}

bool_t text(XDR* xdrs, const std::string* value, u_int max) {
    const char* p = value->c_str();
    return text(xdrs, &p, max);
}

bool_t status(XDR* xdrs, int* value) { return xdr_int(xdrs, value); }

bool_t map_request(XDR* xdrs, MapRequest* r);

// One link of the request chain: the optional-data flag, then the item.
bool_t map_request_link(XDR* xdrs, MapRequest** link) {
    return xdr_pointer(xdrs, reinterpret_cast<char**>(link), sizeof(MapRequest),
                       reinterpret_cast<xdrproc_t>(map_request));
}

bool_t map_request(XDR* xdrs, MapRequest* r) {
    return xdr_int(xdrs, &r->kind) && xdr_int(xdrs, &r->id) && text(xdrs, &r->name, PC_NAME_MAX) &&
           map_request_link(xdrs, &r->next);
}

// An empty chain: the optional-data flag that says there is no first item.
bool_t no_items(XDR* xdrs) {
    bool_t more = FALSE;
    return xdr_bool(xdrs, &more);
}

}  // namespace

bool_t xdr_auth_args_v1(XDR* xdrs, AuthArgsV1* a) {
    return text(xdrs, &a->id, PC_IDENT_MAX) && text(xdrs, &a->password, PC_PASSWORD_MAX);
}

bool_t xdr_pr_init_args_v1(XDR* xdrs, PrInitArgsV1* a) {
    return text(xdrs, &a->client, PC_NAME_MAX) && text(xdrs, &a->printer, PC_NAME_MAX);
}

bool_t xdr_pr_start_args_v1(XDR* xdrs, PrStartArgsV1* a) {
    return text(xdrs, &a->client, PC_NAME_MAX) && text(xdrs, &a->printer, PC_NAME_MAX) &&
           text(xdrs, &a->user, PC_NAME_MAX) && text(xdrs, &a->file, PC_NAME_MAX) &&
           text(xdrs, &a->options, PC_NAME_MAX);
}

bool_t xdr_info_args(XDR* xdrs, InfoArgs* a) {
    return text(xdrs, &a->version, PC_COMMENT_MAX) && text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_init_args_v2(XDR* xdrs, PrInitArgsV2* a) {
    return text(xdrs, &a->client, PC_NAME_MAX) && text(xdrs, &a->printer, PC_NAME_MAX) &&
           text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_start_args_v2(XDR* xdrs, PrStartArgsV2* a) {
    return text(xdrs, &a->client, PC_NAME_MAX) && text(xdrs, &a->printer, PC_NAME_MAX) &&
           text(xdrs, &a->user, PC_NAME_MAX) && text(xdrs, &a->file, PC_NAME_MAX) &&
           text(xdrs, &a->options, PC_NAME_MAX) && xdr_int(xdrs, &a->copies) && text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_queue_args(XDR* xdrs, PrQueueArgs* a) {
    return text(xdrs, &a->printer, PC_NAME_MAX) && text(xdrs, &a->client, PC_NAME_MAX) &&
           text(xdrs, &a->user, PC_NAME_MAX) && xdr_bool(xdrs, &a->just_mine) &&
           text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_status_args(XDR* xdrs, PrStatusArgs* a) {
    return text(xdrs, &a->printer, PC_NAME_MAX) && text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_job_args(XDR* xdrs, PrJobArgs* a) {
    return text(xdrs, &a->printer, PC_NAME_MAX) && text(xdrs, &a->client, PC_NAME_MAX) &&
           text(xdrs, &a->user, PC_NAME_MAX) && text(xdrs, &a->id, PC_COMMENT_MAX) &&
           text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_admin_args(XDR* xdrs, PrAdminArgs* a) {
    return text(xdrs, &a->client, PC_NAME_MAX) && text(xdrs, &a->user, PC_NAME_MAX) &&
           text(xdrs, &a->printer, PC_NAME_MAX) && text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_requeue_args(XDR* xdrs, PrRequeueArgs* a) {
    return text(xdrs, &a->printer, PC_NAME_MAX) && text(xdrs, &a->client, PC_NAME_MAX) &&
           text(xdrs, &a->user, PC_NAME_MAX) && text(xdrs, &a->id, PC_COMMENT_MAX) && xdr_int(xdrs, &a->position) &&
           text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_mapid_args(XDR* xdrs, MapIdArgs* a) {
    return text(xdrs, &a->comment, PC_COMMENT_MAX) && map_request_link(xdrs, &a->requests);
}

bool_t xdr_auth_args_v2(XDR* xdrs, AuthArgsV2* a) {
    return text(xdrs, &a->client, PC_NAME_MAX) && text(xdrs, &a->id, PC_IDENT_MAX) &&
           text(xdrs, &a->password, PC_PASSWORD_MAX) && text(xdrs, &a->comment, PC_COMMENT_MAX);
}

bool_t xdr_alert_args(XDR* xdrs, AlertArgs* a) {
    return text(xdrs, &a->client, PC_NAME_MAX) && text(xdrs, &a->printer, PC_NAME_MAX) &&
           text(xdrs, &a->user, PC_NAME_MAX) && text(xdrs, &a->message, PC_MESSAGE_MAX);
}

bool_t xdr_auth_result_v1(XDR* xdrs, AuthResultV1* r) {
    return status(xdrs, &r->status) && xdr_u_int(xdrs, &r->uid) && xdr_u_int(xdrs, &r->gid);
}

bool_t xdr_pr_init_result_v1(XDR* xdrs, PrInitResultV1* r) {
    return status(xdrs, &r->status) && text(xdrs, &r->directory, PC_NAME_MAX);
}

bool_t xdr_pr_start_result_v1(XDR* xdrs, PrStartResultV1* r) { return status(xdrs, &r->status); }

bool_t xdr_info_result(XDR* xdrs, InfoResult* r) {
    if (!text(xdrs, &r->version, PC_COMMENT_MAX) || !text(xdrs, &r->comment, PC_COMMENT_MAX))
        return FALSE;
    if (r->facilities.size() > PC_FACILITIES_MAX)
        return FALSE;
    u_int count = static_cast<u_int>(r->facilities.size());
    if (!xdr_u_int(xdrs, &count))
        return FALSE;
    for (int& value : r->facilities)
        if (!xdr_int(xdrs, &value))
            return FALSE;
    return TRUE;
}

bool_t xdr_pr_init_result_v2(XDR* xdrs, PrInitResultV2* r) {
    return status(xdrs, &r->status) && text(xdrs, &r->directory, PC_NAME_MAX) &&
           text(xdrs, &r->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_start_result_v2(XDR* xdrs, PrStartResultV2* r) {
    return status(xdrs, &r->status) && text(xdrs, &r->id, PC_COMMENT_MAX) && text(xdrs, &r->comment, PC_COMMENT_MAX);
}

bool_t xdr_pr_list_result(XDR* xdrs, PrListResult* r) {
    if (!text(xdrs, &r->comment, PC_COMMENT_MAX))
        return FALSE;
    if (r->printers) {
        for (const PrinterListItem& item : *r->printers) {
            bool_t more = TRUE;
            if (!xdr_bool(xdrs, &more) || !text(xdrs, &item.printer, PC_NAME_MAX) ||
                !text(xdrs, &item.device, PC_NAME_MAX) || !text(xdrs, &item.remote_host, PC_NAME_MAX) ||
                !text(xdrs, &item.comment, PC_COMMENT_MAX))
                return FALSE;
        }
    }
    return no_items(xdrs);
}

bool_t xdr_pr_queue_result(XDR* xdrs, PrQueueResult* r) {
    return status(xdrs, &r->status) && text(xdrs, &r->comment, PC_COMMENT_MAX) && xdr_bool(xdrs, &r->just_yours) &&
           xdr_int(xdrs, &r->length) && xdr_int(xdrs, &r->shown) && no_items(xdrs);
}

bool_t xdr_pr_status_result(XDR* xdrs, PrStatusResult* r) {
    return status(xdrs, &r->status) && xdr_bool(xdrs, &r->available) && xdr_bool(xdrs, &r->printing) &&
           xdr_int(xdrs, &r->length) && xdr_bool(xdrs, &r->needs_operator) && text(xdrs, &r->text, PC_COMMENT_MAX) &&
           text(xdrs, &r->comment, PC_COMMENT_MAX);
}

bool_t xdr_status_comment_result(XDR* xdrs, StatusCommentResult* r) {
    return status(xdrs, &r->status) && text(xdrs, &r->comment, PC_COMMENT_MAX);
}

bool_t xdr_mapid_result(XDR* xdrs, MapIdResult* r) { return text(xdrs, &r->comment, PC_COMMENT_MAX) && no_items(xdrs); }

bool_t xdr_auth_result_v2(XDR* xdrs, AuthResultV2* r) {
    if (!status(xdrs, &r->status) || !xdr_u_int(xdrs, &r->uid) || !xdr_u_int(xdrs, &r->gid))
        return FALSE;
    if (r->extra_gids.size() > PC_EXTRA_GIDS_MAX)
        return FALSE;
    u_int count = static_cast<u_int>(r->extra_gids.size());
    if (!xdr_u_int(xdrs, &count))
        return FALSE;
    for (u_int& gid : r->extra_gids)
        if (!xdr_u_int(xdrs, &gid))
            return FALSE;
    return text(xdrs, &r->home, PC_NAME_MAX) && xdr_int(xdrs, &r->umask) && text(xdrs, &r->comment, PC_COMMENT_MAX);
}
