#pragma once

#include <string>

// The spool directory of PCNFSD print jobs: installdir + "\SPOOL\PCNFSD".
// The server prepares it at the start of PCNFSD; the despooler and the queue
// window work in it.

// Creates the missing levels ("\SPOOL", then "\PCNFSD"). When a level neither
// exists nor can be made: with `report`, shows string 16385; answers false.
bool prepare_spool_directory(bool report);
// The path prepared last ("" before).
const std::string& spool_directory();

// A spool file name that a control file may name: a plain file name, which
// stays inside the spool directory.
bool spool_plain_name(const std::string& name);

// Control files ("cf*.nfs" in the spool directory) are the server's: whether
// `host` (where a name lies on disk) is one, however the name is spelled.
bool spool_control_host(const std::string& host);
