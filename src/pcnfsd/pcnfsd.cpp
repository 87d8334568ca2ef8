// Placeholder until the PCNFSD service lands.
#include "pcnfsd/pcnfsd.h"
namespace { std::string g_spool; }
int pcnfsd_start_v1() { return 1; }
int pcnfsd_start_v2() { return 1; }
const std::string& spool_directory() { return g_spool; }
bool prepare_spool_directory(bool) { return false; }
