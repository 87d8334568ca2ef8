// The users file: the editor's line reader and the server's account list.

#include "fuzz_env.h"

#include "core/config.h"
#include "users/users.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::installation();
    check_ini();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_file(fuzz::installation().velta + "/nfsusers", data, size);
    std::vector<UserFileLine> lines;
    users_file_read(lines);
    users_load();
    users_named_by_ids(500, 100);
    for (const UserRecord& user : users()) {
        // Plain passwords only: a hash would be checked by crypt(3), whose
        // cost the hash itself sets.
        if (!user.password.empty() && user.password[0] != '$')
            users_login(user.name, user.password);
    }
    users_free();
    return 0;
}
