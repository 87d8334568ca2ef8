#pragma once

#include <string>

namespace plat {

// Whether `given` is the password that `stored` keeps. A stored value that
// begins with "$" is a crypt(3) hash ("$id$salt$hash") and is checked by
// hashing `given` with its setting; anything else is a plain password,
// compared exactly. A hash that cannot be computed matches nothing.
bool password_matches(const std::string& stored, const std::string& given);

// A crypt(3) hash of `password` with a fresh salt of the system's preferred
// method, or "" when none can be made.
std::string password_hash(const std::string& password);

// Whether two secrets are equal, compared without stopping at the first
// difference, so that the time taken tells nothing about how much was right.
bool same_secret(const std::string& a, const std::string& b);

// Overwrites a secret's bytes, so that they do not linger in freed memory,
// and empties it.
void wipe_secret(std::string& secret);

}  // namespace plat
