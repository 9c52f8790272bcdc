// What every harness shares: a check that stops the run with a message, so the fuzzer
// keeps the input that broke a property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vorlentix::fuzz {

inline void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

inline std::string_view text(const unsigned char* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace vorlentix::fuzz
