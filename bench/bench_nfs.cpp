// Throughput of the NFS service with one request in flight: the real netd in
// a private network namespace, a temporary installation with a 64 MiB file
// and a directory of 10,000 entries, and a client from the standard protocol
// definitions. Prints, over UDP and over TCP, operations per second of each
// procedure and its ratio to the NULL rate of the same transport, each the
// median of five rounds, the processor time netd spent per call, and for
// READDIR the entries per second of whole passes through 10,000 and 1,000
// entries. Client and server run on one processor (see below). Then, with
// strace counting netd's system calls, a fixed number of each call: the
// system calls per request, in all and by name; and netd's processor use
// and system calls while idle. Last, WRITE once more with the flush before
// each reply on ([nfs] syncWrites=1, the default, as everywhere above) and
// off (syncWrites=0), netd started afresh for each setting in turn, round
// after round, so that both meet the same disk and the same load.
//
// Run it as root (or with the rights to create a network namespace): it
// re-executes itself under `unshare -n` with the loopback interface up, so
// netd's fixed ports never meet the machine's. Optional arguments: seconds
// per run (default 1), and the start of one procedure's name to measure only
// that one besides NULL (for profiling the server while it runs).
// BENCH_NFS_NETD names another netd binary to measure (an older build, for
// figures before and after a change from one run of one tool).
//
// Last, NFS version 3 against netsvc, the service edition (BENCH_NFS3_SERVER
// names another server of version 3), on the same installation, given to a
// user of its own since netsvc acts as each caller, in a network namespace
// of its own beside a netd in this one: GETATTR, LOOKUP, READ and UNSTABLE
// WRITE of 64 KiB (32 KiB over UDP, which carries no more in one datagram)
// with a COMMIT after every MiB written, and FILE_SYNC WRITEs of 8 KiB for
// comparison; operations and MiB per second, netsvc's system calls per
// request (as for version 2; FILE_SYNC's left out) and its processor use
// while idle. Each of them with a counterpart in version 2 (GETATTR, LOOKUP,
// READ and WRITE of 8 KiB) takes turns with it on netd, a tenth of a run
// each, so that the goals compare rates taken side by side: each figure
// against its goal as the median of the rounds' ratios. A procedure name
// starting with "v3" measures only version 3 (and its counterparts).

#include "nfs3_client.h"
#include "nfs_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <csignal>
#include <fcntl.h>
#include <rpc/pmap_prot.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace nfs_client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
// Turns a procedure of version 3 and its counterpart of version 2 take in
// each round.
constexpr int kSlices = 10;
constexpr uint32_t kBigFile = 64u << 20;
constexpr int kDirectoryEntries = 10000;
constexpr uint32_t kChunk = 8192;
// WRITEs go round within this much of their file, so that runs of any length
// leave a file of bounded size.
constexpr uint32_t kWriteSpan = 16u << 20;

// Re-runs this program in a new network namespace with loopback up.
[[noreturn]] void reexec_in_namespace(int argc, char** argv) {
    setenv("BENCH_NFS_IN_NETNS", "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-n"), const_cast<char*>("sh"),
                               const_cast<char*>("-c"),
                               const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("bench_nfs: unshare");
    std::exit(1);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processor time the process has used so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the command's closing parenthesis: state, then utime and stime
    // as the 12th and 13th fields.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i == 11 || i == 12)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One measurement of one procedure: calls per second, the server's processor
// time per call and, for a listing, its entries.
struct Sample {
    double per_second = 0;
    double server_us = 0;
    double entries_per_second = 0;
    long calls = 0;
    size_t entries = 0;
};

// Calls `op` for `seconds` (after a short warm-up). `op` answers false when
// a call failed, which gives a negative rate.
Sample rate(const std::function<bool()>& op, double seconds, pid_t server) {
    Sample sample;
    for (int i = 0; i < 50; ++i)
        if (!op())
            return Sample{-1};
    double cpu = cpu_seconds(server);
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 64; ++i, ++sample.calls)
            if (!op())
                return Sample{-1};
        now = Clock::now();
    }
    sample.per_second = static_cast<double>(sample.calls) / std::chrono::duration<double>(now - start).count();
    sample.server_us = (cpu_seconds(server) - cpu) * 1e6 / static_cast<double>(sample.calls);
    return sample;
}

// netd's clients of version 2 over one transport: the test's client, and a
// raw one for READs decoded in place.
bool version2_clients(Over over, std::unique_ptr<Client>& client, CLIENT*& raw) {
    client = std::make_unique<Client>(nullptr, over);
    raw = rpc_client(over, 2049, NFS_PROGRAM, NFS_VERSION, 8800, nullptr);
    return client->ok() && raw;
}

