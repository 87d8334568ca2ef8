#include "mount/mount.h"

#include "net/net.h"
#include "core/trace.h"
#include "exports/exports.h"
#include "files/file_layer.h"
#include "inode/inode.h"
#include "mountlist/mount_list.h"
#include "nfs3/mount3_xdr.h"
#include "platform/daemon.h"
#include "pmap/pmap.h"

#include <cstring>
#include <string>
#include <iterator>
#include <vector>

// The handle of the root of the export `path`; false when `path` is no export
// or the table does not know it.
static bool mount_fhandle(const std::string& path, FileHandle& handle);

namespace {

constexpr rpcprog_t MOUNT_PROGRAM = 100005;
constexpr rpcvers_t MOUNT_VERSION = 1;
constexpr unsigned kBufferSize = 400;
constexpr u_int kPathMax = 1024;

enum MountProc : rpcproc_t {
    MOUNTPROC_NULL = 0,
    MOUNTPROC_MNT = 1,
    MOUNTPROC_DUMP = 2,
    MOUNTPROC_UMNT = 3,
    MOUNTPROC_UMNTALL = 4,
    MOUNTPROC_EXPORT = 5,
    MOUNTPROC_EXPORTALL = 6,
};

constexpr u_int MNT_OK = 0;
constexpr u_int MNT_NOENT = 2;
constexpr u_int MNT_ACCES = 13;

bool_t xdr_dirpath(XDR* xdrs, char** path) { return xdr_string(xdrs, path, kPathMax); }

struct FhStatus {
    u_int status;
    FileHandle handle;
};

bool_t xdr_fhstatus(XDR* xdrs, FhStatus* result) {
    if (!xdr_u_int(xdrs, &result->status))
        return FALSE;
    return result->status != MNT_OK || xdr_opaque(xdrs, reinterpret_cast<char*>(result->handle.bytes), FHSIZE_BYTES);
}

// The export list: each item a directory path and an empty group chain.
bool_t xdr_export_list(XDR* xdrs, std::vector<std::string>* list) {
    bool_t more = TRUE, none = FALSE;
    for (std::string& dir : *list) {
        char* text = dir.data();
        if (!xdr_bool(xdrs, &more) || !xdr_dirpath(xdrs, &text) || !xdr_bool(xdrs, &none))
            return FALSE;
    }
    return xdr_bool(xdrs, &none);
}

// A client may send /c:/Data, c:/Data or c:\Data.
const char* strip_leading_separators(const char* path) {
    if (*path == '/')
        ++path;
    if (*path == '\\')
        ++path;
    return path;
}

// A path argument as the library decodes it (and frees it again).
struct DirPath {
    char* text = nullptr;
};

bool_t xdr_dirpath_arg(XDR* xdrs, DirPath* path) { return xdr_dirpath(xdrs, &path->text); }

RpcAnswer null_proc(RpcVoid&, RpcVoid&, Request&) { return RpcAnswer::reply; }

RpcAnswer mnt_proc(DirPath& argument, FhStatus& result, Request& request) {
    trace("> Mount path: %s\n", argument.text);
    std::string path = strip_leading_separators(argument.text);
    result.status = MNT_OK;
    if (!isclnt(path, request)) {
        trace("mount: access denied\n");
        result.status = MNT_ACCES;
    } else if (!mount_fhandle(path, result.handle)) {
        trace("mount: illegal path\n");
        result.status = MNT_NOENT;
    }
    return RpcAnswer::reply;
}

// Nothing is recorded: the handle only tells an export from other paths,
// and only an export's unmount is answered.
RpcAnswer umnt_proc(DirPath& argument, RpcVoid&, Request&) {
    trace(">>> MOUNTPROC_UMNT:  unmounting %s\n", argument.text);
    FileHandle handle;
    if (!mount_fhandle(strip_leading_separators(argument.text), handle)) {
        trace("unmount: not in mount list");
        return RpcAnswer::none;
    }
    return RpcAnswer::reply;
}

// The name EXPORT gives an export: "c:/dir".
std::string export_name(const ExportEntry& entry) {
    std::string dir(1, static_cast<char>('a' + entry.drive - 1));
    dir += ':';
    for (char c : entry.path)
        dir += c == '\\' ? '/' : c;
    return dir;
}

RpcAnswer export_proc(RpcVoid&, std::vector<std::string>& list, Request&) {
    for (const ExportEntry& entry : exps_table())
        list.push_back(export_name(entry));
    // A list longer than the transport buffer cannot be encoded and is not sent.
    return RpcAnswer::reply;
}

// DUMP and EXPORTALL are not served.
const RpcProcedure kProcedures[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    rpc_procedure<DirPath, FhStatus, mnt_proc>("MNT", xdr_fn(xdr_dirpath_arg), xdr_fn(xdr_fhstatus)),
    {},
    rpc_procedure<DirPath, RpcVoid, umnt_proc>("UMNT", xdr_fn(xdr_dirpath_arg), nullptr),
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("UMNTALL", nullptr, nullptr),
    rpc_procedure<RpcVoid, std::vector<std::string>, export_proc>("EXPORT", nullptr, xdr_fn(xdr_export_list)),
};

const RpcProgram kProgram{"mount", kProcedures, std::size(kProcedures)};

}  // namespace

