#include "core/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int g_state = -1;  // -1: not yet read from the environment
}

bool trace_enabled() {
    if (g_state < 0) {
        const char* value = std::getenv("NETD_TRACE");
        g_state = value && *value && std::strcmp(value, "0") != 0;
    }
    return g_state == 1;
}

void trace_enable(bool on) { g_state = on; }

void trace(const char* format, ...) {
    if (!trace_enabled())
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
