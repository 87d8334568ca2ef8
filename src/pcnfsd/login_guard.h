#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>

#include "users/users.h"

// A password check against a crypt(3) hash takes tens of milliseconds of the
// server's one thread, and AUTH needs no more than a user name to ask for
// one. So that a flood of logins costs bounded time, each client address
// gets a small bucket of checks that refills slowly, all addresses together
// a larger one (a sender may use many addresses), and a successful check is
// remembered briefly, so that a client repeating its login costs nothing.
namespace login_guard {

using Clock = std::chrono::steady_clock;

// Per address: this many checks at once, then one more every `kRefill`.
constexpr double kBurst = 8;
constexpr Clock::duration kRefill = std::chrono::seconds(2);
// All addresses together.
constexpr double kAllBurst = 16;
constexpr Clock::duration kAllRefill = std::chrono::milliseconds(250);
// A successful check is remembered this long.
constexpr Clock::duration kRemembered = std::chrono::seconds(30);

// Whether a check for `address` may run now; takes it from the buckets.
bool take(in_addr_t address, Clock::time_point now);
// The account that `name` and `password` opened within kRemembered, or nullptr.
const UserRecord* recall(const std::string& name, const std::string& password, Clock::time_point now);
void remember(const std::string& name, const std::string& password, const UserRecord& user, Clock::time_point now);
// Forgets every bucket and every remembered login.
void reset();

}  // namespace login_guard
