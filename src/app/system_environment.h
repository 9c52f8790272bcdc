// The window's outside world as the real program has it: the system's rights test, clock,
// date format, files, program folder and launcher. The front end adds what its toolkit
// brings: the fetcher, the dispatcher and, on Linux, the keeper.
#pragma once

#include "app/window_controller.h"

#include <string>
#include <vector>

namespace vorlentix::app {

// `arguments`: the command line as the program got it, its own path first.
WindowEnvironment systemEnvironment(std::vector<std::string> arguments);

} // namespace vorlentix::app
