#pragma once

#include <string>

// The program's string table: texts shown by number.
enum StringId : int {
    // Prompts of the main window's commands (shown while a button is held).
    IDS_PROMPT_NEW = 1,
    IDS_PROMPT_EDIT = 2,
    IDS_PROMPT_DELETE = 3,
    IDS_READY_COMMAND = 4,
    IDS_PROMPT_QUEUE = 5,
    IDS_PROMPT_PRINTERS = 102,
    IDS_TITLE = 500,
    IDS_DELETE_QUESTION = 1000,
    IDS_QUIT_QUESTION = 1001,
    IDS_INVALID_DIRECTORY = 1002,
    IDS_RESTART_NOTICE = 1003,
    // Users editor.
    IDS_USERS_WRITE_ERROR = 32778,
    IDS_USER_NAME_EMPTY = 32781,
    IDS_USER_NAME_SPECIAL = 32782,
    IDS_USER_NOT_SELECTED = 32783,
    IDS_SPOOL_DIR_ERROR = 16385,
    IDS_PCNFSD_TRANSPORT_ERROR = 16386,
    IDS_PCNFSD_REGISTER_ERROR = 16387,
    IDS_PCNFSD_SOCKET_ERROR = 16388,
    IDS_OUT_OF_MEMORY = 16389,
    IDS_INVALID_EXPORT_NAME = 16390,
    IDS_SPOOL_PATH_TOO_LONG = 16400,
    IDS_MESSAGE_CAPTION = 57344,
    IDS_READY = 57345,
    IDS_PROMPT_ABOUT = 57664,
    IDS_PROMPT_EXIT = 57665,
    IDS_DIALOG_INIT_ERROR = 57666,
    IDS_USER_RECORD_ERROR = 57667,
    IDS_USER_EXISTS = 57668,
    IDS_USERS_READ_ERROR = 57669,
    // Console: mapping, clients and options dialogs.
    IDS_MAPPING_WRITE_ERROR = 57670,
    IDS_NOT_WINDOWS_NT = 57671,
    IDS_NOT_ADMINISTRATOR = 57672,
    IDS_NO_ACCOUNT_SELECTED = 57673,
    IDS_MAPPING_EXISTS = 57674,
    IDS_CLEAR_MOUNT_LIST_QUESTION = 57675,
    IDS_NO_LOCK_SELECTED = 57676,
    IDS_OPTIONS_WRITE_ERROR = 57677,
};

// Each program has its own string table. They differ in one text: string
// 1003, the notice after an exports change, names the server in netd and the
// service in the console. The server's table is in use until the console
// selects its own at start.
enum class StringTable { server, console };
void select_string_table(StringTable table);

// The text of string `id`, cut to `size` - 1 characters; "" when there is none.
std::string load_string(int id, size_t size = 256);
