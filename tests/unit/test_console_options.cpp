// The server options in the registry: defaults, clamping, the offered
// buffer sizes and storage.

#include "console/options.h"
#include "platform/registry.h"
#include "platform_env.h"

namespace {

using console::ServerOptions;

TEST(BufferSizes, ThirtyEntriesFromDefaultTo64) {
    const std::vector<int> expected{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 14, 16, 18,
                                    20, 22, 24, 26, 28, 30, 32, 36, 40, 44, 48, 52, 56, 60, 64};
    EXPECT_EQ(console::buffer_size_choices(), expected);
    EXPECT_EQ(console::buffer_size_choice(16), 13u);
    EXPECT_EQ(console::buffer_size_choice(64), 29u);
    for (int unlisted : {0, 11, 34, 65, -1}) EXPECT_EQ(console::buffer_size_choice(unlisted), 0u) << unlisted;
}

class Options : public PlatformEnv {
protected:
    void registry(const std::string& values) {
        put(windir_, "registry.reg",
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velta Technology\\Arvo-NFS Server]\n" + values);
    }
    uint32_t stored(const char* name) {
        plat::RegKey* key = plat::reg_open_key(console::kOptionsKey, plat::RegAccess::query);
        uint32_t value = 0xDEAD;
        EXPECT_TRUE(key && plat::reg_query_dword(key, name, value)) << name;
        plat::reg_close_key(key);
        return value;
    }
};

TEST_F(Options, MissingKeyOrValuesGiveTheDefaults) {
    EXPECT_EQ(console::load_server_options(), ServerOptions{});
    registry("\"Support NFS3\"=\"0\"\n\"Maximum Read\"=hex:10,00\n");  // not 32-bit numbers
    EXPECT_EQ(console::load_server_options(), ServerOptions{});
}

TEST_F(Options, StoredValuesAreReadAndBufferSizesClamped) {
    registry("\"Support NFS3\"=dword:00000000\n\"Support PCNFSD\"=dword:00000002\n"
             "\"Support NLM\"=dword:00000000\n\"Maximum Read\"=dword:00000064\n"
             "\"Maximum Write\"=dword:ffffffff\n");
    ServerOptions options = console::load_server_options();
    EXPECT_FALSE(options.support_nfs3);
    EXPECT_TRUE(options.support_pcnfsd);
    EXPECT_FALSE(options.support_nlm);
    EXPECT_EQ(options.maximum_read, 64);  // 100
    EXPECT_EQ(options.maximum_write, 0);  // -1
}

TEST_F(Options, StoringCreatesTheKeyAndWritesAllFive) {
    ServerOptions options;
    options.support_pcnfsd = false;
    options.maximum_read = 16;
    ASSERT_TRUE(console::store_server_options(options));
    EXPECT_EQ(stored("Support NFS3"), 1u);
    EXPECT_EQ(stored("Support PCNFSD"), 0u);
    EXPECT_EQ(stored("Support NLM"), 1u);
    EXPECT_EQ(stored("Maximum Read"), 16u);
    EXPECT_EQ(stored("Maximum Write"), 0u);
    EXPECT_EQ(console::load_server_options(), options);
}

TEST_F(Options, AnUnwritableRegistryFails) {
    fs::create_directories(windir_ / "registry.reg");
    EXPECT_FALSE(console::store_server_options(ServerOptions{}));
}

// The service's reading: sizes in bytes, 64 KiB for "default" and for
// whatever lies outside 1 ... 64.
TEST(ServiceOptions, TransferSizesInBytes) {
    const std::pair<int, uint32_t> cases[] = {{0, 65536},  {1, 1024},  {8, 8192},      {63, 64512},
                                              {64, 65536}, {65, 65536}, {-1, 65536}, {1000000, 65536}};
    for (auto [kilobytes, bytes] : cases) EXPECT_EQ(console::transfer_size(kilobytes), bytes) << kilobytes;
}

TEST_F(Options, TheServiceGoesByTheStoredValuesOrTheDefaults) {
    EXPECT_EQ(console::load_service_options(), (console::ServiceOptions{true, true, true, 65536, 65536}));
    registry("\"Support NFS3\"=dword:00000000\n\"Support NLM\"=dword:00000000\n"
             "\"Maximum Read\"=dword:00000008\n\"Maximum Write\"=dword:00000100\n");
    EXPECT_EQ(console::load_service_options(), (console::ServiceOptions{false, true, false, 8192, 65536}));
}

}  // namespace
