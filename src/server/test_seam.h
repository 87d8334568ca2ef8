#pragma once

#include "server/startup.h"

// What the server's start offers its tests alone.

// Whether set_started() was called since launch.
bool netd_started();
