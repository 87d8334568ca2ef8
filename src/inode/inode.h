#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <string_view>

// The inode table: every path the server has seen, one entry per path
// component, numbered from 2 in order of first sight. Numbers are the inode
// numbers of file handles and the fileid of attributes. A number belongs to
// its file for the whole run: a renamed file's entry moves to its new name,
// a removed file's entry stays with no path, and no number is handed out
// twice.

constexpr uint32_t INODE_SLOTS = 40960;
constexpr size_t FHSIZE_BYTES = 32;

struct FileHandle {
    unsigned char bytes[FHSIZE_BYTES];
};

// Builds the table anew and enters the export roots ("c:\\dir") in the order
// given: with an unchanged exports file, the roots get the same numbers at
// every start. `saved`, when not empty, is inode_saved_form() of an earlier
// run: its numbers are taken over, so that clients' handles stay valid, and
// an entry whose path `exists` denies is kept as removed. A saved form that
// cannot be read is left aside with a line on standard error. False only
// when the table cannot be allocated.
bool inode_init(const std::vector<std::string>& roots, std::string_view saved = {},
                const std::function<bool(const char* path)>& exists = nullptr);
// The table as text, for inode_init at the next start.
std::string inode_saved_form();
// Grows with every change of the table: entries made, moved or removed.
uint64_t inode_changes();
void inode_free();

// Paths are split into components at "\" and "/", and after the drive at
// the first ":"; every other byte is part of a name. Trailing blanks of a
// component are dropped and empty components skipped.

// The number of `path`, or -1 when it is not in the table; never adds entries.
// A last component "." or ".." is cut from `path` in place first, so that
// both name the directory before them.
int64_t inode_lookup(std::string& path);
// The number of `path`, adding the missing entries; -1 when the table is full
// or out of memory (after the operator's message box), or when `path` has no
// component at all.
int64_t inode_enter(const std::string& path);
// The same for one name directly under the entry `parent`, without walking
// the parent's path again (a directory listing asks for each of its names):
// the number of `parent`'s entry `name`, or -1. Only for a name that is one
// component by that rule (inode_single_name); "." and ".."
// are not.
bool inode_single_name(std::string_view name);
int64_t inode_lookup_child(uint32_t parent, std::string_view name);
int64_t inode_enter_child(uint32_t parent, std::string_view name);
// Asks the processor to bring in what looking up `parent`'s entries `names`
// will read, so that a listing's lookups, which each read a random place of
// a large table, wait for memory at once rather than one after the other.
// Only a hint: it changes nothing, and the lookups stay as they are.
void inode_prefetch_children(uint32_t parent, const std::string_view* names, size_t count);
// The path of entry `number` ("c:" for a drive, "c:\dir\name" below it), or
// nullptr when there is no such entry. The text lives in one shared buffer
// that the next call overwrites.
const char* inode_path(uint32_t number);
// True when `number` belonged to a file that was removed (or to something
// below a removed directory): its handles are stale.
bool inode_removed(uint32_t number);
// After a file `from_name` of the directory `from_parent` was renamed to
// `to_name` in `to_parent`: its entry, if the table has one, moves there
// with everything below it, keeping its number; what the table knew by the
// new name before is let go as removed. False when `to_parent` has no entry
// or the move cannot be made (the old entry is then let go).
bool inode_move_child(uint32_t from_parent, std::string_view from_name, uint32_t to_parent, std::string_view to_name);
// After the file `name` of the directory `parent` was removed.
void inode_forget_child(uint32_t parent, std::string_view name);
// The parent's number; 0 for a drive entry or no entry.
uint32_t inode_parent(uint32_t number);

// The handle of an existing entry (all zero when there is none): drive code,
// number, parent, the first 8 bytes of the name.
FileHandle inode_handle(uint32_t number);
// The number field of a handle (little-endian 32 bits).
uint32_t fh_number(const FileHandle& handle);

// True when the handle's parent field and name bytes match the entry its
// number names, as it is now or was called before a rename in this run; a
// handle from an earlier run or a forged one fails.
bool inode_check(const FileHandle& handle);

// The drive code of a path: its first character (the second when the first is
// not a letter) minus 0x60, case not folded.
int32_t drive_code(const std::string& path);
