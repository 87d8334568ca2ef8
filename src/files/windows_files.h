#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "files/file_layer.h"
#include "platform/files.h"

namespace files {

// The file layer with the rules of the Windows file system the server was
// made for: names found whatever their case or 8.3 form, the read-only
// attribute as the only permission, a rename that never replaces, files
// known by the numbers of the inode table and handles made from them,
// directory entries counted as links, times moved by the hour adjustment
// where the server always moved them. It keeps a few files open between
// requests: the last five read, and the one being written while WRITEs
// follow each other; and the scans of the directories being listed.
class WindowsFiles final : public FileLayer {
public:
    WindowsFiles();
    ~WindowsFiles() override;
    WindowsFiles(const WindowsFiles&) = delete;
    WindowsFiles& operator=(const WindowsFiles&) = delete;

    // Reads the settings: the hour adjustment ([nfs] hourAdj of VELTA.INI,
    // 17 by default), and whether a change is on the disk before the reply
    // that reports it ([nfs] syncWrites of the configuration file in use, 1
    // unless it reads as 0). A client may drop its copy of what it wrote
    // once the reply arrives, so without this a crash of the machine loses
    // data that was acknowledged.
    void load_settings();
    bool sync_writes() const { return sync_writes_; }
    // Closes every file it holds open and ends every scan, as at start.
    void close_all();

    Status resolve(std::span<const unsigned char> handle, Request& request, FileRef& file) override;
    Status lookup(const FileRef& dir, std::string_view name, Request& request, FileRef& file) override;
    Status attributes(const FileRef& file, Attributes& attributes) override;
    Status read(const FileRef& file, uint64_t offset, size_t count, unsigned char* buffer, size_t& got) override;
    Status write(const FileRef& file, uint64_t offset, const unsigned char* data, size_t length, Request& request,
                 Attributes& after) override;
    void close_written() override;
    Status create(const FileRef& dir, std::string_view name, Request& request, FileRef& made) override;
    Status make_directory(const FileRef& dir, std::string_view name, Request& request, FileRef& made) override;
    Status remove(const FileRef& dir, std::string_view name, Request& request) override;
    Status remove_directory(const FileRef& dir, std::string_view name, Request& request) override;
    Status rename(const FileRef& from_dir, std::string_view from, const FileRef& to_dir, std::string_view to,
                  Request& request) override;
    Status change(const FileRef& file, const Changes& changes, Request& request) override;
    Status list(const FileRef& dir, uint64_t cookie, ListingSink& sink) override;
    Status space(const FileRef& file, Space& space) override;
    // From the inode table, as MOUNT version 1 has always made it: the
    // export's entry (noent when `path` is no export or the table lacks it),
    // with the export's drive number in the handle's drive fields, however
    // the client wrote the letter. Whether the caller may mount it is the
    // mount service's to judge; the directory need not exist.
    Status export_root(const std::string& path, Request& request, FileRef& root) override;

private:
    struct ReadSlot {
        uint64_t number = 0;
        int fd = -1;  // -1: free
        plat::FileIdentity identity;
    };
    struct WriteSlot {
        uint64_t number = 0;
        int fd = -1;  // -1: nothing held
        int32_t drive = 0;  // drive code of the path, case not folded
    };
    struct DirCount {
        plat::FileIdentity identity;
        uint32_t count = 0;
        bool settled = false;
    };
    struct DirKey {
        uint64_t device;
        uint64_t inode;
        bool operator==(const DirKey&) const = default;
    };
    struct DirKeyHash {
        size_t operator()(const DirKey& k) const;
    };
    // A client lists a directory in a run of calls, each starting at the
    // cookie of the last entry it received; that entry was usually read
    // already, by the call before, but not sent. Keeping the latest matches
    // behind the open search lets such a call go on where the search
    // stands: a listing costs one search step per entry instead of a new
    // search, and the places before the cookie, per call.
    struct Scan {
        std::string key;                    // the directory's path
        plat::Finder* search = nullptr;     // open until it reports no further match
        std::deque<plat::FindData> recent;  // the matches at places base, base + 1, ...
        uint32_t base = 0;
        bool valid = false;
        uint64_t used = 0;  // when it last served a listing
    };
    void scan_close_search(Scan& scan);
    void scan_forget(Scan& scan);
    bool scan_restart(Scan& scan, const FileRef& dir, const std::string& key);
    const plat::FindData* scan_at(Scan& scan, uint32_t place);
    void prefetch(Scan& scan, uint64_t dir_number, uint32_t place);

    Status status_of_failure() const;
    // Puts what was changed through `fd` on the disk when the settings say so.
    Status flush(int fd) const;
    Status reach(const std::string& path, Request& request, FileRef& file);
    Status describe_new(const FileRef& dir, std::string_view name, Request& request, FileRef& made,
                        Status missing);
    uint32_t entry_count(const plat::Entry& dir, const plat::FileIdentity& identity);
    void drop_read(uint64_t number);
    void drop_read_child(const FileRef& dir, const plat::Entry& entry);
    Scan* scan_for(const FileRef& dir, const std::string& key, uint32_t place);

    int hour_adjust_ = 0;
    bool sync_writes_ = true;
    std::array<ReadSlot, 5> read_{};
    size_t next_read_ = 0;
    WriteSlot written_;
    std::unordered_map<DirKey, DirCount, DirKeyHash> counts_;
    std::array<Scan, 8> scans_{};
    uint64_t scan_clock_ = 0;
};

}  // namespace files
