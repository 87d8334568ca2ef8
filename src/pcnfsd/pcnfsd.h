#pragma once

// The PCNFSD service, versions 1 (UDP port 746) and 2 (UDP port 747): login
// of PC clients and the hand-over of their print jobs.

// Prepares the spool directory, exports it and starts version 1; 1 or 0.
// Each failure has already been shown in a box.
int pcnfsd_start_v1();
// Starts version 2; 1 or 0.
int pcnfsd_start_v2();

struct UserRecord;

// Undoes, in place, the obscuring that PCNFSD clients apply to the user name
// and password of a login. A byte that decodes to zero ends the text.
void pcnfsd_unobscure(char* text);
// AUTH of either version: decodes the obscured name and password in place
// and answers the first account they open, or nullptr. The decoded password
// is wiped before this returns. Checks that hash are limited per caller
// address, and a successful one is remembered briefly (login_guard.h).
const UserRecord* pcnfsd_login(char* id, char* password);
