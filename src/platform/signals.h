#pragma once

// End of the session: SIGTERM, SIGINT and SIGHUP are turned into a readable
// descriptor, so the main loop learns of them between events.
namespace plat {

// Installs the handlers once; answers the descriptor that becomes readable.
int termination_fd();
// Empties the descriptor after a wake-up.
void termination_drain();

}  // namespace plat
