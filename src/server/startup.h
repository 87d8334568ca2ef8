#pragma once

#include "nfs/reply_buffer.h"

#include <string>

// The life of the server between launch and exit, apart from its window.

// Starts the network services in order; answers 0, or -1 after the first
// failure, which it has reported.
int netd_start();

// After a failed netd_start: a line for the status pane that says the server
// does not serve and why, and, when the cause is known beyond the failing
// step (a port that could not be bound), a box's text that names the port,
// the cause and the remedy; "" otherwise. Both "" after a successful start.
struct NotServing {
    std::string status;
    std::string explanation;
};
const NotServing& netd_not_serving();
constexpr const char* kNotServingCaption = "NFS Server Not Serving";

// Set once the main window exists; shutdown then closes the service sockets.
void set_started();

// Set when the main window goes; the main loop ends at its next turn.
void request_quit();
bool quit_requested();

// Writes the inode table to the installation directory once it has changed
// and stayed unsaved for the delay ([nfs] inodeSaveDelay of velta.ini, 50
// seconds at most); the main loop asks at every turn.
void save_inode_table_when_due();

// The shutdown sequence around the destruction of the main window: tables and
// buffer first (the inode table saved), then the open file and the sockets.
void shutdown_release_tables();
void shutdown_close_services();
