#include "nfs/reply_buffer.h"

#include <cstdlib>

namespace {
unsigned char* g_reply_buffer = nullptr;
}

bool alloc_reply_buffer() {
    if (!g_reply_buffer)
        g_reply_buffer = static_cast<unsigned char*>(std::calloc(1, REPLY_BUFFER_SIZE));
    return g_reply_buffer != nullptr;
}

void free_reply_buffer() {
    std::free(g_reply_buffer);
    g_reply_buffer = nullptr;
}

unsigned char* reply_buffer() { return g_reply_buffer; }
