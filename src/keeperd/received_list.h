// The site list a caller hands the keeper as a file descriptor: 1.4 million rows never fit
// a bus message. Nothing in it is trusted, the descriptor included.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorlentix::keeperd {

// Larger than any list a person keeps (700,000 rows are about 20 MB).
inline constexpr std::uint64_t kMaxListBytes = 256ull << 20;

// The descriptor cannot be read as a list; what() says why, for the user.
class BadListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the whole content of a regular file or memfd from its start (pread, so the
// caller's offset does not matter and nothing can make the read wait: a pipe, FIFO,
// socket or device is refused, as is one larger than kMaxListBytes). A memfd must be
// sealed against writing, growing and shrinking; any other file is refused when its size
// or times changed while it was read. Throws BadListError.
std::string readListDescriptor(int fd);

} // namespace vorlentix::keeperd
