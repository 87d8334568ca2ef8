#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "inode/inode.h"

// What the inode table offers its tests (and the benchmark) alone.

// Number of slots the next inode_init allocates (INODE_SLOTS until changed).
// Numbers run from 2 to slots - 1; numbers from `slots` on have no entry.
void inode_set_capacity(uint32_t slots);

// Splits a path into components. Start with cursor 0; each call stores the
// next component in `name` (a view into `path`) and answers false when none
// is left. Only "\" and "/", and the first ":" as the end of the drive
// component, separate; every other byte is part of a name. Trailing blanks
// are dropped and empty components skipped, so "c:\" gives "c" alone and
// "/dir//x" gives "dir", then "x".
bool next_component(std::string_view path, size_t& cursor, std::string_view& name);

// The entry's own name, or nullptr.
const char* inode_name(uint32_t number);

// The handle of `path` (entered when new): drive code, number, parent, the
// first 8 bytes of the name. A full table gives a handle with number 0.
FileHandle pntofh(const std::string& path);

// Field readers of a handle (little-endian 32-bit fields).
uint32_t fh_parent(const FileHandle& handle);
int32_t fh_drive(const FileHandle& handle);
