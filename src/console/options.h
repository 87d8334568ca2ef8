#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The server service's five options, kept as REG_DWORD values of one
// registry key and read by the service at its start.
namespace console {

inline constexpr const char* kOptionsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Arvo-NFS Server";

struct ServerOptions {
    bool support_nfs3 = true;    // "Support NFS3"
    bool support_pcnfsd = true;  // "Support PCNFSD"
    bool support_nlm = true;     // "Support NLM"
    int maximum_read = 0;        // "Maximum Read": kilobytes, 1 to 64; 0 the service's default
    int maximum_write = 0;       // "Maximum Write"
    bool operator==(const ServerOptions&) const = default;
};

// The stored options; a missing key or value (or one that is no 32-bit
// number) keeps its default. Buffer sizes are clamped to 0 ... 64.
ServerOptions load_server_options();

// Writes all five values in the order above, creating the key when it is
// missing. False as soon as one cannot be written.
bool store_server_options(const ServerOptions& options);

// What the service does with the options: the services it offers and the
// largest READ and WRITE it answers, in bytes.
struct ServiceOptions {
    bool nfs3 = true;
    bool pcnfsd = true;
    bool nlm = true;
    uint32_t max_read = 65536;
    uint32_t max_write = 65536;
    bool operator==(const ServiceOptions&) const = default;
};

// "Maximum Read" or "Maximum Write" in bytes: the kilobytes (KiB) given, 1 to
// 64; 0, the default, is 64 KiB, as is anything beyond 64; below 0 counts as 0.
uint32_t transfer_size(int kilobytes);
ServiceOptions service_options(const ServerOptions& options);
// service_options() of the stored options, as the service reads them at its
// start and on every reload.
ServiceOptions load_service_options();

// The buffer sizes the dialog offers, in order: 0 ("default"), 1 to 9, 10 to
// 32 in steps of 2, 36 to 64 in steps of 4 (30 entries).
const std::vector<int>& buffer_size_choices();
// The entry showing `kilobytes`; 0 ("default") when none does.
size_t buffer_size_choice(int kilobytes);

}  // namespace console
