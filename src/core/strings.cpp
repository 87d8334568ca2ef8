#include "core/strings.h"

#include <map>

namespace {
const std::map<int, const char*>& table() {
    static const std::map<int, const char*> strings = {
        {IDS_TITLE, "NFS  Server "},
        {IDS_QUIT_QUESTION, "\nQuit application will shutdown NFS Server.\n Do you want to exit it now?"},
        {IDS_SPOOL_DIR_ERROR, "Error while openning or creating spool directory for PCNFSD."},
        {IDS_PCNFSD_TRANSPORT_ERROR, "Error while creating UDP transport for PCNFSD."},
        {IDS_PCNFSD_REGISTER_ERROR, "Error while registering PCNFSD as a RPC service."},
        {IDS_PCNFSD_SOCKET_ERROR, "Error while creating socket for PCNFSD transport."},
        {IDS_OUT_OF_MEMORY, "Out of memory."},
        {IDS_SPOOL_PATH_TOO_LONG,
         "The spool directory path for PCNFSD is longer than 64 characters, so PC clients cannot be told "
         "where to spool their print jobs. Choose an installation directory of at most 51 characters."},
        {IDS_MESSAGE_CAPTION, "NFS Server Message"},
    };
    return strings;
}
}  // namespace

std::string load_string(int id, size_t size) {
    auto it = table().find(id);
    if (it == table().end() || size == 0)
        return "";
    std::string text = it->second;
    if (text.size() > size - 1)
        text.resize(size - 1);
    return text;
}
