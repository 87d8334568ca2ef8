#pragma once

#include <string>

// The PCNFSD service, versions 1 (UDP port 746) and 2 (UDP port 747).

// Prepares the spool directory, exports it and starts version 1; 1 or 0.
int pcnfsd_start_v1();
// Starts version 2; 1 or 0.
int pcnfsd_start_v2();
// The spool directory itself is prepared through core/spool.h.
