// vorlentix-recut TURN-FILE MILLISECONDS[,MILLISECONDS...] ADDRESS...
// Cuts the connections to the addresses again after each delay: started by a writer without
// a keeper (root's vorlentix-cli) after a blocking write, so that the writer itself need not
// stay, nor leave a copy of itself holding its memory. A newer one replaces it.
#include "platform/platform.h"

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: vorlentix-recut TURN-FILE MILLISECONDS[,MILLISECONDS...] ADDRESS...\n", stderr);
        return 2;
    }
    std::vector<std::chrono::milliseconds> delays;
    for (std::string_view text = argv[2]; !text.empty();) {
        const std::string_view item = text.substr(0, text.find(','));
        long milliseconds = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), milliseconds);
        if (error != std::errc() || end != item.data() + item.size() || milliseconds < 0) {
            std::fprintf(stderr, "vorlentix-recut: not a delay: %.*s\n", static_cast<int>(item.size()), item.data());
            return 2;
        }
        delays.emplace_back(milliseconds);
        text.remove_prefix(std::min(text.size(), item.size() + 1));
    }
    return vorlentix::platform::runLaterCuts(argv[1], std::vector<std::string>(argv + 3, argv + argc), delays);
}