// A version 2 READ of 8 KiB at `offset`, which then moves on through the
// big file. The data is decoded in place, as a client reads into its cache,
// so that the client's own copies stay out of the figure.
bool read_8k(CLIENT* raw, const Handle& big, uint32_t& offset) {
    static char data[NFS_MAXDATA];
    readargs args{to_fh(big), offset, kChunk, 0};
    readres result{};
    result.readres_u.reply.data.data_val = data;
    offset = (offset + kChunk) % kBigFile;
    return call(raw, NFSPROC_READ, xdrfn(xdr_readargs), &args, xdrfn(xdr_readres), &result) == RPC_SUCCESS &&
           result.status == NFS_OK && result.readres_u.reply.data.data_len == kChunk;
}

// Two measurements of one procedure as one.
Sample joined(const Sample& a, const Sample& b) {
    if (a.calls == 0)
        return b;
    Sample both;
    both.calls = a.calls + b.calls;
    double elapsed = a.calls / a.per_second + b.calls / b.per_second;
    both.per_second = static_cast<double>(both.calls) / elapsed;
    both.server_us = (a.server_us * a.calls + b.server_us * b.calls) / both.calls;
    return both;
}

// System calls of a process while some work runs, from strace's summary.
struct SyscallCount {
    long total = 0;
    std::map<std::string, long> by_name;
};

bool traced(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            return std::atol(line.c_str() + 10) != 0;
    return false;
}

