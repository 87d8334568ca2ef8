#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Pictures drawn at run time: the tool-bar buttons' faces and the program's icon.

enum class ToolPicture {
    new_entry, edit, remove, queue, printers, help, exit, about,
    // the console's own commands
    mapping, clients, options, hosts,
};

// A 48 x 15 button face: a small icon, then `word` in capitals with the
// character at `accelerator` underlined.
QPixmap tool_picture(ToolPicture icon, const QString& word, int accelerator);

// The program's icon (window icon and the About box's picture).
QIcon program_icon();
