#include "core/strings.h"

#include <map>

namespace {
const std::map<int, const char*>& table() {
    static const std::map<int, const char*> strings = {
        {IDS_PROMPT_NEW, "Create new entry"},
        {IDS_PROMPT_EDIT, "Edit the selected entry"},
        {IDS_PROMPT_DELETE, "Delete the selected entry"},
        {IDS_READY_COMMAND, "Ready"},
        {IDS_PROMPT_QUEUE, "View and control printer queue"},
        {IDS_PROMPT_PRINTERS, "View and control printer exporting"},
        {IDS_TITLE, "NFS  Server "},
        {IDS_DELETE_QUESTION, "Do you want to delete the selected entry?"},
        {IDS_QUIT_QUESTION, "\nQuit application will shutdown NFS Server.\n Do you want to exit it now?"},
        {IDS_INVALID_DIRECTORY, "Invalid directory or file name."},
        {IDS_RESTART_NOTICE, "The change will not become effective until the NFS Server restarts."},
        {IDS_USERS_WRITE_ERROR, "Unable to write to log file !"},
        {IDS_USER_NAME_EMPTY, "User name cannot be empty !"},
        {IDS_USER_NAME_SPECIAL, "Special characters like ' ' or ';' are not allowed !"},
        {IDS_USER_NOT_SELECTED, "Please select a user or click new before you want to save the information !"},
        {IDS_SPOOL_DIR_ERROR, "Error while openning or creating spool directory for PCNFSD."},
        {IDS_PCNFSD_TRANSPORT_ERROR, "Error while creating UDP transport for PCNFSD."},
        {IDS_PCNFSD_REGISTER_ERROR, "Error while registering PCNFSD as a RPC service."},
        {IDS_PCNFSD_SOCKET_ERROR, "Error while creating socket for PCNFSD transport."},
        {IDS_OUT_OF_MEMORY, "Out of memory."},
        {IDS_INVALID_EXPORT_NAME, "Invalid export name."},
        {IDS_SPOOL_PATH_TOO_LONG,
         "The spool directory path for PCNFSD is longer than 64 characters, so PC clients cannot be told "
         "where to spool their print jobs. Choose an installation directory of at most 51 characters."},
        {IDS_MESSAGE_CAPTION, "NFS Server Message"},
        {IDS_READY, "Ready"},
        {IDS_PROMPT_ABOUT, "Display program copyright, version and other information"},
        {IDS_PROMPT_EXIT, "Quit the application"},
        {IDS_DIALOG_INIT_ERROR, "Unable to initialize dialog box !"},
        {IDS_USER_RECORD_ERROR, "Error ! Failed in openning  user information !"},
        {IDS_USER_EXISTS, "An user with the same name already exist !"},
        {IDS_USERS_READ_ERROR, "Unable to open users information, Please add users first !"},
        {IDS_MAPPING_WRITE_ERROR, "Cannot write to mapping files passwd and group !"},
        {IDS_NOT_WINDOWS_NT, "Sorry, the program can be run only on Windows NT ! "},
        {IDS_NOT_ADMINISTRATOR, "You must be one of  Administrators group to run this program !"},
        {IDS_NO_ACCOUNT_SELECTED, "No account is selected !"},
        {IDS_MAPPING_EXISTS, "The mapping for this account already exists, remove it before mapping !"},
        {IDS_CLEAR_MOUNT_LIST_QUESTION,
         "You have to make sure that no client is mounting this server before you go on  with this command . "
         "\nClearing the mount list can not stop the active connection.\n\nAre you sure you want to clear it ?"},
        {IDS_NO_LOCK_SELECTED, "No locks is selected, try again !"},
        {IDS_OPTIONS_WRITE_ERROR, "Cannot write the server options to the registry !"},
    };
    return strings;
}

// Where the console's table differs from the server's.
const std::map<int, const char*>& console_differences() {
    static const std::map<int, const char*> strings = {
        {IDS_RESTART_NOTICE,
         "The change will not become effective until the NFS Server Service restarts from Control Panel."},
    };
    return strings;
}

StringTable g_table = StringTable::server;

const char* find_string(int id) {
    if (g_table == StringTable::console) {
        auto it = console_differences().find(id);
        if (it != console_differences().end())
            return it->second;
    }
    auto it = table().find(id);
    return it == table().end() ? nullptr : it->second;
}
}  // namespace

void select_string_table(StringTable table) { g_table = table; }

std::string load_string(int id, size_t size) {
    const char* found = find_string(id);
    if (!found || size == 0)
        return "";
    std::string text = found;
    if (text.size() > size - 1)
        text.resize(size - 1);
    return text;
}
