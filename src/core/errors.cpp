#include "core/errors.h"

#include "core/strings.h"

#include <cstdio>

int nfs_error_box(plat::WindowHandle owner, int id) {
    plat::message_box(owner ? owner : plat::main_window(), load_string(id, 250), "NFS Server Error",
                      plat::MbButtons::ok, plat::MbIcon::error);
    return id;
}

int nfs_internal_error(int number) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "NFS & Printer Server internal error #%d. Please call Velta technical support.", number);
    plat::message_box(plat::main_window(), text, "NFS Server Internal Error", plat::MbButtons::ok,
                      plat::MbIcon::error);
    return -1;
}

int string_box(plat::WindowHandle owner, int id, plat::MbButtons buttons, plat::MbIcon icon) {
    return plat::message_box(owner ? owner : plat::main_window(), load_string(id),
                             load_string(IDS_MESSAGE_CAPTION), buttons, icon);
}
