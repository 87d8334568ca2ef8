#pragma once

#include <cstddef>

// The 12288-byte zero-filled reply buffer in which large replies (READ data,
// READDIR entries) are built. Allocated at start, freed at exit.
constexpr size_t REPLY_BUFFER_SIZE = 0x3000;
bool alloc_reply_buffer();
void free_reply_buffer();
// nullptr when the allocation failed.
unsigned char* reply_buffer();
