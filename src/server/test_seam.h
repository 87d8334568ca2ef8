#pragma once

#include "server/startup.h"

// What the server's start offers its tests alone.

namespace files {
class FileLayer;
}

// Whether set_started() was called since launch.
bool netd_started();
// The file layer under the services, for a further service over it.
files::FileLayer& netd_files();
