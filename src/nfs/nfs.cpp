// Placeholder until the NFS service lands.
#include "nfs/nfs.h"
int nfs_init() { return 1; }
