// Writes a generated input file: vorlentix_bench_generate hosts|sitelist FILE [LINES]
#include "generate.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

// Exits with 2 when the arguments are missing or name an unknown kind, with 1 when the stream
// failed, and with 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "hosts") != 0 && std::strcmp(argv[1], "sitelist") != 0)) {
        std::fputs("usage: vorlentix_bench_generate hosts|sitelist FILE [LINES]\n", stderr);
        return 2;
    }
    // Without a third argument it writes kLines lines. A site list written here never has weekly
    // rows.
    std::size_t lines = argc > 3 ? std::stoul(argv[3]) : vorlentix::bench::kLines;
    std::string bytes = std::strcmp(argv[1], "hosts") == 0 ? vorlentix::bench::hostsFile(lines)
                                                            : vorlentix::bench::siteListFile(lines);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's state after the write decides the exit code.
    return out ? 0 : 1;
}
