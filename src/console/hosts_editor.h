#pragma once

#include <string>

// The hosts editor: a program outside this system that the service's
// installation puts in its directory.
namespace console {

inline constexpr const char* kHostsEditorFile = "quillet.exe";
// Installations made on Linux may carry the program without the suffix.
inline constexpr const char* kHostsEditorFileBare = "quillet";

// The program in the registry's installation directory: quillet.exe, or
// quillet when only that one exists. "" when the directory cannot be read
// from the registry or neither file exists.
std::string hosts_editor_path();

// Starts the hosts editor detached. False when there is none to start or it
// did not start; the console shows nothing either way.
bool start_hosts_editor();

}  // namespace console
