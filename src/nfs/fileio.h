#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The NFS service's layer over the local file system: attributes, free
// space, the hour adjustment, and the open-file caches through which READ
// and WRITE reach file contents. Paths are drive-letter paths ("c:" for a
// drive root, "c:\dir\file" below it).

// The attribute record of a file (fattr), in wire order.
struct NfsAttr {
    uint32_t type = 0;  // 1 regular file, 2 directory
    uint32_t mode = 0;
    uint32_t nlink = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t size = 0;
    uint32_t blocksize = 0;
    uint32_t rdev = 0;
    uint32_t blocks = 0;
    uint32_t fsid = 0;
    uint32_t fileid = 0;
    uint32_t atime_seconds = 0, atime_useconds = 0;
    uint32_t mtime_seconds = 0, mtime_useconds = 0;
    uint32_t ctime_seconds = 0, ctime_useconds = 0;
};

constexpr uint32_t NFREG = 1;
constexpr uint32_t NFDIR = 2;

// 1 and `a` filled when the path exists; 0 when it does not. Enters the path
// into the inode table for its fileid. `search_error` (optional) receives the
// C-runtime number of a failed directory search (2, 12 or 22), or 28 when the
// file exists but the inode table has no number left for it.
int file_getattr(const std::string& path, NfsAttr& a, int* search_error = nullptr);
// Entries of a directory other than "." and "..".
uint32_t dir_count(const std::string& path);
// Free blocks of 1024 bytes of drive `drive` (1 for a), and the outputs; 0
// with the outputs unchanged when the drive cannot be asked.
uint32_t freeblocks(int drive, uint32_t& free_blocks, uint32_t& total_blocks);

// Loads the hour adjustment from VELTA.INI ([nfs] hourAdj, default 17).
void time_init();
int hour_adjust();

// Whether a change is on the disk before the reply that reports it: [nfs]
// syncWrites of the configuration file, 1 (the default) unless it reads as
// 0. A client may drop its copy of what it wrote once the reply arrives, so
// without this a crash of the machine loses data that was acknowledged.
void sync_init();
bool sync_writes();
// Puts what was changed through `fd` on the disk when sync_writes() says so:
// 0, or the NFS status to answer instead of success (28 for a full disk,
// else 5).
int file_flush(int fd);

// The five-slot read cache. Paths longer than a slot holds (259 characters)
// are never cached: readcache_add closes their stream at once.
FILE* readcache_find(const std::string& path);
void readcache_drop(const std::string& path);
void readcache_add(const std::string& path, FILE* stream);
// Closes every cached stream and starts the rotation over, as at start.
void readcache_clear();

// Reads up to `count` bytes at `offset` (an unsigned position: the whole
// 4 GiB a client can address); bytes read, or -1. The file stays open in the
// read cache afterwards.
int64_t file_read(const std::string& path, uint32_t offset, uint32_t count, unsigned char* buffer);
// Writes through the one-slot write cache; answers an NFS status (0, or the
// C-runtime error number of a failed open, seek or write, or 5, or what
// file_flush answers).
int file_write(uint32_t number, uint32_t offset, uint32_t length, const unsigned char* data, NfsAttr& a);
// Closes the file held open for writing.
void write_close();
