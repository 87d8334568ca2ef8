#include "platform/pump.h"

namespace plat {
namespace {
PumpFunction g_pump = nullptr;
}

void set_message_pump(PumpFunction pump) { g_pump = pump; }

void pump_messages() {
    if (g_pump)
        g_pump();
}

}  // namespace plat
