#pragma once

#include <netinet/in.h>

#include "pcnfsd/pcnfsd.h"

// What the PCNFSD service offers its tests alone.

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