static bool mount_fhandle(const std::string& path, FileHandle& handle) {
    const ExportEntry* entry = exps_isexport(path);
    if (!entry) {
        trace("path is not in export list");
        return false;
    }
    std::string lookup = path;
    int64_t number = inode_lookup(lookup);
    if (number < 0)
        return false;
    handle = inode_handle(static_cast<uint32_t>(number));
    // The drive fields carry the export's drive number, whatever case the client wrote.
    for (size_t offset : {size_t{0}, size_t{12}}) {
        uint32_t drive = static_cast<uint32_t>(entry->drive);
        for (size_t i = 0; i < 4; ++i)
            handle.bytes[offset + i] = static_cast<unsigned char>(drive >> (8 * i));
    }
    return true;
}

int mountd_init() {
    ServiceStart start = net_start_service(MOUNT_PORT, kBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, kProgram);
    switch (start.failed) {
    case ServiceStep::socket:
        trace("mountd: cannot get mount socket");
        return 0;
    case ServiceStep::transport:
        trace("mountd: cannot create udp handle");
        return 0;
    case ServiceStep::registration:
        trace("mountd: cannot register transport");
        return 0;
    case ServiceStep::none:
        break;
    }
    ServiceStart stream =
        net_start_stream_service(MOUNT_PORT, kBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, kProgram);
    if (!stream) {
        trace("mountd: cannot create tcp handle");
        net_close(start.socket);
        return 0;
    }
    if (!exps()) {
        trace("mountd: cannot parse exports file");
        net_close(stream.socket);
        net_close(start.socket);
        return 0;
    }
    return 1;
}

// ---- the service edition: versions 1 and 3, with the mount list ----------------

