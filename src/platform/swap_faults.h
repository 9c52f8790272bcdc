// Test seam of the Windows swap (StagedFile::commit): lets a test fail each step of it, or
// stand in for another program at the moment between two steps. The shipped program never
// sets it, and a release build (VORLENTIX_RELEASE) compiles the calls away.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorlentix::platform::testing {

enum class SwapStep {
    Replace,      // ReplaceFileW: the old file to the backup name, the new one in
    MoveBack,     // the old file from the backup name back to its own
    SetAside,     // a file another program created meanwhile, moved aside to be merged
    TakeAside,    // opening that file alone to read it
    RemoveBackup, // deleting the backup once the new file is in
};

// Called before each step with the target's and the backup's paths (UTF-8). A non-zero
// answer is taken as that step's failure with this system error code; the step is not
// carried out then.
using SwapFault = std::function<std::uint32_t(SwapStep step, const std::string& target, const std::string& backup)>;

// Sets (or, with an empty function, removes) the seam for the whole process.
void setSwapFault(SwapFault fault);

} // namespace vorlentix::platform::testing
