#pragma once

#include <rpc/rpc.h>
#include <string>
#include <sys/types.h>
#include <vector>

// An XDR routine as the library's generic routine type (xdr_void and a few
// others are declared with other parameter lists).
template <typename Function>
inline xdrproc_t xdrfn(Function function) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(function));
}

// A temporary installation: a Windows directory with drive c mapped to a
// temporary directory, velta.ini naming c:\velta as the installation
// directory (unless told otherwise).
class TestInstall {
public:
    explicit TestInstall(bool with_ini = true);
    ~TestInstall();
    TestInstall(const TestInstall&) = delete;
    TestInstall& operator=(const TestInstall&) = delete;

    const std::string& windir() const { return m_windir; }
    const std::string& drive_c() const { return m_drive_c; }
    // Writes a file below drive c ("velta/exports") or the Windows directory.
    void write_c(const std::string& relative, const std::string& text) const;
    void write_windir(const std::string& relative, const std::string& text) const;

private:
    std::string m_root, m_windir, m_drive_c;
};

// A real program of this project started on a test installation, headless
// (or on the X display given, ":N"), with its standard error captured; as
// root, or as the user `uid` (with that number as its group too).
class Program {
public:
    Program(const TestInstall& install, const char* binary, const std::string& display = "", int uid = -1);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits until the process has written `text` to stderr.
    bool wait_stderr(const std::string& text, int timeout_ms = 10000);
    // SIGTERM, then the exit status (-1 when it did not exit normally).
    int stop();
    // Waits for the process to end by itself; exit status or -1.
    int wait_exit(int timeout_ms = 10000);
    bool running();
    pid_t pid() const { return m_pid; }
    // What the process wrote to stderr so far, line by line.
    std::vector<std::string> stderr_lines() const;
    // Of those, the message boxes ("[caption] text").
    std::vector<std::string> boxes() const;

private:
    pid_t m_pid = -1;
    std::string m_stderr_path;
    int m_status = -1;
};

// The real netd binary.
class Netd : public Program {
public:
    explicit Netd(const TestInstall& install, const std::string& display = "", int uid = -1,
                  const char* binary = NETD_BINARY)
        : Program(install, binary, display, uid) {}
    // Waits until the port mapper answers NULL; false when it never does.
    bool wait_ready(int timeout_ms = 10000);
};

// The real netsvc binary: the service edition, headless, with no
// single-instance mark.
class Netsvc : public Program {
public:
    explicit Netsvc(const TestInstall& install) : Program(install, NETSVC_BINARY) {}
    // Waits until the mount service answers NULL over UDP (the port mapper
    // may be the system's); false when it never does.
    bool wait_ready(int timeout_ms = 10000);
};

// The real nfsconsole binary.
class Console : public Program {
public:
    explicit Console(const TestInstall& install, const std::string& display = "")
        : Program(install, NFSCONSOLE_BINARY, display) {}
};

// Whether a program holds the single-instance mark "tarndWindowClass" in
// this network namespace.
bool instance_mark_held();
// Sends one message over the mark's channel as an outside tool does: its
// number in decimal and a line feed on a fresh connection. False when no
// program holds the mark.
bool send_instance_message(int message);

// A file's whole content ("" when it cannot be read).
std::string slurp(const std::string& path);
// Writes a file whole, making its directories first.
void put(const std::string& path, const std::string& text);
// A crypt(3) hash of `password` with a fresh salt of the method that
// `prefix` names ("$y$", "$6$").
std::string crypt_hash(const std::string& password, const char* prefix = "$y$");

// Runs a shell command; answers what it wrote to stdout.
std::string run_command(const std::string& command);

// What the port mapper on 127.0.0.1 lists (rpcinfo -p): "program version
// protocol port" rows, sorted.
std::vector<std::string> port_mapper_rows();
// The port it gives for a program, version and protocol (IPPROTO_UDP, _TCP);
// 0 for none.
unsigned short port_mapper_port(rpcprog_t program, rpcvers_t version, unsigned protocol);

// RPC over UDP to 127.0.0.1 with the library's client.
CLIENT* udp_client(unsigned short port, rpcprog_t program, rpcvers_t version, unsigned buffer_size = 8800);
// The same from a given loopback source address ("127.0.0.2").
CLIENT* udp_client_from(const char* source, unsigned short port, rpcprog_t program, rpcvers_t version,
                        unsigned buffer_size = 8800);
// RPC over TCP to 127.0.0.1 (or from a given loopback source address) with
// the library's client; nullptr when the connection is refused.
CLIENT* tcp_client(unsigned short port, rpcprog_t program, rpcvers_t version, const char* source = nullptr);
// Gives the client an AUTH_UNIX credential with these numbers.
void use_auth_unix(CLIENT* client, uid_t uid, gid_t gid);
enum clnt_stat call(CLIENT* client, rpcproc_t procedure, xdrproc_t in, const void* args, xdrproc_t out,
                    void* result, int timeout_ms = 2000);

// One raw datagram exchange on loopback: sends `datagram` to `port` and
// answers the reply's bytes, or "" when none came within `timeout_ms`.
std::string exchange(unsigned short port, const std::string& datagram, int timeout_ms = 500);

// The call message of (program, version, procedure) with AUTH_NONE, followed
// by the arguments encoded by `in`, built with the library's XDR routines.
std::string encode_call(uint32_t xid, rpcprog_t program, rpcvers_t version, rpcproc_t procedure,
                        xdrproc_t in = xdrfn(xdr_void), const void* args = nullptr);

// The decoded header of a reply datagram; `results` is decoded with `out`
// when the call was accepted with SUCCESS.
struct ReplyHeader {
    bool decoded = false;
    enum reply_stat reply = MSG_ACCEPTED;
    enum accept_stat accept = SUCCESS;
    uint32_t low = 0, high = 0;  // PROG_MISMATCH
};
ReplyHeader decode_reply(const std::string& datagram, xdrproc_t out = xdrfn(xdr_void),
                         void* result = nullptr);

// A TCP connection to 127.0.0.1 spoken to in records of RFC 5531 record
// marking, byte by byte as the test chooses.
class Stream {
public:
    // `receive_buffer`: bytes the socket takes before the server must wait.
    explicit Stream(unsigned short port, const char* source = nullptr, int receive_buffer = 0);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool connected() const { return m_connected; }
    int socket() const { return m_socket; }
    // Sends bytes as they are; false when the connection refused them.
    bool send_raw(const std::string& bytes);
    // Sends `message` as one record (a single last fragment).
    bool send_record(const std::string& message);
    // The next whole record, or "" when none came within `timeout_ms` or the
    // connection ended.
    std::string receive_record(int timeout_ms = 2000);
    // Whether the server ended the connection (end of stream or reset)
    // within `timeout_ms`, reading and dropping whatever came before.
    bool closed_by_peer(int timeout_ms = 2000);

private:
    bool receive_exactly(char* buffer, size_t length, int timeout_ms);
    int m_socket = -1;
    bool m_connected = false;
};

// The record marker of a last fragment of `length` bytes.
std::string record_marker(uint32_t length, bool last = true);
