#pragma once

// Error numbers of the Windows C runtime, which the services report unchanged
// (NFS statuses carry them). Every failing call of this layer leaves one of
// these in last_error().
namespace plat {

enum CrtError : int {
    crt_ok = 0,
    crt_enoent = 2,
    crt_enomem = 12,
    crt_eacces = 13,
    crt_eexist = 17,
    crt_exdev = 18,
    crt_einval = 22,
    crt_emfile = 24,
    crt_enospc = 28,
    crt_enotempty = 41,
};

// Maps a Linux errno value to the C-runtime number above.
int crt_errno(int linux_errno);

// The C-runtime error number of the last failed call of this layer on this thread.
int last_error();
void set_last_error(int crt_error);

}  // namespace plat
