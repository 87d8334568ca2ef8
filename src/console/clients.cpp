#include "console/clients.h"

#include "console/service_dir.h"
#include "platform/append.h"
#include "platform/files.h"

namespace console {

void ClientsInfo::load() {
    m_mount_list.clear();
    m_locks.clear();
    std::string dir;
    if (!service_install_dir(dir)) return;
    if (!plat::read_file(service_file(dir, kMountListFile), m_mount_list)) m_mount_list.clear();
    std::string locks;
    if (plat::read_file(service_file(dir, kLockFile), locks)) m_locks = parse_lock_records(locks);
}

bool ClientsInfo::clear_mount_list() {
    std::string dir;
    if (!service_install_dir(dir)) return false;
    int fd = plat::open(service_file(dir, kMountListFile), plat::open_write | plat::open_create | plat::open_truncate);
    if (fd < 0) return false;
    plat::close(fd);
    m_mount_list.clear();
    return true;
}

bool ClientsInfo::request_unlock(const LockRecord& lock, const std::string& row_text) {
    std::string dir;
    if (!service_install_dir(dir)) return false;
    return plat::append_file_committed(service_file(dir, kUnlockFile), unlock_request(lock, row_text));
}

}  // namespace console
