#pragma once

// The NFS version 2 service: program 100003 on UDP and TCP port 2049. Answers
// 1 when its sockets, transports and registration are in place, 0 otherwise
// (with the sockets closed again).
int nfs_init();
