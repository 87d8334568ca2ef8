#pragma once

#include <string>

// The configuration file and the installation directory.

// Name of the configuration file: "velta.ini" (in the Windows directory)
// until check_ini chooses another.
const std::string& config_file();
void set_config_file(const std::string& name);

// Makes sure the configuration file names an installation directory, taking
// one of the locator file's candidates or making one from its template.
// When none does, "Can not find velta.ini" is followed by a box of this
// caption that names the files read, where they lie and what each lacked.
void check_ini();
constexpr const char* kIniExplanationCaption = "NFS Server Configuration";

// `installdir` of section `velta`, at most 63 characters.
std::string installdir();
// installdir + "\exports", composed once by compose_exports_path().
void compose_exports_path();
const std::string& exports_path();
// installdir + `name` (name begins with "\").
std::string install_path(const char* name);
