#pragma once

#include <string>

#include "core/request.h"
#include "exports/exports.h"

// The export rules asked of a drive-letter path rather than of the place a
// walk reached: where the path leads on disk, as far as it exists (the rest
// as written), is judged as exports.h says. For the tests.

// Where a path's last name is a symlink, `LinkRule::itself` takes the link's
// own place (as REMOVE, RMDIR and RENAME act on the link).
enum class LinkRule { follow, itself };

// isclnt's rules applied to one entry: a user named in its options, an entry
// open to every client, or the caller's address among its clients.
bool may_mount_export(const ExportEntry& entry, const Caller& caller);
enum class UserMode { any, write };
// Whether the caller's credential names a user whom the entry's options let
// mount it (any) or write there (write).
bool exps_isuser(const ExportEntry& entry, UserMode mode, const Caller& caller);
// The table as the debug trace shows it.
void showexps();

const ExportEntry* export_of_path(const std::string& path, const Request& request);
bool may_reach_path(const std::string& path, const Request& request);
bool can_write_path(const std::string& path, const Request& request, LinkRule last = LinkRule::follow);
bool holds_export_root_path(const std::string& path, const Request& request);
