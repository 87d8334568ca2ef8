#pragma once

// The mount service: version 1 of the MOUNT protocol on UDP and TCP port 1058.

// Starts the service and loads the export table; 1 on success, 0 on failure.
int mountd_init();
