// How long one despool run takes with many jobs waiting: a temporary
// installation, N control files with their print files for a printer that is
// not exported (each job is read and deleted, nothing is printed), and the
// time of the run. The time grows with N, not with N squared. Median of
// three runs for each N.

#include "core/config.h"
#include "core/spool.h"
#include "printing/despool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    char pattern[] = "/tmp/netd-bench-despool-XXXXXX";
    fs::path base = mkdtemp(pattern);
    fs::path windir = base / "windows", cdrive = base / "drive_c";
    fs::create_directories(windir / "dosdevices");
    fs::create_directories(cdrive / "velta");
    fs::create_directory_symlink(cdrive, windir / "dosdevices" / "c:");
    write(windir / "velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n[PCNFSD]\r\nbanner=0\r\n");
    setenv("WINDIR", windir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    set_config_file("velta.ini");
    if (!prepare_spool_directory(false)) {
        std::fprintf(stderr, "bench_despool: no spool directory\n");
        return 1;
    }
    fs::path spool = cdrive / "velta/SPOOL/PCNFSD";

    std::printf("%8s %14s %16s\n", "jobs", "run, ms", "per job, us");
    for (int jobs : {500, 1000, 1500, 3000}) {
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            auto now = fs::file_time_type::clock::now();
            for (int i = 0; i < jobs; ++i) {
                char control[32], data[32];
                std::snprintf(control, sizeof control, "cf%06d.nfs", i);
                std::snprintf(data, sizeof data, "j%06d.prn", i);
                write(spool / data, "data");
                write(spool / control, std::string(data) + "\r\npc\r\nuser\r\nnowhere\r\n\r\n1\r\n");
                fs::last_write_time(spool / control, now - std::chrono::seconds(jobs - i));
            }
            auto start = Clock::now();
            despool();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        double ms = median(times);
        std::printf("%8d %14.1f %16.1f\n", jobs, ms, 1000.0 * ms / jobs);
    }
    fs::remove_all(base);
    return 0;
}
