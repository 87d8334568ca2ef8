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

const ExportEntry* export_of_path(const std::string& path, const Request& request);
bool may_reach_path(const std::string& path, const Request& request);
bool can_write_path(const std::string& path, const Request& request, LinkRule last = LinkRule::follow);
bool holds_export_root_path(const std::string& path, const Request& request);
