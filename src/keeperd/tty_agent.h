// A polkit authentication agent on the terminal for one call, as systemd's tools start it:
// `pkttyagent --process <our pid> --fallback`, so that polkit can ask the user of a
// command-line tool for the password where no desktop agent does.
#pragma once

#include <sys/types.h>

namespace vorlentix::keeperd {

class TtyAgent {
public:
    // Starts the agent when standard input is a terminal and pkttyagent is installed, and
    // waits (briefly) until it has registered. Otherwise there is none, and polkit refuses
    // what needs a password.
    TtyAgent();
    TtyAgent(const TtyAgent&) = delete;
    TtyAgent& operator=(const TtyAgent&) = delete;
    ~TtyAgent(); // ends the agent and waits for it

private:
    pid_t pid_ = -1;
};

} // namespace vorlentix::keeperd
