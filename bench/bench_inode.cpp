// Rates of the inode table for one large directory: entering every name,
// looking each one up again and rebuilding each path. Median of five runs,
// for names that differ in a number inside ("document-17.txt") and for
// fixed-width numbered names ("f00017"), which differ only in their last
// bytes.

#include "inode/inode.h"
#include "inode/test_seam.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Rates {
    double enter, lookup, path;
};

// `sink` keeps the compiler from dropping the work whose result is unused.
Rates run(std::vector<std::string>& paths, size_t& sink) {
    inode_set_capacity(static_cast<uint32_t>(paths.size() + 16));
    inode_init({});
    inode_enter("c:\\big");
    double n = static_cast<double>(paths.size());

    auto start = Clock::now();
    for (const std::string& p : paths) sink += static_cast<size_t>(inode_enter(p));
    double enter = n / seconds_since(start);

    start = Clock::now();
    for (std::string& p : paths) sink += static_cast<size_t>(inode_lookup(p));
    double lookup = n / seconds_since(start);

    uint32_t first = 4, last = first + static_cast<uint32_t>(paths.size());
    start = Clock::now();
    for (uint32_t number = first; number < last; ++number) sink += inode_path(number)[6];
    double path = n / seconds_since(start);

    inode_free();
    return {enter, lookup, path};
}

}  // namespace

int main() {
    size_t sink = 0;
    std::printf("%-16s %10s %16s %16s %16s\n", "names", "count", "enter/s", "lookup/s", "path/s");
    for (int family = 0; family < 2; ++family) {
        for (size_t count : {1000u, 100000u}) {
            std::vector<std::string> paths;
            for (size_t i = 0; i < count; ++i) {
                char fixed[16];
                std::snprintf(fixed, sizeof fixed, "f%05zu", i);
                paths.push_back(family == 0 ? "c:\\big\\document-" + std::to_string(i) + ".txt"
                                            : std::string("c:\\big\\") + fixed);
            }
            std::vector<double> enter, lookup, path;
            for (int r = 0; r < 5; ++r) {
                Rates rates = run(paths, sink);
                enter.push_back(rates.enter);
                lookup.push_back(rates.lookup);
                path.push_back(rates.path);
            }
            std::printf("%-16s %10zu %16.0f %16.0f %16.0f\n", family == 0 ? "document-N.txt" : "f00000", count,
                        median(enter), median(lookup), median(path));
        }
    }
    std::fprintf(stderr, "(checksum %zu)\n", sink);
    return 0;
}
