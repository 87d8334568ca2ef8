#pragma once

// A temporary installation on top of PlatformEnv's Windows directory: velta.ini
// names c:\velta as the installation directory and the configuration is read
// from it. Message boxes become "[caption] text" lines on stderr.

#include "core/config.h"
#include "platform_env.h"

class InstallEnv : public PlatformEnv {
protected:
    void SetUp() override {
        PlatformEnv::SetUp();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        write_ini("");
        fs::create_directories(cdrive_ / "velta");
        set_config_file("velta.ini");
        compose_exports_path();
    }

    // velta.ini with the installation directory and `extra` lines after it.
    void write_ini(const std::string& extra) {
        PlatformEnv::put(windir_, "velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n" + extra);
    }
};
