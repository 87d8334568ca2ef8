#include "harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <crypt.h>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using Clock = std::chrono::steady_clock;

bool until(int timeout_ms, const auto& condition) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

TestInstall::TestInstall(bool with_ini) {
    char pattern[] = "/tmp/netd-e2e-XXXXXX";
    m_root = mkdtemp(pattern);
    m_windir = m_root + "/windows";
    m_drive_c = m_root + "/drive_c";
    fs::create_directories(m_windir + "/dosdevices");
    fs::create_directories(m_windir + "/system32/drivers/etc");
    fs::create_directories(m_drive_c + "/velta");
    fs::create_symlink(m_drive_c, m_windir + "/dosdevices/c:");
    if (with_ini)
        write_windir("velta.ini", "[velta]\r\ninstalldir=c:\\velta\r\n");
}

TestInstall::~TestInstall() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

void TestInstall::write_c(const std::string& relative, const std::string& text) const {
    write_text(m_drive_c + "/" + relative, text);
}

void TestInstall::write_windir(const std::string& relative, const std::string& text) const {
    write_text(m_windir + "/" + relative, text);
}

Program::Program(const TestInstall& install, const char* binary, const std::string& display, int uid) {
    const std::string name = fs::path(binary).filename().string();
    m_stderr_path = install.windir() + "/../" + name + "-" +
                    std::to_string(Clock::now().time_since_epoch().count()) + ".stderr";
    m_pid = fork();
    if (m_pid == 0) {
        int err = ::open(m_stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        setenv("WINDIR", install.windir().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        if (display.empty()) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            unsetenv("DISPLAY");
        } else {
            unsetenv("QT_QPA_PLATFORM");
            setenv("DISPLAY", display.c_str(), 1);
        }
        unsetenv("NETD_TRACE");
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(126);
        execl(binary, name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

Program::~Program() {
    if (running()) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(m_stderr_path, ignored);
}

bool Program::running() {
    if (m_pid <= 0 || m_status != -1)
        return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return false;
    }
    return true;
}

bool Netd::wait_ready(int timeout_ms) {
    return until(timeout_ms, [this] {
        if (!running())
            return false;
        CLIENT* client = udp_client(PMAPPORT, PMAPPROG, PMAPVERS, 400);
        if (!client)
            return false;
        enum clnt_stat status = call(client, PMAPPROC_NULL, xdrfn(xdr_void), nullptr,
                                     xdrfn(xdr_void), nullptr, 100);
        clnt_destroy(client);
        return status == RPC_SUCCESS;
    });
}

bool Netsvc::wait_ready(int timeout_ms) {
    return until(timeout_ms, [this] {
        if (!running())
            return false;
        CLIENT* client = udp_client(1058, 100005, 1, 400);
        if (!client)
            return false;
        enum clnt_stat status = call(client, 0, xdrfn(xdr_void), nullptr, xdrfn(xdr_void), nullptr, 100);
        clnt_destroy(client);
        return status == RPC_SUCCESS;
    });
}

bool Program::wait_stderr(const std::string& text, int timeout_ms) {
    return until(timeout_ms, [&] {
        for (const std::string& line : stderr_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    });
}

int Program::wait_exit(int timeout_ms) {
    until(timeout_ms, [this] { return !running(); });
    return running() || m_status >= 1000 ? -1 : m_status;
}

int Program::stop() {
    if (running())
        kill(m_pid, SIGTERM);
    return wait_exit(10000);
}

std::vector<std::string> Program::stderr_lines() const {
    std::ifstream in(m_stderr_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Program::boxes() const {
    std::vector<std::string> result;
    for (const std::string& line : stderr_lines())
        if (!line.empty() && line[0] == '[')
            result.push_back(line);
    return result;
}

namespace {
// The mark's abstract Unix socket.
int connect_instance_mark() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string mark = "tarndWindowClass";
    std::memcpy(address.sun_path + 1, mark.data(), mark.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + mark.size());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}
}  // namespace

bool instance_mark_held() {
    int fd = connect_instance_mark();
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

bool send_instance_message(int message) {
    int fd = connect_instance_mark();
    if (fd < 0)
        return false;
    const std::string line = std::to_string(message) + "\n";
    bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return sent;
}

std::string run_command(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

std::vector<std::string> port_mapper_rows() {
    std::vector<std::string> rows;
    std::istringstream in(run_command("/usr/sbin/rpcinfo -p 127.0.0.1 2>&1"));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string program, version, protocol, port;
        fields >> program >> version >> protocol >> port;
        rows.push_back(program + " " + version + " " + protocol + " " + port);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

unsigned short port_mapper_port(rpcprog_t program, rpcvers_t version, unsigned protocol) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PMAPPORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return pmap_getport(&address, program, version, protocol);
}

CLIENT* udp_client(unsigned short port, rpcprog_t program, rpcvers_t version, unsigned buffer_size) {
    sockaddr_in address = loopback(port);
    int socket = RPC_ANYSOCK;
    timeval retry{0, 200000};
    CLIENT* client = clntudp_bufcreate(&address, program, version, retry, &socket, buffer_size, buffer_size);
    return client;
}

CLIENT* udp_client_from(const char* source, unsigned short port, rpcprog_t program, rpcvers_t version,
                        unsigned buffer_size) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(s);
        return nullptr;
    }
    sockaddr_in address = loopback(port);
    timeval retry{0, 200000};
    CLIENT* client = clntudp_bufcreate(&address, program, version, retry, &s, buffer_size, buffer_size);
    if (client)
        clnt_control(client, CLSET_FD_CLOSE, nullptr);
    return client;
}

namespace {
// A TCP socket connected to 127.0.0.1:port, from `source` when given, with
// a receive buffer of `receive_buffer` bytes when given; -1 when refused.
int connect_tcp(unsigned short port, const char* source, int receive_buffer = 0) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(s);
            return -1;
        }
    }
    sockaddr_in address = loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}
}  // namespace

CLIENT* tcp_client(unsigned short port, rpcprog_t program, rpcvers_t version, const char* source) {
    int s = connect_tcp(port, source);
    if (s < 0)
        return nullptr;
    sockaddr_in address = loopback(port);
    netbuf server{sizeof address, sizeof address, &address};
    CLIENT* client = clnt_vc_create(s, &server, program, version, 0, 0);
    if (!client) {
        ::close(s);
        return nullptr;
    }
    clnt_control(client, CLSET_FD_CLOSE, nullptr);
    return client;
}

void use_auth_unix(CLIENT* client, uid_t uid, gid_t gid) {
    auth_destroy(client->cl_auth);
    client->cl_auth = authunix_create(const_cast<char*>("client"), static_cast<int>(uid), static_cast<int>(gid), 0,
                                      nullptr);
}

enum clnt_stat call(CLIENT* client, rpcproc_t procedure, xdrproc_t in, const void* args, xdrproc_t out,
                    void* result, int timeout_ms) {
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return clnt_call(client, procedure, in, const_cast<char*>(static_cast<const char*>(args)), out,
                     static_cast<char*>(result), timeout);
}

std::string exchange(unsigned short port, const std::string& datagram, int timeout_ms) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(port);
    ::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd p{s, POLLIN, 0};
    std::string reply;
    if (::poll(&p, 1, timeout_ms) > 0) {
        reply.resize(65536);
        ssize_t n = ::recv(s, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(s);
    return reply;
}

std::string encode_call(uint32_t xid, rpcprog_t program, rpcvers_t version, rpcproc_t procedure, xdrproc_t in,
                        const void* args) {
    char buffer[9000];
    XDR xdr;
    xdrmem_create(&xdr, buffer, sizeof buffer, XDR_ENCODE);
    rpc_msg message{};
    message.rm_xid = xid;
    message.rm_direction = CALL;
    message.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    message.rm_call.cb_prog = program;
    message.rm_call.cb_vers = version;
    message.rm_call.cb_proc = procedure;
    message.rm_call.cb_cred = _null_auth;
    message.rm_call.cb_verf = _null_auth;
    if (!xdr_callmsg(&xdr, &message) || !in(&xdr, const_cast<void*>(args)))
        return "";
    std::string datagram(buffer, xdr_getpos(&xdr));
    xdr_destroy(&xdr);
    return datagram;
}

ReplyHeader decode_reply(const std::string& datagram, xdrproc_t out, void* result) {
    ReplyHeader header;
    if (datagram.empty())
        return header;
    XDR xdr;
    std::string copy = datagram;
    xdrmem_create(&xdr, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
    rpc_msg message{};
    message.acpted_rply.ar_verf = _null_auth;
    message.acpted_rply.ar_results.where = static_cast<char*>(result);
    message.acpted_rply.ar_results.proc = out;
    header.decoded = xdr_replymsg(&xdr, &message);
    header.reply = message.rm_reply.rp_stat;
    if (header.reply == MSG_ACCEPTED) {
        header.accept = message.acpted_rply.ar_stat;
        if (header.accept == PROG_MISMATCH) {
            header.low = static_cast<uint32_t>(message.acpted_rply.ar_vers.low);
            header.high = static_cast<uint32_t>(message.acpted_rply.ar_vers.high);
        }
    }
    xdr_destroy(&xdr);
    return header;
}

std::string record_marker(uint32_t length, bool last) {
    uint32_t marker = htonl(length | (last ? 0x80000000u : 0u));
    return std::string(reinterpret_cast<const char*>(&marker), sizeof marker);
}

Stream::Stream(unsigned short port, const char* source, int receive_buffer) {
    m_socket = connect_tcp(port, source, receive_buffer);
    m_connected = m_socket >= 0;
}

Stream::~Stream() {
    if (m_socket >= 0)
        ::close(m_socket);
}

bool Stream::send_raw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Stream::send_record(const std::string& message) {
    return send_raw(record_marker(static_cast<uint32_t>(message.size())) + message);
}

bool Stream::receive_exactly(char* buffer, size_t length, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t done = 0;
    while (done < length) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{m_socket, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return false;
        ssize_t n = ::recv(m_socket, buffer + done, length - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Stream::receive_record(int timeout_ms) {
    std::string record;
    bool last = false;
    while (!last) {
        uint32_t marker = 0;
        if (!receive_exactly(reinterpret_cast<char*>(&marker), sizeof marker, timeout_ms))
            return "";
        marker = ntohl(marker);
        last = marker & 0x80000000u;
        size_t length = marker & 0x7FFFFFFFu;
        size_t start = record.size();
        record.resize(start + length);
        if (length > 0 && !receive_exactly(record.data() + start, length, timeout_ms))
            return "";
    }
    return record;
}

bool Stream::closed_by_peer(int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    while (true) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{m_socket, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return false;
        if (::recv(m_socket, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string crypt_hash(const std::string& password, const char* prefix) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting), nullptr) << prefix;
    crypt_data data{};
    const char* hashed = crypt_r(password.c_str(), setting, &data);
    EXPECT_TRUE(hashed && hashed[0] == '$') << prefix;
    return hashed && hashed[0] == '$' ? hashed : "";
}