// Attaches strace to every thread of `pid`, runs `work`, detaches and reads
// the counts. `total` is -1 when strace could not be run.
SyscallCount count_syscalls(pid_t pid, const std::function<void()>& work) {
    SyscallCount count;
    count.total = -1;
    char out[] = "/tmp/bench_nfs_strace.XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0)
        return count;
    close(fd);
    pid_t tracer = fork();
    if (tracer == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::string target = std::to_string(pid);
        execlp("strace", "strace", "-f", "-c", "-o", out, "-p", target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !traced(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (traced(pid)) {
        // Let the attaches to the other threads finish too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        work();
    }
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    std::ifstream in(out);
    // Rows: % time, seconds, usecs/call, calls, [errors,] syscall; then a
    // rule and the total.
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        if (f.size() < 5 || f[0] == "%" || f[0].find('-') == 0)
            continue;
        long calls = std::atol(f[3].c_str());
        if (f.back() == "total")
            count.total = calls;
        else
            count.by_name[f.back()] += calls;
    }
    unlink(out);
    return count;
}

// "7.0: 3.0 newfstatat, 1.0 poll, ..." per call, most frequent first.
std::string per_call(const SyscallCount& count, long calls) {
    if (count.total < 0 || calls <= 0)
        return "(strace not available)";
    std::vector<std::pair<long, std::string>> names;
    for (const auto& [name, n] : count.by_name)
        names.emplace_back(n, name);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    char text[64];
    std::snprintf(text, sizeof text, "%6.2f:", static_cast<double>(count.total) / static_cast<double>(calls));
    std::string out = text;
    for (const auto& [n, name] : names) {
        double each = static_cast<double>(n) / static_cast<double>(calls);
        if (each < 0.005)
            continue;
        std::snprintf(text, sizeof text, " %.2f %s,", each, name.c_str());
        out += text;
    }
    if (out.back() == ',')
        out.pop_back();
    return out;
}

// Waits until the port mapper of the started netd answers NULL.
bool wait_ready(Program& netd) {
    for (int i = 0; i < 100; ++i) {
        if (!netd.running())
            return false;
        if (CLIENT* client = udp_client(PMAPPORT, PMAPPROG, PMAPVERS, 400)) {
            enum clnt_stat status = call(client, PMAPPROC_NULL, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr, 100);
            clnt_destroy(client);
            if (status == RPC_SUCCESS)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}


// The owner of the installation's bench directory as netsvc meets it: an
// ordinary user, not root, whom a caller of version 3 acts as.
constexpr uid_t kBenchUser = 1000;
constexpr gid_t kBenchGroup = 1000;

// Gives the bench directory to kBenchUser and opens the way down to it
// through the installation's temporary directory, which is root's alone.
void hand_over(const TestInstall& install) {
    fs::path c = install.drive_c();
    fs::permissions(c.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::path bench = c / "bench";
    if (chown(bench.c_str(), kBenchUser, kBenchGroup) != 0)
        std::perror("bench_nfs: chown");
    for (const auto& entry : fs::recursive_directory_iterator(bench))
        if (lchown(entry.path().c_str(), kBenchUser, kBenchGroup) != 0)
            std::perror("bench_nfs: chown");
}

// A network namespace of its own with loopback up, entered on construction,
// so that a second server can hold the same fixed ports beside netd. What is
// started and every socket made before `leave` stays in it.
class OwnNetwork {
public:
    OwnNetwork() : m_home(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        m_ok = m_home >= 0 && unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
    }
    ~OwnNetwork() { leave(); }
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;
    bool ok() const { return m_ok; }
    void leave() {
        if (m_home >= 0 && setns(m_home, CLONE_NEWNET) != 0)
            std::perror("bench_nfs: setns");
        if (m_home >= 0)
            ::close(m_home);
        m_home = -1;
    }

private:
    int m_home;
    bool m_ok = false;
};

// Version 3 against netsvc (or BENCH_NFS3_SERVER), started in a network
// namespace of its own beside a netd: the procedures of `measures` over UDP
// and TCP, medians of kRuns rounds, printed as a table; its system calls and
// idle processor use; then the goals. Each procedure with a version 2
// counterpart takes turns with it on netd, a tenth of the run each, so that
// a goal's ratio is the median of ratios of rates taken side by side.
int bench_version3(const TestInstall& install, double seconds, const std::function<bool(const std::string&)>& wanted,
                   const cpu_set_t& one) {
    const char* binary = std::getenv("BENCH_NFS3_SERVER");
    if (!binary || !*binary)
        binary = NETSVC_BINARY;
    const char* netd_binary = std::getenv("BENCH_NFS_NETD");
    if (!netd_binary || !*netd_binary)
        netd_binary = NETD_BINARY;
    std::printf("\nversion 3 server: %s, beside %s\n", binary, netd_binary);
    std::fflush(stdout);
    hand_over(install);
    install.write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n");

    struct Transport3 {
        const char* name;
        Over over;
        uint32_t chunk;  // of READ and UNSTABLE WRITE
        std::unique_ptr<nfs3_client::Client> client;
        uint64_t read_offset = 0;
        uint64_t write_offset = 0;
        uint64_t uncommitted = 0;
        // netd's clients of version 2, and their places in the files.
        std::unique_ptr<Client> v2 = nullptr;
        CLIENT* v2_raw = nullptr;
        uint32_t v2_read_offset = 0;
        uint32_t v2_write_offset = 0;
    };
    Transport3 transports[] = {{"UDP", Over::udp, 32768, nullptr}, {"TCP", Over::tcp, 65536, nullptr}};

    OwnNetwork network;
    if (!network.ok()) {
        std::fprintf(stderr, "bench_nfs: no network namespace for the version 3 server\n");
        return 1;
    }
    Program server(install, binary);
    bool ready = false;
    for (int i = 0; i < 100 && !ready && server.running(); ++i) {
        nfs3_client::Client probe;
        ready = probe.ok() && probe.null() == RPC_SUCCESS;
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready || sched_setaffinity(server.pid(), sizeof one, &one) != 0) {
        std::fprintf(stderr, "bench_nfs: the version 3 server did not start\n");
        return 1;
    }
    Mounted root = mount("c:/bench");
    nfs3_client::Client finder;
    finder.as_user(kBenchUser, kBenchGroup);
    auto handle_of = [&](const char* name) {
        auto found = finder.lookup(root.handle, name);
        if (root.status != 0 || found.status() != NFS3_OK) {
            std::fprintf(stderr, "bench_nfs: version 3 LOOKUP %s answered %d\n", name, found.status());
            std::exit(1);
        }
        return nfs3_client::handle_of(found->LOOKUP3res_u.resok.object);
    };
    const nfs3_client::Handle small = handle_of("small.txt"), big = handle_of("big.bin"),
                              target = handle_of("write.bin");
    for (Transport3& t : transports) {
        t.client = std::make_unique<nfs3_client::Client>(t.over);
        if (!t.client->ok()) {
            std::fprintf(stderr, "bench_nfs: no version 3 %s client\n", t.name);
            return 1;
        }
        t.client->as_user(kBenchUser, kBenchGroup);
    }
    network.leave();

    // netd, where the rest of the benchmark ran it.
    Program netd(install, netd_binary);
    if (!wait_ready(netd) || sched_setaffinity(netd.pid(), sizeof one, &one) != 0) {
        std::fprintf(stderr, "bench_nfs: netd did not start beside the version 3 server\n");
        return 1;
    }
    Mounted root2 = mount("c:/bench");
    Client finder2;
    auto handle2_of = [&](const char* name) {
        DirOpReply r = finder2.lookup(root2.handle, name);
        if (root2.status != 0 || r.status != 0) {
            std::fprintf(stderr, "bench_nfs: LOOKUP %s answered %d\n", name, r.status);
            std::exit(1);
        }
        return r.handle;
    };
    const Handle small2 = handle2_of("small.txt"), big2 = handle2_of("big.bin"), target2 = handle2_of("write.bin");
    for (Transport3& t : transports) {
        if (!version2_clients(t.over, t.v2, t.v2_raw)) {
            std::fprintf(stderr, "bench_nfs: no version 2 %s client\n", t.name);
            return 1;
        }
    }

    static std::vector<char> read_into(65536);
    const std::string chunk(65536, 'w'), small_chunk(kChunk, 's');
    struct Measure3 {
        const char* name;
        std::function<bool(Transport3&)> op;
        bool data = false;  // moves t.chunk bytes a call
        // Its counterpart of version 2 on netd, and the bytes that moves.
        std::function<bool(Transport3&)> base = nullptr;
        uint32_t base_bytes = 0;
    };
    enum { kNull, kGetattr, kLookup, kRead, kUnstable, kFileSync };
    const Measure3 measures[] = {
        {"v3 NULL", [](Transport3& t) { return t.client->null() == RPC_SUCCESS; }},
        {"v3 GETATTR", [&](Transport3& t) { return t.client->getattr(small).status() == NFS3_OK; }, false,
         [&](Transport3& t) { return t.v2->getattr(small2).status == 0; }},
        {"v3 LOOKUP", [&](Transport3& t) { return t.client->lookup(root.handle, "small.txt").status() == NFS3_OK; },
         false, [&](Transport3& t) { return t.v2->lookup(root2.handle, "small.txt").status == 0; }},
        {"v3 READ, sequential",
         [&](Transport3& t) {
             // Decoded in place, as a client reads into its cache.
             READ3args args{nfs3_client::fh(big), t.read_offset, t.chunk};
             READ3res result{};
             result.READ3res_u.resok.data.data_val = read_into.data();
             t.read_offset = (t.read_offset + t.chunk) % kBigFile;
             return call(t.client->raw(), NFSPROC3_READ, xdrfn(xdr_READ3args), &args, xdrfn(xdr_READ3res),
                         &result) == RPC_SUCCESS &&
                    result.status == NFS3_OK && result.READ3res_u.resok.count == t.chunk;
         },
         true,
         [&](Transport3& t) { return read_8k(t.v2_raw, big2, t.v2_read_offset); },
         kChunk},
        {"v3 WRITE UNSTABLE, COMMIT a MiB",
         [&](Transport3& t) {
             bool ok = t.client->write(target, t.write_offset, chunk.substr(0, t.chunk), UNSTABLE).status() ==
                       NFS3_OK;
             t.write_offset = (t.write_offset + t.chunk) % kWriteSpan;
             t.uncommitted += t.chunk;
             if (ok && t.uncommitted >= (1u << 20)) {
                 t.uncommitted = 0;
                 ok = t.client->commit(target).status() == NFS3_OK;
             }
             return ok;
         },
         true},
        {"v3 WRITE FILE_SYNC 8192",
         [&](Transport3& t) {
             bool ok = t.client->write(target, t.write_offset, small_chunk, FILE_SYNC).status() == NFS3_OK;
             t.write_offset = (t.write_offset + kChunk) % kWriteSpan;
             return ok;
         },
         false,
         [&](Transport3& t) {
             AttrReply r = t.v2->write(target2, t.v2_write_offset, small_chunk);
             t.v2_write_offset = (t.v2_write_offset + kChunk) % kWriteSpan;
             return r.status == 0;
         },
         kChunk},
    };
    constexpr size_t kMeasures = std::size(measures);
    constexpr size_t kTransports = std::size(transports);
    std::vector<std::vector<Sample>> samples(kMeasures * kTransports), base_samples(kMeasures * kTransports);
    for (int round = 0; round < kRuns; ++round) {
        for (size_t t = 0; t < kTransports; ++t) {
            for (size_t m = 0; m < kMeasures; ++m) {
                if (!wanted(measures[m].name))
                    continue;
                Transport3& over = transports[t];
                const Measure3& measure = measures[m];
                // A procedure with a counterpart takes turns with it in
                // slices of the run, so that both meet the same load.
                const int slices = measure.base ? kSlices : 1;
                Sample mine, base;
                bool ok = true;
                for (int slice = 0; slice < slices && ok; ++slice) {
                    auto take = [&](const std::function<bool(Transport3&)>& op, pid_t pid, Sample& into) {
                        Sample sample = rate([&] { return op(over); }, seconds / slices, pid);
                        if (sample.per_second < 0) {
                            std::fprintf(stderr, "bench_nfs: %s%s over %s failed\n",
                                         pid == netd.pid() ? "netd's base of " : "", measure.name, over.name);
                            return false;
                        }
                        into = joined(into, sample);
                        return true;
                    };
                    bool base_first = measure.base && (round + slice) % 2 == 0;
                    if (base_first)
                        ok = take(measure.base, netd.pid(), base);
                    ok = ok && take(measure.op, server.pid(), mine);
                    if (ok && measure.base && !base_first)
                        ok = take(measure.base, netd.pid(), base);
                }
                samples[t * kMeasures + m].push_back(mine);
                if (measure.base)
                    base_samples[t * kMeasures + m].push_back(base);
                if (!ok)
                    return 1;
            }
        }
    }
    for (Transport3& t : transports) {
        clnt_destroy(t.v2_raw);
        t.v2.reset();
    }
    netd.stop();

    // System calls per request, as for version 2: a fixed number of calls
    // with strace attached, after the rates.
    constexpr long kCountedCalls = 400;
    std::vector<std::string> syscalls(kMeasures * kTransports);
    for (size_t t = 0; t < kTransports; ++t) {
        for (size_t m = 0; m < kMeasures; ++m) {
            if (!wanted(measures[m].name) || m == kFileSync)
                continue;
            long calls = 0;
            bool ok = true;
            SyscallCount count = count_syscalls(server.pid(), [&] {
                for (; calls < kCountedCalls && ok; ++calls)
                    ok = measures[m].op(transports[t]);
            });
            syscalls[t * kMeasures + m] = ok ? per_call(count, calls) : "(failed)";
        }
    }
    // Idle, with its clients still connected as a mounting client stays.
    constexpr double kIdleSeconds = 5;
    double idle_cpu = cpu_seconds(server.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    idle_cpu = 100.0 * (cpu_seconds(server.pid()) - idle_cpu) / kIdleSeconds;
    SyscallCount idle = count_syscalls(server.pid(), [&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    });
    for (Transport3& t : transports)
        t.client.reset();
    server.stop();

    // Medians of ops/s and MiB/s.
    auto ops = [&](size_t t, size_t m) {
        std::vector<double> rates;
        for (const Sample& sample : samples[t * kMeasures + m])
            rates.push_back(sample.per_second);
        return rates.empty() ? 0.0 : median(rates);
    };
    auto bytes_of = [&](size_t t, size_t m) -> double {
        return measures[m].data ? transports[t].chunk : m == kFileSync ? kChunk : 0;
    };
    auto mib = [&](size_t t, size_t m) { return ops(t, m) * bytes_of(t, m) / (1 << 20); };

    std::printf("\nNFS version 3 over loopback, one request in flight; medians of %d rounds of %.1f s a procedure\n",
                kRuns, seconds);
    for (size_t t = 0; t < kTransports; ++t) {
        std::printf("\nover %s (READ and UNSTABLE WRITE of %u bytes)\n%-34s %10s %10s %12s\n", transports[t].name,
                    transports[t].chunk, "procedure", "ops/s", "MiB/s", "server CPU");
        for (size_t m = 0; m < kMeasures; ++m) {
            const std::vector<Sample>& taken = samples[t * kMeasures + m];
            if (taken.empty())
                continue;
            std::vector<double> cpu;
            for (const Sample& sample : taken)
                cpu.push_back(sample.server_us);
            std::printf("%-34s %10.0f %10.1f %9.1f us\n", measures[m].name, ops(t, m), mib(t, m), median(cpu));
        }
        std::printf("\nsystem calls per request over %s (strace -c; %ld calls)\n", transports[t].name,
                    kCountedCalls);
        for (size_t m = 0; m < kMeasures; ++m)
            if (!syscalls[t * kMeasures + m].empty())
                std::printf("%-34s %s\n", measures[m].name, syscalls[t * kMeasures + m].c_str());
    }
    std::printf("\nidle: %.2f%% CPU, %.1f system calls/s\n", idle_cpu,
                idle.total < 0 ? -1.0 : static_cast<double>(idle.total) / kIdleSeconds);

    // The goals: version 3 as fast as version 2 for the small calls, and
    // its large transfers several times version 2's 8 KiB ones. Each ratio
    // is the median of the ratios of each round, whose two rates were taken
    // one right after the other. A figure not measured in this run is not
    // judged.
    struct Compared {
        double v3 = 0, base = 0, ratio = 0;  // medians
        double lowest = 0, highest = 0;      // of the rounds' ratios
    };
    auto figure = [](const Sample& sample, double bytes) {
        return bytes > 0 ? sample.per_second * bytes / (1 << 20) : sample.per_second;
    };
    auto compare = [&](const std::vector<Sample>& mine, double mine_bytes, const std::vector<Sample>& base,
                       double base_bytes) {
        Compared compared;
        if (mine.empty() || mine.size() != base.size())
            return compared;
        std::vector<double> v3, base_figures, ratios;
        for (size_t i = 0; i < mine.size(); ++i) {
            v3.push_back(figure(mine[i], mine_bytes));
            base_figures.push_back(figure(base[i], base_bytes));
            ratios.push_back(v3.back() / base_figures.back());
        }
        auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
        return Compared{median(v3), median(base_figures), median(ratios), *lowest, *highest};
    };
    std::printf("\nversion 3 (%s) beside version 2 (%s), round by round: medians, and the goals\n"
                "%-54s %10s %10s %7s %6s %5s %s\n",
                binary, netd_binary, "figure", "v3", "base", "ratio", "goal", "", "rounds' ratios");
    // A goal of 0: shown for comparison, not judged.
    auto row = [](const std::string& name, const Compared& compared, double goal) {
        char wanted[16] = "";
        if (goal > 0)
            std::snprintf(wanted, sizeof wanted, ">= %.0f", goal);
        std::printf("%-54s %10.1f %10.1f ", name.c_str(), compared.v3, compared.base);
        if (compared.ratio <= 0)
            std::printf("%7s %6s  %s\n", "-", wanted, goal > 0 ? "(not measured)" : "");
        else
            std::printf("%7.2f %6s %-6s %.2f to %.2f\n", compared.ratio, wanted,
                        goal <= 0 ? "" : compared.ratio >= goal ? "met" : "MISSED", compared.lowest,
                        compared.highest);
    };
    for (size_t t = 0; t < kTransports; ++t) {
        const double chunk_bytes = transports[t].chunk;
        const std::string kib = std::to_string(transports[t].chunk / 1024) + " KiB";
        auto mine = [&](size_t m) -> const std::vector<Sample>& { return samples[t * kMeasures + m]; };
        auto base = [&](size_t m) -> const std::vector<Sample>& { return base_samples[t * kMeasures + m]; };
        std::printf("over %s\n", transports[t].name);
        row("  GETATTR ops/s; base v2's", compare(mine(kGetattr), 0, base(kGetattr), 0), 1);
        row("  LOOKUP ops/s; base v2's", compare(mine(kLookup), 0, base(kLookup), 0), 1);
        // The goal is of 64 KiB READs, which only a stream carries: a
        // datagram holds no more than 32 KiB of data and its header.
        row("  READ " + kib + " MiB/s; base v2's READ 8 KiB", compare(mine(kRead), chunk_bytes, base(kRead), kChunk),
            transports[t].chunk >= 65536 ? 3 : 0);
        row("  UNSTABLE " + kib + " + COMMIT MiB/s; base FILE_SYNC 8 KiB",
            compare(mine(kUnstable), chunk_bytes, mine(kFileSync), kChunk), 5);
        row("    the same; base v2's WRITE 8 KiB (flushed)",
            compare(mine(kUnstable), chunk_bytes, base(kFileSync), kChunk), 0);
    }
    std::printf("%-54s %10.2f %10s %7s %6s  %s\n", "netsvc's idle CPU %", idle_cpu, "", "", "< 1",
                idle_cpu < 1 ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("BENCH_NFS_IN_NETNS"))
        reexec_in_namespace(argc, argv);
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (seconds <= 0)
        seconds = 1.0;
    std::string only = argc > 2 ? argv[2] : "";
    auto wanted = [&](const std::string& name) { return name == "NULL" || name.rfind(only, 0) == 0; };

    std::printf("preparing the installation (64 MiB file, %d-entry directory)...\n", kDirectoryEntries);
    TestInstall install;
    install.write_c("velta/exports", "c:\\bench;1  \r\n");
    fs::path bench = fs::path(install.drive_c()) / "bench";
    fs::create_directories(bench / "many");
    {
        std::ofstream big(bench / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 % 251);
        for (uint32_t written = 0; written < kBigFile; written += static_cast<uint32_t>(block.size()))
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::ofstream(bench / "small.txt") << "a small file\n";
    std::ofstream(bench / "write.bin", std::ios::binary);
    // A tenth of the entries in a second directory: equal rates per entry
    // show that a listing costs in proportion to its length.
    fs::create_directories(bench / "tenth");
    for (int i = 0; i < kDirectoryEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "entry_%05d.dat", i);
        std::ofstream(bench / "many" / name);
        if (i < kDirectoryEntries / 10)
            std::ofstream(bench / "tenth" / name);
    }

    const char* binary = std::getenv("BENCH_NFS_NETD");
    if (!binary || !*binary)
        binary = NETD_BINARY;
    std::printf("netd: %s\n", binary);
    Program netd(install, binary);
    if (!wait_ready(netd)) {
        std::fprintf(stderr, "bench_nfs: netd did not start\n");
        return 1;
    }
    std::printf("netd runs as process %d\n", static_cast<int>(netd.pid()));
    std::fflush(stdout);
    // Client and server share one processor. With one request in flight
    // they never run at once anyway, and a reply that wakes a process on an
    // idle processor costs far more than the request (on a virtual machine,
    // tens of microseconds), which would drown what the server does.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(netd.pid(), sizeof one, &one) != 0 || sched_setaffinity(0, sizeof one, &one) != 0)
        std::perror("bench_nfs: sched_setaffinity");
    Mounted root = mount("c:/bench");
    if (root.status != 0) {
        std::fprintf(stderr, "bench_nfs: MNT answered %d\n", root.status);
        return 1;
    }
    Client lookup_client;
    auto handle_of = [&](const char* name) {
        DirOpReply r = lookup_client.lookup(root.handle, name);
        if (r.status != 0) {
            std::fprintf(stderr, "bench_nfs: LOOKUP %s answered %d\n", name, r.status);
            std::exit(1);
        }
        return r.handle;
    };
    const Handle small = handle_of("small.txt");
    const Handle big = handle_of("big.bin");
    const Handle target = handle_of("write.bin");
    const Handle many = handle_of("many");
    const Handle tenth = handle_of("tenth");
    const std::string chunk(kChunk, 'w');

    // The same workloads over each transport, each with its own clients and
    // positions in the files.
    struct Transport {
        const char* name;
        Over over;
        std::unique_ptr<Client> client;
        CLIENT* raw = nullptr;
        uint32_t read_offset = 0;
        uint32_t write_offset = 0;
    };
    Transport transports[] = {{"UDP", Over::udp, nullptr}, {"TCP", Over::tcp, nullptr}};
    for (Transport& t : transports) {
        if (!version2_clients(t.over, t.client, t.raw)) {
            std::fprintf(stderr, "bench_nfs: no %s client\n", t.name);
            return 1;
        }
    }

    // READDIR: whole passes through a directory with 1024-byte replies, as
    // many as fit in the time of a run (one at least). `calls` and `entries`
    // are those of one pass.
    auto listing = [&](Client& client, const Handle& dir) {
        Sample sample;
        double cpu = cpu_seconds(netd.pid());
        auto start = Clock::now();
        auto end = start + std::chrono::duration<double>(seconds);
        long calls = 0;
        size_t entries = 0;
        do {
            sample.calls = 0;
            sample.entries = 0;
            uint32_t cookie = 0;
            while (true) {
                ReaddirReply r = client.readdir(dir, cookie, 1024);
                ++sample.calls;
                if (r.status != 0)
                    return Sample{-1};
                sample.entries += r.entries.size();
                if (r.eof || r.entries.empty())
                    break;
                cookie = r.entries.back().cookie;
            }
            calls += sample.calls;
            entries += sample.entries;
        } while (Clock::now() < end);
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        sample.per_second = static_cast<double>(calls) / elapsed;
        sample.server_us = (cpu_seconds(netd.pid()) - cpu) * 1e6 / static_cast<double>(calls);
        sample.entries_per_second = static_cast<double>(entries) / elapsed;
        return sample;
    };
    // Each procedure is one call (`op`) or, for READDIR, whole passes
    // through a directory (`dir`).
    struct Measure {
        const char* name;
        std::function<bool(Transport&)> op;
        const Handle* dir = nullptr;
    };
    auto sample_of = [&](const Measure& m, Transport& t) {
        if (m.dir)
            return listing(*t.client, *m.dir);
        return rate([&] { return m.op(t); }, seconds, netd.pid());
    };
    const Measure measures[] = {
        {"NULL",
         [&](Transport& t) {
             return call(t.raw, NFSPROC_NULL, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr) == RPC_SUCCESS;
         }},
        {"GETATTR (file)", [&](Transport& t) { return t.client->getattr(small).status == 0; }},
        {"GETATTR (10,000-entry directory)", [&](Transport& t) { return t.client->getattr(many).status == 0; }},
        {"LOOKUP", [&](Transport& t) { return t.client->lookup(root.handle, "small.txt").status == 0; }},
        {"READ 8192, sequential", [&](Transport& t) { return read_8k(t.raw, big, t.read_offset); }},
        {"WRITE 8192",
         [&](Transport& t) {
             AttrReply r = t.client->write(target, t.write_offset, chunk);
             t.write_offset = (t.write_offset + kChunk) % kWriteSpan;
             return r.status == 0;
         }},
        {"READDIR, 10,000-entry directory", nullptr, &many},
        {"READDIR, 1,000-entry directory", nullptr, &tenth},
    };

    // Rounds of every procedure in turn, over one transport and then the
    // other, so that each ratio compares rates taken moments apart: a
    // machine whose load changes over the minutes the benchmark takes skews
    // absolute rates, much less their ratios.
    constexpr size_t kMeasures = std::size(measures);
    constexpr size_t kTransports = std::size(transports);
    std::vector<std::vector<Sample>> samples(kMeasures * kTransports);
    std::vector<std::vector<double>> ratios(kMeasures * kTransports);
    for (int round = 0; round < kRuns; ++round) {
        for (size_t t = 0; t < kTransports; ++t) {
            double null_rate = 0;
            for (size_t m = 0; m < kMeasures; ++m) {
                if (!wanted(measures[m].name))
                    continue;
                Sample sample = sample_of(measures[m], transports[t]);
                if (sample.per_second < 0) {
                    std::fprintf(stderr, "bench_nfs: %s over %s failed\n", measures[m].name, transports[t].name);
                    return 1;
                }
                if (m == 0)
                    null_rate = sample.per_second;
                samples[t * kMeasures + m].push_back(sample);
                ratios[t * kMeasures + m].push_back(sample.per_second / null_rate);
            }
        }
    }

    // System calls per request: a fixed number of calls of each procedure
    // (one pass of a listing) with strace attached, which slows them down
    // too much for the rates above to be taken at the same time.
    constexpr long kCountedCalls = 400;
    std::vector<std::string> syscalls(kMeasures * kTransports);
    for (size_t t = 0; t < kTransports; ++t) {
        for (size_t m = 0; m < kMeasures; ++m) {
            if (!wanted(measures[m].name))
                continue;
            long calls = 0;
            bool ok = true;
            SyscallCount count = count_syscalls(netd.pid(), [&] {
                if (measures[m].dir) {
                    double saved = seconds;
                    seconds = 0;  // one pass
                    Sample pass = listing(*transports[t].client, *measures[m].dir);
                    seconds = saved;
                    ok = pass.per_second >= 0;
                    calls = pass.calls;
                    return;
                }
                for (; calls < kCountedCalls && ok; ++calls)
                    ok = measures[m].op(transports[t]);
            });
            syscalls[t * kMeasures + m] = ok ? per_call(count, calls) : "(failed)";
        }
    }
    // Idle: what netd costs with nothing to do.
    constexpr double kIdleSeconds = 3;
    double idle_cpu = cpu_seconds(netd.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    idle_cpu = cpu_seconds(netd.pid()) - idle_cpu;
    SyscallCount idle = count_syscalls(netd.pid(), [&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    });

    for (Transport& t : transports) {
        clnt_destroy(t.raw);
        t.client.reset();
    }
    netd.stop();

    // WRITE with the flush on and off. Only one netd can hold the ports, so
    // each setting has a netd of its own, started for its turn.
    struct Setting {
        const char* name;
        const char* nfs_section;
        std::vector<Sample> samples[kTransports];
    };
    Setting settings[] = {{"syncWrites=1 (flush, default)", "", {}},
                          {"syncWrites=0 (no flush)", "[nfs]\r\nsyncWrites=0\r\n", {}}};
    const bool compare_flush = wanted("WRITE 8192");
    for (int round = 0; compare_flush && round < kRuns; ++round) {
        for (Setting& setting : settings) {
            install.write_windir("velta.ini",
                                 std::string("[velta]\r\ninstalldir=c:\\velta\r\n") + setting.nfs_section);
            Program server(install, binary);
            if (!wait_ready(server) || sched_setaffinity(server.pid(), sizeof one, &one) != 0) {
                std::fprintf(stderr, "bench_nfs: netd with %s did not start\n", setting.name);
                return 1;
            }
            Mounted again = mount("c:/bench");
            Client lookup;
            DirOpReply file = lookup.lookup(again.handle, "write.bin");
            if (again.status != 0 || file.status != 0) {
                std::fprintf(stderr, "bench_nfs: write.bin not found with %s\n", setting.name);
                return 1;
            }
            for (size_t t = 0; t < kTransports; ++t) {
                Client client(nullptr, transports[t].over);
                uint32_t offset = 0;
                Sample sample = rate(
                    [&] {
                        AttrReply r = client.write(file.handle, offset, chunk);
                        offset = (offset + kChunk) % kWriteSpan;
                        return r.status == 0;
                    },
                    seconds, server.pid());
                if (sample.per_second < 0) {
                    std::fprintf(stderr, "bench_nfs: WRITE over %s with %s failed\n", transports[t].name,
                                 setting.name);
                    return 1;
                }
                setting.samples[t].push_back(sample);
            }
            server.stop();
        }
    }

    std::printf("\nNFS version 2 over loopback, one request in flight; medians of %d rounds of %.1f s a procedure\n",
                kRuns, seconds);
    std::printf("(server CPU: the processor time netd spent per call, main loop and RPC library included)\n");
    for (size_t t = 0; t < kTransports; ++t) {
        std::printf("\nover %s\n%-34s %10s %8s %12s\n", transports[t].name, "procedure", "ops/s", "vs NULL",
                    "server CPU");
        for (size_t m = 0; m < kMeasures; ++m) {
            const std::vector<Sample>& taken = samples[t * kMeasures + m];
            if (taken.empty())
                continue;
            std::vector<double> rates, cpu, entry_rates;
            for (const Sample& sample : taken) {
                rates.push_back(sample.per_second);
                cpu.push_back(sample.server_us);
                entry_rates.push_back(sample.entries_per_second);
            }
            std::printf("%-34s %10.0f %7.0f%% %9.1f us", measures[m].name, median(rates),
                        100.0 * median(ratios[t * kMeasures + m]), median(cpu));
            if (taken.front().entries > 0)
                std::printf("   %.0f entries/s, %zu entries in %ld calls a pass", median(entry_rates),
                            taken.front().entries, taken.front().calls);
            std::printf("\n");
        }
        std::printf("\nsystem calls per request over %s (strace -c; %ld calls, a READDIR pass)\n", transports[t].name,
                    kCountedCalls);
        for (size_t m = 0; m < kMeasures; ++m)
            if (!syscalls[t * kMeasures + m].empty())
                std::printf("%-34s %s\n", measures[m].name, syscalls[t * kMeasures + m].c_str());
    }
    std::printf("\nidle: %.2f%% CPU, %.1f system calls/s\n", 100.0 * idle_cpu / kIdleSeconds,
                idle.total < 0 ? -1.0 : static_cast<double>(idle.total) / kIdleSeconds);

    if (compare_flush) {
        std::printf("\nWRITE 8192 with the flush before each reply on and off, in turn; medians of %d rounds of "
                    "%.1f s\n%-34s", kRuns, seconds, "setting");
        for (const Transport& t : transports)
            std::printf(" %8s ops/s %9s CPU", t.name, "server");
        std::printf("\n");
        for (const Setting& setting : settings) {
            std::printf("%-34s", setting.name);
            for (size_t t = 0; t < kTransports; ++t) {
                std::vector<double> rates, cpu;
                for (const Sample& sample : setting.samples[t]) {
                    rates.push_back(sample.per_second);
                    cpu.push_back(sample.server_us);
                }
                std::printf(" %14.0f %10.1f us", median(rates), median(cpu));
            }
            std::printf("\n");
        }
    }

    if (only.empty() || only.rfind("v3", 0) == 0)
        return bench_version3(install, seconds, wanted, one);
    return 0;
}
