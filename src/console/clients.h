#pragma once

#include <string>
#include <vector>

#include "console/locks.h"
#include "mountlist/mount_list.h"

// What the server service reports of its clients, from the files in its
// installation directory (service_install_dir): mountd.list, the mounted
// clients as text, and Lock.NLM, the locks they hold. Every call looks the
// directory up again; when it cannot be read nothing is shown and no file is
// touched.
namespace console {

inline constexpr const char* kMountListFile = mountlist::kFileName;
inline constexpr const char* kLockFile = "Lock.NLM";
inline constexpr const char* kUnlockFile = "Unlock.NLM";

class ClientsInfo {
public:
    // Reads both files; a missing one reads as empty.
    void load();

    const std::string& mount_list() const { return m_mount_list; }
    const std::vector<LockRecord>& locks() const { return m_locks; }

    // Empties mountd.list in place (creating it empty when missing), so the
    // service's next entries land in the same file. False when the directory
    // is unknown or the file cannot be written.
    bool clear_mount_list();

    // Appends the removal request for `lock`, shown as `row_text`, to
    // Unlock.NLM and commits it to disk. False when nothing was recorded.
    bool request_unlock(const LockRecord& lock, const std::string& row_text);

private:
    std::string m_mount_list;
    std::vector<LockRecord> m_locks;
};

}  // namespace console
