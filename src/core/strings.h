#pragma once

#include <string>

// The program's string table: texts shown by number.
enum StringId : int {
    IDS_TITLE = 500,
    IDS_QUIT_QUESTION = 1001,
    IDS_SPOOL_DIR_ERROR = 16385,
    IDS_PCNFSD_TRANSPORT_ERROR = 16386,
    IDS_PCNFSD_REGISTER_ERROR = 16387,
    IDS_PCNFSD_SOCKET_ERROR = 16388,
    IDS_OUT_OF_MEMORY = 16389,
    IDS_SPOOL_PATH_TOO_LONG = 16390,
    IDS_MESSAGE_CAPTION = 57344,
};

// The text of string `id`, cut to `size` - 1 characters; "" when there is none.
std::string load_string(int id, size_t size = 256);
