#pragma once

// Window events while long work runs on the one thread (the despooler between
// jobs): the program that owns the windows installs the pump; without one,
// pumping does nothing.
namespace plat {

using PumpFunction = void (*)();
void set_message_pump(PumpFunction pump);
void pump_messages();

}  // namespace plat
