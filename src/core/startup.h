#pragma once

#include <cstddef>

// The life of the server between launch and exit, apart from its window.

// Starts the network services in order; answers 0, or -1 after the first
// failure, which it has reported.
int netd_start();

// Set once the main window exists; shutdown then closes the service sockets.
void set_started();
bool netd_started();

// Set when the main window goes; the main loop ends at its next turn.
void request_quit();
bool quit_requested();

// The 12288-byte zero-filled reply buffer in which large replies are built.
constexpr size_t REPLY_BUFFER_SIZE = 0x3000;
bool alloc_reply_buffer();
unsigned char* reply_buffer();

// The shutdown sequence around the destruction of the main window: tables and
// buffer first, then the open file and the sockets.
void shutdown_release_tables();
void shutdown_close_services();
