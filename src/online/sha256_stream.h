// SHA-256 over bytes that arrive in blocks, so a download is hashed while it streams and
// never has to be read back.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vorlentix::online {

class Sha256Stream {
public:
    Sha256Stream();
    void add(std::string_view bytes);
    // Lower-case hexadecimal digest of everything added.
    std::string finishHex();

private:
    alignas(16) std::array<unsigned char, 128> state_ {};
};

} // namespace vorlentix::online
