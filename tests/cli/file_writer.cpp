// Writes one file over and over through the platform layer until killed: the writer
// process of the crash tests.
//   replace TARGET A B   replaces TARGET with the bytes of A, then of B, in turn
//   backup TARGET A      deletes TARGET, then copies A to it if absent, in turn
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    namespace platform = vorlentix::platform;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "replace" && argc == 5) {
        const std::string contents[] = {platform::readFile(argv[3]), platform::readFile(argv[4])};
        for (unsigned i = 0;; ++i)
            platform::replaceFile(argv[2], contents[i % 2]);
    }
    if (mode == "backup" && argc == 4) {
        for (;;) {
            platform::removeFile(argv[2]);
            platform::copyFileIfAbsent(argv[3], argv[2]);
            // The finished copy stays a moment, so that some kills find it: on a disk whose
            // flush is slow, the copying would otherwise take nearly all of the time.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::fputs("usage: vorlentix_file_writer replace TARGET A B | backup TARGET A\n", stderr);
    return 2;
}
