// Until the comparison of lists lands: every change that may lift a block is taken as one
// that does, so the keeper asks the stricter polkit action.
#include "lifting.h"

namespace vorlentix::keeper {

bool editLifts(const BlockPaths&, const SiteCommand&, const DateFormat&)
{
    return true;
}

bool listLifts(const BlockPaths&, std::string_view, const DateFormat&)
{
    return true;
}

} // namespace vorlentix::keeper
