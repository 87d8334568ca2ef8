#pragma once

#include "platform/msgbox.h"

// Message boxes that report errors to the operator.

// String `id` in a "NFS Server Error" box with the error icon, owned by `owner`
// or else by the main window. Answers `id`.
int nfs_error_box(plat::WindowHandle owner, int id);
// "NFS Server Internal Error" box with the numbered text. Answers -1.
int nfs_internal_error(int number);
// String `id` in a box captioned with string 57344, "NFS Server Message".
int string_box(plat::WindowHandle owner, int id, plat::MbButtons buttons = plat::MbButtons::ok,
               plat::MbIcon icon = plat::MbIcon::none);
