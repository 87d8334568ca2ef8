#include "fuzz_env.h"

#include "platform/msgbox.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

Installation make() {
    char pattern[] = "/tmp/netd-fuzz-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root) {
        std::perror("fuzz: temporary directory");
        std::exit(1);
    }
    Installation i;
    i.root = root;
    i.windir = i.root + "/windows";
    i.drive_c = i.root + "/drive_c";
    i.velta = i.drive_c + "/velta";
    fs::create_directories(i.windir + "/dosdevices");
    fs::create_directories(i.windir + "/system32/drivers/etc");
    fs::create_directories(i.velta);
    fs::create_symlink(i.drive_c, i.windir + "/dosdevices/c:");
    // A wait for the disk at every WRITE would cut the runs a second to a
    // few hundred; a fuzzed server has no data to keep.
    write_file(i.windir + "/velta.ini",
               "[velta]\r\ninstalldir=c:\\velta\r\n[PCNFSD]\r\nbanner=0\r\n[nfs]\r\nsyncWrites=0\r\n");
    // The default printer named here keeps the print spooler out of the runs.
    write_file(i.windir + "/win.ini", "[windows]\r\ndevice=Fuzz Printer,fuzzdrv,LPT1:\r\n");
    // A read-only export with a few entries, and a writable one.
    write_file(i.velta + "/exports", "c:\\pub;0  \r\nc:\\rw;1  \r\n");
    fs::create_directories(i.drive_c + "/pub/dir");
    fs::create_directories(i.drive_c + "/rw");
    write_file(i.drive_c + "/pub/a.txt", "some text\n");
    write_file(i.drive_c + "/pub/dir/b.txt", std::string(10000, 'b'));
    // Plain passwords: a hash would make every login attempt cost the
    // fuzzer its time.
    write_file(i.velta + "/nfsusers", "guest guest 500 100\r\nuser secret 501 100\r\n");
    // An exported printer whose print queue does not exist: jobs are read and
    // handed on as far as the print spooler, which refuses them.
    write_file(i.velta + "/printcap", "lp,raw,netd-fuzz-no-such-queue,LPT1:,fuzz\r\n");
    setenv("WINDIR", i.windir.c_str(), 1);
    unsetenv("NETD_TRACE");
    // Boxes answer their default button, as they do headless, without a
    // line on standard error.
    plat::set_message_box_hook([](const plat::MessageBoxCall& call) -> int {
        switch (call.buttons) {
        case plat::MbButtons::yes_no:
        case plat::MbButtons::yes_no_cancel:
            return plat::mb_yes;
        case plat::MbButtons::retry_cancel:
            return plat::mb_retry;
        default:
            return plat::mb_ok;
        }
    });
    return i;
}

void remove_installation() {
    std::error_code ignored;
    fs::remove_all(installation().root, ignored);
}

}  // namespace

const Installation& installation() {
    static const Installation i = [] {
        Installation made = make();
        return made;
    }();
    static const bool cleanup = [] { return std::atexit(remove_installation) == 0; }();
    (void)cleanup;
    return i;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace fuzz
