#pragma once

#include <QString>

// Pictures of the console's sheets and options dialog, for the operator's
// guide: each page of a sheet on its own, as it opens on the files and
// registry of the current Windows directory and the account database in use.
// Writes mapping_users.png, mapping_groups.png, clients_mounted.png,
// clients_locks.png and server_options.png into `directory` (which must
// exist). Needs a QApplication. False when a picture cannot be written.
bool save_console_pictures(const QString& directory);
