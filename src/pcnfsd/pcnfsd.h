#pragma once

#include <netinet/in.h>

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

struct UserRecord;

// Undoes, in place, the obscuring that PCNFSD clients apply to the user name
// and password of a login. A byte that decodes to zero ends the text.
void pcnfsd_unobscure(char* text);
// AUTH of either version: decodes the obscured name and password in place
// and answers the first account they open, or nullptr. The decoded password
// is wiped before this returns. Checks that hash are limited per caller
// address (`address`, network byte order), and a successful one is
// remembered briefly (login_guard.h).
const UserRecord* pcnfsd_login(char* id, char* password, in_addr_t address);
