#include "platform/errors.h"

#include <cerrno>

namespace plat {

namespace {
thread_local int t_last_error = 0;
}

int crt_errno(int linux_errno) {
    switch (linux_errno) {
    case 0:
        return crt_ok;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return crt_enoent;
    case ENOMEM:
        return crt_enomem;
    case EACCES:
    case EISDIR:
    case EROFS:
    case EPERM:
    case ETXTBSY:
    case EBUSY:
        return crt_eacces;
    case EEXIST:
        return crt_eexist;
    case EXDEV:
        return crt_exdev;
    case EMFILE:
    case ENFILE:
        return crt_emfile;
    case ENOSPC:
    case EDQUOT:
        return crt_enospc;
    case ENOTEMPTY:
        return crt_enotempty;
    default:
        return crt_einval;
    }
}

int last_error() { return t_last_error; }

void set_last_error(int crt_error) { t_last_error = crt_error; }

}  // namespace plat
