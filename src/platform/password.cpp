#include "platform/password.h"

#include <crypt.h>
#include <cstring>
#include <memory>

namespace plat {

namespace {

// crypt_r's work area holds copies of the password; it is wiped after use.
struct CryptArea {
    crypt_data data{};
    ~CryptArea() { explicit_bzero(&data, sizeof data); }
};

}  // namespace

bool password_matches(const std::string& stored, const std::string& given) {
    if (!stored.starts_with('$'))
        return same_secret(stored, given);
    // A password with a zero byte inside could not have been hashed whole.
    if (given.find('\0') != std::string::npos)
        return false;
    auto area = std::make_unique<CryptArea>();
    const char* hashed = crypt_r(given.c_str(), stored.c_str(), &area->data);
    // libxcrypt answers a string beginning with "*" for a setting it cannot use.
    if (!hashed || hashed[0] != '$')
        return false;
    return same_secret(stored, hashed);
}

std::string password_hash(const std::string& password) {
    if (password.find('\0') != std::string::npos)
        return "";
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting))
        return "";
    auto area = std::make_unique<CryptArea>();
    const char* hashed = crypt_r(password.c_str(), setting, &area->data);
    if (!hashed || hashed[0] != '$')
        return "";
    return hashed;
}

bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void wipe_secret(std::string& secret) {
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace plat
