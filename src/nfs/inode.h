#pragma once

#include <cstdint>
#include <string>

// The inode table: every path the server has seen, one entry per path
// component, numbered from 2 in order of first sight. Numbers are the inode
// numbers of file handles and the fileid of attributes; entries are never
// removed or renumbered while the server runs.

constexpr uint32_t INODE_SLOTS = 40960;
constexpr size_t FHSIZE_BYTES = 32;

struct FileHandle {
    unsigned char bytes[FHSIZE_BYTES];
};

// Builds the table anew from the exports file: each line's first token is
// entered, in file order, until a token shorter than two characters.
bool inode_init();
void inode_free();

// The number of `path`, or -1 when it is not in the table; never adds entries.
// A trailing "\." or "\.." is cut from `path` in place first.
int64_t inode_lookup(std::string& path);
// The number of `path`, adding the missing entries; -1 when the table is full
// or out of memory (after the operator's message box).
int64_t inode_enter(const std::string& path);
// The path of entry `number` ("c:" for a drive, "c:\dir\name" below it), or
// nullptr when there is no such entry. The text lives in one shared buffer
// that the next call overwrites.
const char* inode_path(uint32_t number);
// The parent's number; 0 for a drive entry or no entry.
uint32_t inode_parent(uint32_t number);
// The entry's own name, or nullptr.
const char* inode_name(uint32_t number);

// The handle of `path` (entered when new): drive code, number, parent, the
// first 8 bytes of the name. A full table gives a handle with number 0.
FileHandle pntofh(const std::string& path);
// The handle of an existing entry.
FileHandle inode_handle(uint32_t number);
// Field readers of a handle (little-endian 32-bit fields).
uint32_t fh_number(const FileHandle& handle);
uint32_t fh_parent(const FileHandle& handle);
int32_t fh_drive(const FileHandle& handle);

// True when the handle's parent field and name bytes match the entry its
// number names; a handle from an earlier run or a forged one fails.
bool inode_check(const FileHandle& handle);

// The drive code of a path: its first character (the second when the first is
// not a letter) minus 0x60, case not folded.
int32_t drive_code(const std::string& path);
