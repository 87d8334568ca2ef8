#pragma once

// End of the session: SIGTERM, SIGINT and SIGHUP are turned into a readable
// descriptor, so the main loop learns of them between events.
namespace plat {

// Installs the handlers once; answers the descriptor that becomes readable.
int termination_fd();
// Empties the descriptor after a wake-up.
void termination_drain();

// For a loop that tells the signals apart (a daemon reloads on SIGHUP and
// ends on the others): the next signal waiting on the descriptor, oldest
// first; none once it is empty.
enum class SignalKind { none, end, reload };
SignalKind take_signal();

}  // namespace plat
