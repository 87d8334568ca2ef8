#include "gui/console_frame.h"

#include "console/hosts_editor.h"
#include "gui/client_sheet.h"
#include "gui/mapping_sheet.h"
#include "gui/server_options.h"

#include <algorithm>

FrameOptions console_frame_options() {
    FrameOptions options;
    options.help_command = ID_HELP_CONSOLE;
    options.layout = ExportsWriter::console;
    options.editor = EditorVariant::console;
    options.exit_asks = false;
    options.about_product = "Arvo-NFS  Server for NT";
    options.program = "nfsconsole";
    options.button_size = QSize(74, 21);
    // The shared commands are the server's buttons, prompts included: tool
    // bar 1 holds them up to HELP, tool bar 2 the console's own (which have
    // no prompts), then ABOUT and EXIT.
    const std::vector<ToolButtonSpec> shared = server_toolbars().front();
    auto shared_button = [&shared](int id) {
        return *std::find_if(shared.begin(), shared.end(), [id](const ToolButtonSpec& b) { return b.id == id; });
    };
    std::vector<ToolButtonSpec> first;
    for (const ToolButtonSpec& button : shared)
        if (button.id != ID_ABOUT && button.id != ID_EXIT)
            first.push_back(button);
    options.toolbars = {
        first,
        {
            {ID_MAPPING, "MAPPING", 0, Qt::Key_M, 0, ToolPicture::mapping},
            {ID_CLIENTS, "CLIENT", 0, Qt::Key_C, 0, ToolPicture::clients},
            {ID_OPTIONS, "OPTIONS", 0, Qt::Key_O, 0, ToolPicture::options},
            {ID_HOSTS, "HOSTS", 2, Qt::Key_S, 0, ToolPicture::hosts},
            shared_button(ID_ABOUT),
            shared_button(ID_EXIT),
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
