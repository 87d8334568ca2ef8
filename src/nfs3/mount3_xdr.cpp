#include "nfs3/mount3_xdr.h"

namespace nfs3 {

namespace {

bool_t put_bounded(XDR* xdrs, std::string_view text, u_int max) {
    if (text.size() > max)
        return FALSE;
    u_int length = static_cast<u_int>(text.size());
    return xdr_u_int(xdrs, &length) && xdr_opaque(xdrs, const_cast<char*>(text.data()), length);
}

bool_t put_more(XDR* xdrs, bool more) {
    bool_t flag = more ? TRUE : FALSE;
    return xdr_bool(xdrs, &flag);
}

}  // namespace

bool_t xdr_mount_path(XDR* xdrs, Path* path) { return xdr_path(xdrs, path); }

bool_t xdr_mountres(XDR* xdrs, MountRes* result) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    if (result->status != MNT3_OK)
        return TRUE;
    if (result->flavor_count > MOUNT_FLAVORS_MAX || !xdr_handle(xdrs, &result->handle) ||
        !xdr_u_int(xdrs, &result->flavor_count))
        return FALSE;
    for (u_int i = 0; i < result->flavor_count; ++i)
        if (!xdr_u_int(xdrs, &result->flavors[i]))
            return FALSE;
    return TRUE;
}

bool_t xdr_mountlist(XDR* xdrs, std::span<const MountEntry>* list) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    for (const MountEntry& entry : *list)
        if (!put_more(xdrs, true) || !put_bounded(xdrs, entry.host, NAME_LENGTH_MAX) ||
            !put_bounded(xdrs, entry.directory, PATH_LENGTH_MAX))
            return FALSE;
    return put_more(xdrs, false);
}

bool_t xdr_exportlist(XDR* xdrs, std::span<const ExportEntry>* list) {
    if (xdrs->x_op != XDR_ENCODE)
        return xdrs->x_op == XDR_FREE;
    for (const ExportEntry& entry : *list) {
        if (!put_more(xdrs, true) || !put_bounded(xdrs, entry.directory, PATH_LENGTH_MAX))
            return FALSE;
        for (std::string_view group : entry.groups)
            if (!put_more(xdrs, true) || !put_bounded(xdrs, group, NAME_LENGTH_MAX))
                return FALSE;
        if (!put_more(xdrs, false))
            return FALSE;
    }
    return put_more(xdrs, false);
}

}  // namespace nfs3
