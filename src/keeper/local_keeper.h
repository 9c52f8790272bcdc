// The keeper link of a program that writes the two files itself (an administrator's window
// without an installed keeper, a build tree, a copied folder): it takes the block files'
// lock and writes through the same edits vorlentixd runs, so the window has one way to write.
#pragma once

#include "blocklist/block_session.h"
#include "keeper/edit_table.h"
#include "keeper/keeper.h"
#include "keeper/keeper_link.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix::keeper {

// Said when the program's folder has been removed (an uninstall) while it ran.
inline constexpr std::string_view kProgramGone =
    "Папка программы удалена: Vorlentix больше ничего не записывает. Изменения не сохранены.";

// Where the running program lives; an empty part is not looked at.
struct ProgramPlace {
    std::string dir;  // its folder
    std::string file; // its own executable
};

// Whether the folder that holds SiteList.dat, the program's folder or its own file is gone:
// an uninstalled program writes nothing, not even its lock file. (A kept SiteList.dat keeps
// its folder; the program's file tells then.)
bool programGone(const BlockPaths& paths, const ProgramPlace& program);

class LocalKeeper final : public KeeperLink {
public:
    // `clock`: the moment each write happens at (the window's own clock); the system's when empty.
    LocalKeeper(BlockPaths paths, ProgramPlace program, std::function<LocalDateTime()> clock = {});

    // Each throws KeeperError with the reason for the user; nothing is written then.
    void applyList(std::string_view siteListText, const DateFormat& format,
                   const std::vector<std::string>& lockSites) override;
    void clearHosts() override;
    void repairHosts() override;
    std::string run(const SiteCommand& command, const DateFormat& format) override;
    // The lock file read directly (an administrator may).
    std::vector<LockedRow> locks() override;

private:
    void checkFolders() const;
    void runWithoutArguments(Edit edit);

    BlockPaths paths_;
    ProgramPlace program_;
    std::function<LocalDateTime()> clock_;
};

// The minute tick of a program without an installed keeper: the keeper's one look (a fresh
// reading under the lock, a write only at a real change). Nothing when the folder is gone.
std::optional<KeepResult> keepOnceIfPresent(const BlockPaths& paths, const ProgramPlace& program,
                                            const LocalDateTime& now, const DateFormat& format);

} // namespace vorlentix::keeper
