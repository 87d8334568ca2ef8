#pragma once

#include <string>

// The PCNFSD service, versions 1 (UDP port 746) and 2 (UDP port 747).

// Prepares the spool directory, exports it and starts version 1; 1 or 0.
int pcnfsd_start_v1();
// Starts version 2; 1 or 0.
int pcnfsd_start_v2();
// installdir + "\SPOOL\PCNFSD", as prepared at start ("" before).
const std::string& spool_directory();
// Prepares the spool directory without any message (the console does this); true when it exists.
bool prepare_spool_directory(bool report);
