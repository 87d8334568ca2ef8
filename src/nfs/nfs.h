#pragma once

// The NFS version 2 service on UDP port 2049.
int nfs_init();
