#include "gui/console_frame.h"

#include "console/hosts_editor.h"
#include "core/strings.h"
#include "gui/client_sheet.h"
#include "gui/mapping_sheet.h"
#include "gui/server_options.h"

FrameOptions console_frame_options() {
    FrameOptions options;
    options.help_command = ID_HELP_CONSOLE;
    options.layout = ExportsWriter::console;
    options.editor = EditorVariant::console;
    options.exit_asks = false;
    options.about_product = "Arvo-NFS  Server for NT";
    options.button_size = QSize(74, 21);
    // The shared commands keep the server's prompts; the console's own have none.
    options.toolbars = {
        {
            {ID_NEW, "NEW", 0, Qt::Key_N, IDS_PROMPT_NEW, ToolPicture::new_entry},
            {ID_EDIT, "EDIT", 0, Qt::Key_E, IDS_PROMPT_EDIT, ToolPicture::edit},
            {ID_DELETE, "DELETE", 0, Qt::Key_D, IDS_PROMPT_DELETE, ToolPicture::remove},
            {ID_QUEUE, "QUEUE", 0, Qt::Key_Q, IDS_PROMPT_QUEUE, ToolPicture::queue},
            {ID_PRINTERS, "EXPORT", 2, Qt::Key_P, IDS_PROMPT_PRINTERS, ToolPicture::printers},
            {0, "HELP", 0, Qt::Key_H, 0, ToolPicture::help},
        },
        {
            {ID_MAPPING, "MAPPING", 0, Qt::Key_M, 0, ToolPicture::mapping},
            {ID_CLIENTS, "CLIENT", 0, Qt::Key_C, 0, ToolPicture::clients},
            {ID_OPTIONS, "OPTIONS", 0, Qt::Key_O, 0, ToolPicture::options},
            {ID_HOSTS, "HOSTS", 2, Qt::Key_S, 0, ToolPicture::hosts},
            {ID_ABOUT, "ABOUT", 0, Qt::Key_A, IDS_PROMPT_ABOUT, ToolPicture::about},
            {ID_EXIT, "EXIT", 1, Qt::Key_X, IDS_PROMPT_EXIT, ToolPicture::exit},
        },
    };
    options.own_commands = {
        {ID_MAPPING, [](CMainFrame& frame) { open_mapping_sheet(&frame); }},
        {ID_CLIENTS, [](CMainFrame& frame) { open_client_sheet(&frame); }},
        {ID_OPTIONS, [](CMainFrame& frame) { open_server_options(&frame); }},
        // Whether the editor starts is not the console's concern: nothing is shown.
        {ID_HOSTS, [](CMainFrame&) { console::start_hosts_editor(); }},
    };
    return options;
}
