// The window follows the two files: what the front end watches, whether the files changed
// since the window last read them, and the user's edits not applied yet, which a fresh
// reading keeps per site. Whoever wrote the files (the keeper, the command-line tool, the
// window's own apply, a user's editor on the hosts file), the window shows what they hold.
#pragma once

#include "blocklist/block_session.h"
#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorlentix::app {

class FileFollower {
public:
    explicit FileFollower(BlockPaths paths) : paths_(std::move(paths)) {}

    // The two files, for writes in place, and their folders, for files swapped in whole.
    std::vector<std::string> watchedPaths() const;

    // The files as they are now count as read.
    void markRead();
    // A fresh reading of both files, as at the window's start, with the rows of every site
    // the user touched taken from `shown`; nothing when neither file changed since the last
    // reading. Throws what the reading throws; then nothing counts as read.
    std::optional<BlockSession> readIfChanged(const BlockSession& shown, const DateFormat& format);

    // The user changed the rows of `site`; kept over what the files say until applied.
    void touch(const std::string& site);
    bool hasEdits() const { return !touched_.empty(); }
    // The number of the last edit: an apply that carried the edits up to it forgets only those.
    std::uint64_t lastEdit() const { return edits_; }
    void forgetUpTo(std::uint64_t edit);
    void forgetAll() { touched_.clear(); }

    // `fresh` rows as the files hold them, with the rows of every touched site in the
    // window's version: in place of the site's first row in the files, or after the files'
    // rows; a touched site without rows in `shown` was deleted, and its rows stay out.
    SiteRows keepEdits(SiteRows fresh, const SiteRows& shown) const;

private:
    BlockPaths paths_;
    // Sites whose rows the user changed and has not applied, each with the number of the
    // edit that touched it last.
    std::unordered_map<std::string, std::uint64_t> touched_;
    std::uint64_t edits_ = 0;
    // The files as last read: a change notice for anything else in their folders is passed over.
    std::optional<platform::FileStamp> seenHosts_;
    std::optional<platform::FileStamp> seenSiteList_;
};

} // namespace vorlentix::app
