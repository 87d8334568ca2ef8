// Placeholder until the PCNFSD service lands.
#include "pcnfsd/pcnfsd.h"
int pcnfsd_start_v1() { return 1; }
int pcnfsd_start_v2() { return 1; }