namespace {

// Lists of many mounts or exports go in one reply; a datagram carries at
// most this much.
constexpr unsigned kListBufferSize = 32 * 1024;

files::FileLayer* g_files = nullptr;
std::string g_mount_list;

// The caller's address as the mount list shows it.
std::string address_text(in_addr_t address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' + std::to_string(bytes[2]) + '.' +
           std::to_string(bytes[3]);
}

// A directory of MNT or UMNT as the list keeps it: the export's name when it
// is one (however the client spelled the separators), else as it came, with
// forward slashes.
std::string list_directory(const std::string& path) {
    if (const ExportEntry* entry = exps_isexport(path))
        return export_name(*entry);
    std::string dir = path;
    for (char& c : dir)
        if (c == '\\')
            c = '/';
    return dir;
}

// Every change starts from the file as it is now: the console may have
// emptied it since the last one.
template <typename Change>
void change_mount_list(Change change) {
    if (g_mount_list.empty())
        return;
    std::vector<mountlist::Mount> mounts;
    if (!mountlist::read(g_mount_list, mounts)) {
        trace("mountd: cannot read %s\n", g_mount_list.c_str());
        return;
    }
    if (change(mounts) && !mountlist::write(g_mount_list, mounts))
        trace("mountd: cannot write %s\n", g_mount_list.c_str());
}

void record_mount(const Request& request, const std::string& directory) {
    mountlist::Mount mount;
    mount.address = address_text(request.caller.address);
    mount.host = mountlist::host_name(request.caller.machine ? request.caller.machine : "");
    if (mount.host.empty())
        mount.host = mount.address;
    mount.since = plat::local_time_text(plat::now_seconds());
    mount.directory = directory;
    change_mount_list([&](std::vector<mountlist::Mount>& mounts) { return mountlist::add(mounts, mount); });
}

// The export's root through the file layer, after the client rule; a MNT
// status as both versions number it (the numbers of errno, as version 3
// names them).
u_int export_root(const std::string& path, Request& request, files::FileRef& root) {
    if (!isclnt(path, request)) {
        trace("mount: access denied\n");
        return nfs3::MNT3ERR_ACCES;
    }
    files::Status status = g_files->export_root(path, request, root);
    switch (status) {
    case files::Status::ok:
        return nfs3::MNT3_OK;
    case files::Status::perm:
    case files::Status::noent:
    case files::Status::io:
    case files::Status::acces:
    case files::Status::notdir:
    case files::Status::inval:
    case files::Status::nametoolong:
    case files::Status::notsupp:
    case files::Status::serverfault:
        trace("mount: no root for %s\n", path.c_str());
        return static_cast<u_int>(status);
    default:
        return nfs3::MNT3ERR_SERVERFAULT;
    }
}

std::string path_of(const nfs3::Path& argument) {
    return strip_leading_separators(std::string(argument.view()).c_str());
}

RpcAnswer mnt1_proc(nfs3::Path& argument, FhStatus& result, Request& request) {
    std::string path = path_of(argument);
    trace("> Mount path: %s\n", path.c_str());
    files::FileRef root;
    result.status = export_root(path, request, root);
    // Version 1 carries handles of exactly 32 bytes; a layer with others
    // serves version 3 alone.
    if (result.status == MNT_OK && root.handle.size != FHSIZE_BYTES)
        result.status = nfs3::MNT3ERR_IO;
    if (result.status != MNT_OK)
        return RpcAnswer::reply;
    std::memcpy(result.handle.bytes, root.handle.bytes.data(), FHSIZE_BYTES);
    record_mount(request, list_directory(path));
    return RpcAnswer::reply;
}

RpcAnswer mnt3_proc(nfs3::Path& argument, nfs3::MountRes& result, Request& request) {
    std::string path = path_of(argument);
    trace("> Mount path (version 3): %s\n", path.c_str());
    files::FileRef root;
    result.status = export_root(path, request, root);
    if (result.status != nfs3::MNT3_OK)
        return RpcAnswer::reply;
    if (root.handle.size > nfs3::HANDLE_SIZE_MAX) {
        result.status = nfs3::MNT3ERR_SERVERFAULT;
        return RpcAnswer::reply;
    }
    result.handle.length = static_cast<u_int>(root.handle.size);
    std::memcpy(result.handle.bytes, root.handle.bytes.data(), root.handle.size);
    result.flavor_count = 2;
    result.flavors[0] = AUTH_UNIX;
    result.flavors[1] = AUTH_NONE;
    record_mount(request, list_directory(path));
    return RpcAnswer::reply;
}

// DUMP's lines, kept until the reply has been encoded.
std::vector<mountlist::Mount> g_dumped;
std::vector<nfs3::MountEntry> g_dump_entries;

RpcAnswer dump_proc(RpcVoid&, std::span<const nfs3::MountEntry>& result, Request&) {
    g_dumped.clear();
    g_dump_entries.clear();
    if (!g_mount_list.empty() && !mountlist::read(g_mount_list, g_dumped))
        trace("mountd: cannot read %s\n", g_mount_list.c_str());
    for (const mountlist::Mount& mount : g_dumped)
        g_dump_entries.push_back({mount.host, mount.directory});
    result = g_dump_entries;
    return RpcAnswer::reply;
}

// Answered whatever the path: a client that unmounts what it never mounted
// learns nothing from a silence.
RpcAnswer umnt_recorded_proc(nfs3::Path& argument, RpcVoid&, Request& request) {
    std::string directory = list_directory(path_of(argument));
    std::string address = address_text(request.caller.address);
    trace(">>> MOUNTPROC_UMNT:  unmounting %s\n", directory.c_str());
    change_mount_list(
        [&](std::vector<mountlist::Mount>& mounts) { return mountlist::remove(mounts, address, directory); });
    return RpcAnswer::reply;
}

RpcAnswer umntall_proc(RpcVoid&, RpcVoid&, Request& request) {
    std::string address = address_text(request.caller.address);
    change_mount_list([&](std::vector<mountlist::Mount>& mounts) { return mountlist::remove_client(mounts, address); });
    return RpcAnswer::reply;
}

// EXPORT's list, kept until the reply has been encoded: each export with the
// clients it names (none: every host).
std::vector<std::string> g_export_names;
std::vector<std::vector<std::string_view>> g_export_groups;
std::vector<nfs3::ExportEntry> g_export_entries;

RpcAnswer export_groups_proc(RpcVoid&, std::span<const nfs3::ExportEntry>& result, Request&) {
    g_export_names.clear();
    g_export_groups.clear();
    g_export_entries.clear();
    for (const ExportEntry& entry : exps_table()) {
        g_export_names.push_back(export_name(entry));
        std::vector<std::string_view>& groups = g_export_groups.emplace_back();
        for (const std::string& client : entry.clients)
            groups.push_back(client);
    }
    for (size_t i = 0; i < g_export_names.size(); ++i)
        g_export_entries.push_back({g_export_names[i], g_export_groups[i]});
    result = g_export_entries;
    return RpcAnswer::reply;
}

// Both versions carry the same lists and paths on the wire; only MNT's
// answer differs.
const RpcProcedure kVersion1[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    rpc_procedure<nfs3::Path, FhStatus, mnt1_proc>("MNT", xdr_fn(nfs3::xdr_mount_path), xdr_fn(xdr_fhstatus)),
    rpc_procedure<RpcVoid, std::span<const nfs3::MountEntry>, dump_proc>("DUMP", nullptr,
                                                                          xdr_fn(nfs3::xdr_mountlist)),
    rpc_procedure<nfs3::Path, RpcVoid, umnt_recorded_proc>("UMNT", xdr_fn(nfs3::xdr_mount_path), nullptr),
    rpc_procedure<RpcVoid, RpcVoid, umntall_proc>("UMNTALL", nullptr, nullptr),
    rpc_procedure<RpcVoid, std::span<const nfs3::ExportEntry>, export_groups_proc>(
        "EXPORT", nullptr, xdr_fn(nfs3::xdr_exportlist)),
};
const RpcProcedure kVersion3[] = {
    rpc_procedure<RpcVoid, RpcVoid, null_proc>("NULL", nullptr, nullptr),
    rpc_procedure<nfs3::Path, nfs3::MountRes, mnt3_proc>("MNT", xdr_fn(nfs3::xdr_mount_path),
                                                         xdr_fn(nfs3::xdr_mountres)),
    kVersion1[2],
    kVersion1[3],
    kVersion1[4],
    kVersion1[5],
};
// A list too long for the transport is answered SYSTEM_ERR, not left
// unanswered for the client to wait on.
const RpcProgram kProgram1{"mount", kVersion1, std::size(kVersion1), nullptr, true};
const RpcProgram kProgram3{"mount3", kVersion3, std::size(kVersion3), nullptr, true};

}  // namespace

void mountd_set_mount_list(const std::string& path) { g_mount_list = path; }

int mountd_start(files::FileLayer& files, bool version3) {
    g_files = &files;
    int started[2] = {-1, -1};
    for (bool stream : {false, true}) {
        ServiceStart start =
            stream ? net_start_stream_service(MOUNT_PORT, kListBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, kProgram1)
                   : net_start_service(MOUNT_PORT, kListBufferSize, MOUNT_PROGRAM, MOUNT_VERSION, kProgram1);
        started[stream] = start.socket;
        if (!start || (version3 && !net_add_version(start, nfs3::MOUNT_PROGRAM_NUMBER,
                                                    nfs3::MOUNT_VERSION_NUMBER, kProgram3))) {
            trace("mountd: cannot start over %s\n", stream ? "TCP" : "UDP");
            for (int socket : started)
                if (socket >= 0)
                    net_close(socket);
            return 0;
        }
    }
    return 1;
}
