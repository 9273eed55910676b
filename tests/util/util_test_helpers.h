// Helpers shared by the utility tests.
#pragma once

#include <random>
#include <string>

namespace wexo::test {

inline std::string randomBytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, '\0');
    for (auto &c : s) c = (char)(rng() & 0xFF);
    return s;
}

} // namespace wexo::test
