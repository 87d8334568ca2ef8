#pragma once

// The NFS version 2 service: program 100003 on UDP port 2049. Answers 1 when
// its socket, transport and registration are in place, 0 otherwise (with the
// socket closed again).
int nfs_init();
