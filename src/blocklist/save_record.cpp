#include "save_record.h"

#include <cstdlib>
#include <vector>

// Why the pair holds at every point of a save (S = staged list, H = staged hosts file, R =
// the record; each step is durable before the next begins):
//   1. S and H are written, flushed and named in their folders (no R yet);
//   2. R is written, naming S and H;
//   3. H is swapped in over the hosts file (its temporary name goes);
//   4. S is swapped in over SiteList.dat (its temporary name goes);
//   5. R goes.
// A writer that finds R (under the lock) decides by H: while H still has its temporary
// name, step 3 has not happened, so the hosts file is the old one and S is dropped; once H's
// name is gone, the hosts file is the new one (or a later one that another program made
// from it), so S is swapped in. Where the hosts file cannot be renamed over and is rewritten
// in place (a bind mount), H stays named: the hosts file holding H's bytes says the rewrite
// is done. S already gone means step 4 is done, so R is only removed. Taking a save back
// drops S before R, and finishing it swaps S in before R goes: a crash while settling leaves
// a state that settles the same way. A save's own failure of step 3 removes R before H
// goes, so a vanished H always means a done swap. After step 4 any further round of the
// hosts write (another program wrote the file meanwhile) only merges that program's lines:
// the list is in already and R is gone. Temporary files are cleared only after R is settled,
// so the clean-up never takes the H or S that a record still names. A reader without the
// lock makes the same decision and reads S instead of SiteList.dat while it holds.

namespace vorlentix {
namespace {

constexpr std::string_view kHeading = "vorlentix save 1";
// Set apart from other failures in a test's eyes; a kill gives no exit code at all.
constexpr int kCrashExitCode = 86;

// The record, or an empty one when it does not read (written by nothing of ours): nothing.
std::optional<SaveRecord> readSaveRecord(const BlockPaths& paths)
{
    const std::string path = saveRecordPath(paths);
    if (!platform::fileExists(path))
        return std::nullopt;
    std::string text;
    try {
        text = platform::readFile(path);
    } catch (const FileError&) {
        return SaveRecord{};
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (lines.size() != 3 || lines[0] != kHeading)
        return SaveRecord{};
    return SaveRecord{lines[1], lines[2]};
}

bool namesOurFiles(const BlockPaths& paths, const SaveRecord& record)
{
    return platform::isTempFileOf(paths.siteListFile, record.siteList) &&
           platform::isTempFileOf(paths.hosts.hosts, record.hosts);
}

// Whether the save's hosts swap took place (see above).
bool hostsSwapped(const BlockPaths& paths, const SaveRecord& record)
{
    if (!platform::fileExists(record.hosts))
        return true;
    const auto staged = platform::fileStamp(record.hosts);
    const auto hosts = platform::fileStamp(paths.hosts.hosts);
    if (!staged || !hosts || staged->size != hosts->size)
        return false;
    try {
        return platform::readFile(record.hosts) == platform::readFile(paths.hosts.hosts);
    } catch (const FileError&) {
        return false;
    }
}

} // namespace

std::string saveRecordPath(const BlockPaths& paths)
{
    return platform::joinPath(platform::folderOf(paths.siteListFile), std::string(kSaveRecordFileName));
}

void writeSaveRecord(const BlockPaths& paths, const SaveRecord& record)
{
    platform::replaceFile(saveRecordPath(paths),
                          std::string(kHeading) + '\n' + record.siteList + '\n' + record.hosts + '\n');
}

void removeSaveRecord(const BlockPaths& paths)
{
    platform::removeFile(saveRecordPath(paths));
}

bool settleInterruptedSave(const BlockPaths& paths)
{
    const auto record = readSaveRecord(paths);
    if (record) {
        if (namesOurFiles(paths, *record)) {
            if (auto staged = platform::adoptStaged(paths.siteListFile, record->siteList)) {
                if (hostsSwapped(paths, *record))
                    staged->commit(); // throws with the record kept: the next writer tries again
                // Dropped here, before the record goes, when the hosts swap never happened.
            }
        }
        removeSaveRecord(paths);
    }
    platform::removeTempFiles(platform::folderOf(paths.siteListFile));
    platform::removeTempFiles(platform::folderOf(paths.hosts.hosts));
    return record.has_value();
}

std::string siteListToRead(const BlockPaths& paths)
{
    const auto record = readSaveRecord(paths);
    if (record && namesOurFiles(paths, *record) && platform::fileExists(record->siteList) &&
        hostsSwapped(paths, *record))
        return record->siteList;
    return paths.siteListFile;
}

void crashPointForTests(std::string_view step)
{
    if (const auto at = platform::testVariable("VORLENTIX_CRASH_AT"); at && *at == step)
        std::_Exit(kCrashExitCode);
}

} // namespace vorlentix
