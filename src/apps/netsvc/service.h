#pragma once

#include "console/options.h"

#include <chrono>
#include <string>

// The service edition's life between launch and exit: its configuration,
// read at start and again on SIGHUP, the services started in order, and the
// shutdown. Every failure is a plain line on standard error.

// Reads the configuration and starts the services; false after the line
// that names the step, and the port and cause when a port would not bind.
bool service_start();
// Reads the configuration again (SIGHUP). The mounts and handles given out
// stay valid; which versions are served is decided at the start alone, the
// limits and everything else apply from now on.
void service_reload();
// A wait without calls: the file layer lets go of the files it keeps open
// from one call to the next (a file removed on the host meanwhile gets its
// space back).
void service_idle();
// Takes back what the system's port mapper holds of this service, writes the
// inode table and closes the services.
void service_stop();

// The installation directory of velta.ini as read at start.
const std::string& service_installation();

// What the loop watches besides the services' sockets: the descriptor on
// which replies to the calls the service made arrive (-1 when it makes
// none), and what to do when it is readable.
int service_callout_fd();
void service_callouts_readable();
// The service's timed work (the lock manager's, resends of its calls):
// answers when it is next due.
std::chrono::steady_clock::time_point service_timed_work(std::chrono::steady_clock::time_point now);
