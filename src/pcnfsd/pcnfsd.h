#pragma once

// The PCNFSD service, versions 1 (UDP port 746) and 2 (UDP port 747): login
// of PC clients and the hand-over of their print jobs.

namespace files {
class FileLayer;
}

// Prepares the spool directory, exports it and starts version 1; 1 or 0.
// Each failure has already been shown in a box. PR_START lets go of the
// file that `files` holds open for writing before it takes a spooled file.
int pcnfsd_start_v1(files::FileLayer& files);
// Starts version 2; 1 or 0.
int pcnfsd_start_v2();
