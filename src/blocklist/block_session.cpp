#include "block_session.h"

#include "platform/machine_policy.h"

#include "platform/lock_place.h"

#include "block_start.h"
#include "block_status.h"
#include "block_writer.h"
#include "date_time.h"
#include "save_record.h"
#include "site_list_file.h"
#include "site_name.h"

#include "string_set.h"

#include <chrono>
#include <memory>
#include <exception>
#include <optional>
#include <thread>

namespace vorlentix {
namespace {

// Another program writing the hosts file at the same moment is waited out this long, in
// rounds of read, merge and swap; a flush to a slow disk can take longer than the other
// program's pause between two writes, so a fixed count of rounds is not enough.
constexpr std::chrono::milliseconds kHostsWriteWait {10000};
constexpr std::chrono::milliseconds kHostsWritePause {10};

// Whether another program wrote into the file held open after it was read, and the file
// has since been swapped out under it. Its content counts, not its change time: the swap
// itself takes a link from the old file. A busy file rewritten in place is still the one
// held open: nothing was swapped out.
bool swappedOutFileChanged(const platform::OpenFile& file, const platform::FileStamp& read,
                           const std::optional<platform::FileStamp>& now)
{
    const platform::FileStamp old = file.stamp();
    const bool written = old.size != read.size || old.modified != read.modified;
    return written && (!now || now->id != read.id);
}

// The hosts file's lines as read at start.
TextLines linesAsRead(const BlockSession& session)
{
    if (!session.hostsText)
        return session.lst;
    return TextLines{splitLines(session.hostsText), session.lst.encoding};
}

// `lines` and then those of `more` that `lines` does not have.
StringList withLines(const StringList& lines, const StringList& more)
{
    StringSet have(lines.size());
    for (std::string_view line : lines)
        have.insert(line);
    StringList::Builder out;
    for (std::string_view line : lines)
        out.add(line);
    for (std::string_view line : more)
        if (have.insert(line))
            out.add(line);
    return out.finish();
}

// Lines written to a staged file in pieces of about 256 KiB, each encoded on its own (whole
// lines, so no character is cut): a file of 700,000 lines is never whole in memory.
class PieceWriter {
public:
    PieceWriter(TextEncoding encoding, const std::function<void(std::string_view)>& emit)
        : encoding_(encoding), emit_(emit)
    {
        piece_.reserve(kPiece + 4096);
        if (const std::string_view mark = byteOrderMark(encoding); !mark.empty())
            emit_(mark);
    }
    void line(std::string_view line)
    {
        piece_ += line;
        piece_ += platform::lineBreak();
        if (piece_.size() >= kPiece)
            flush();
    }
    void flush()
    {
        if (piece_.empty())
            return;
        if (encoding_ == TextEncoding::Utf8 || encoding_ == TextEncoding::Utf8WithoutMark) {
            emit_(piece_);
        } else {
            std::string encoded = encodePiece(piece_, encoding_);
            emit_(encoded);
        }
        piece_.clear();
    }

private:
    static constexpr std::size_t kPiece = 1 << 18;
    TextEncoding encoding_;
    const std::function<void(std::string_view)>& emit_;
    std::string piece_;
};

// What a save of both files does around the hosts file's swap: `before` makes ready for it,
// then either `after` (the new file is in) or `failed` (the old one stays) follows.
struct SwapHooks {
    std::function<void(const platform::StagedFile& hosts)> before;
    std::function<void()> after;
    std::function<void()> failed; // never throws
};

// Writes the hosts file from `header` and `programLines`, keeping every foreign line of
// the file as it is now and its encoding (`newEncoding` and `newLines` for a new file). A
// file the program never wrote is copied aside once first. Another program may write the
// file meanwhile: when it changes between the reading and the swap, it is read and merged
// again, and so when it writes during the swap itself (the swap then puts the old file back
// with its lines); when that program wrote into the file just swapped out (it had it open),
// the lines it added are carried into one more round. Either way its lines are not lost.
TextLines writeHostsFile(const BlockSession& session, std::string_view header,
                         const LineWalk& programLines, TextEncoding newEncoding,
                         const StringList& newLines = StringList(), bool keepLines = true,
                         const SwapHooks* hooks = nullptr)
{
    const std::string& path = session.paths.hosts.hosts;
    // Only a write to the file the system resolves through can end a page's connections.
    const bool cutsConnections = platform::isSystemHostsFile(path);
    std::optional<BlockedAddresses> blocked;
    StringList carried;
    const auto deadline = std::chrono::steady_clock::now() + kHostsWriteWait;
    for (int attempt = 0; attempt < 5 || std::chrono::steady_clock::now() < deadline; ++attempt) {
        auto file = platform::OpenFile::open(path);
        std::optional<platform::FileStamp> before;
        if (file)
            before = file->stamp();
        TextLines current{newLines, newEncoding};
        if (file) {
            // Unchanged since the reading at start: its lines are at hand already.
            current = before == session.hostsStamp ? linesAsRead(session) : decodeText(file->read());
            if (!hasProgramHeader(current.lines))
                platform::copyFileIfAbsent(path, hostsBackupPath(path));
        }
        if (!carried.empty())
            current.lines = withLines(current.lines, carried);
        // Asked once, before the file blocks the names: afterwards it would answer for them.
        if (cutsConnections && !blocked)
            blocked = lookUpBlockedAddresses(newlyBlockedNames(current.lines, programLines, session.ownHostNames));
        // Only a caller that keeps the lines (clear, for Lst) gets them as a list; a save
        // goes from the lines read straight to the text.
        StringList composed;
        std::optional<platform::StagedFile> staged;
        if (keepLines) {
            StringList::Builder program;
            programLines([&](std::string_view line) { program.add(line); });
            composed = composeHostsFile(current.lines, header, program.finish(), session.ownHostNames);
            current.lines = StringList();
            staged.emplace(platform::stageFile(path, encodeText(composed, current.encoding, platform::lineBreak())));
        } else {
            staged.emplace(platform::stagePieces(path, [&](const std::function<void(std::string_view)>& emit) {
                PieceWriter out(current.encoding, emit);
                composeHostsLines(current.lines, header, programLines, session.ownHostNames,
                                  [&](std::string_view line) { out.line(line); });
                out.flush();
            }));
            current.lines = StringList();
        }
        if (platform::fileStamp(path) != before) {
            // Changed while this round wrote: give the other program a moment, then merge again.
            std::this_thread::sleep_for(kHostsWritePause);
            continue;
        }
        if (hooks != nullptr)
            hooks->before(*staged);
        try {
            staged->commit();
        } catch (const FileChangedError&) {
            // Another program wrote the file during the swap; the old file is back with
            // its lines in it, so they are read and merged in the next round.
            if (hooks != nullptr)
                hooks->failed();
            continue;
        } catch (...) {
            if (hooks != nullptr)
                hooks->failed();
            throw;
        }
        if (hooks != nullptr)
            hooks->after();
        if (file && swappedOutFileChanged(*file, *before, platform::fileStamp(path))) {
            carried = withLines(carried, decodeText(file->read()).lines);
            continue;
        }
        platform::flushResolverCache();
        if (blocked)
            cutBlockedConnections(*blocked, session.paths.recut);
        return TextLines{std::move(composed), current.encoding};
    }
    throw FileError("Cannot create file \"" + path + "\". Другая программа всё время меняет этот файл.");
}

void noteFailure(const std::exception& error, std::string* reason, bool* accessDenied)
{
    if (reason != nullptr)
        *reason = error.what();
    if (accessDenied != nullptr) {
        const auto* fileError = dynamic_cast<const FileError*>(&error);
        *accessDenied = fileError != nullptr && fileError->accessDenied();
    }
}

LineWalk walkLines(const StringList& lines)
{
    return [&lines](const std::function<void(std::string_view)>& emit) {
        for (std::string_view line : lines)
            emit(line);
    };
}

} // namespace

BlockPaths blockPaths(const std::string& winDir, const std::string& programDir)
{
    return BlockPaths{winDir, hostsFiles(winDir),
                      platform::joinPath(programDir, std::string(kSiteListFileName))};
}

BlockPaths systemBlockPaths()
{
    const std::string programDir = platform::programDirectory();
    BlockPaths paths = blockPaths(platform::windowsDirectory(), programDir);
    auto later = std::make_shared<platform::LaterCuts>(platform::joinPath(programDir, std::string(kRecutTurnFileName)));
    paths.recut = [later](const std::vector<std::string>& addresses) { later->schedule(addresses, recutDelays()); };
    paths.lockFile = platform::lockFilePath();
    paths.policyPlace = platform::machinePolicyPlace();
    return paths;
}

void readHostsInto(BlockSession& session, HostsLines lines)
{
    session.lst = TextLines{};
    session.hostList = StringList{};
    const bool split = lines == HostsLines::Split;
    HostsReading reading =
        readHosts(session.paths.hosts, session.ownHostNames, split ? HostsSites::Rows : HostsSites::Walked);
    session.hostsFound = reading.found;
    session.hostsStamp = reading.stamp;
    session.hostList = std::move(reading.hostList);
    session.linedSites = session.hostList;
    if (!split) {
        // The sites are walked in the text; the lines are split again if the file is written.
        session.hostsText = reading.lst.lines.buffer();
        session.lst = TextLines{StringList(), reading.lst.encoding};
        return;
    }
    session.hostsText.reset();
    session.lst = std::move(reading.lst);
    if (session.entries.empty()) {
        session.entries = std::move(reading.entries);
    } else {
        session.entries.holdText(session.lst.lines.buffer());
        session.entries.reserve(session.entries.size() + reading.entries.size());
        for (const RowView entry : reading.entries)
            session.entries.add(entry);
    }
}

BlockSession openSession(const BlockPaths& paths, HostsLines lines, std::string* hostsError)
{
    BlockSession session;
    session.paths = paths;
    try {
        readHostsInto(session, lines);
    } catch (const FileError& error) {
        session.hostsFound = true; // it is there, only not readable now
        if (hostsError != nullptr)
            *hostsError = error.what();
    }
    return session;
}

BlockSession startSession(const BlockPaths& paths, const DateFormat& format)
{
    // A reader without the lock may meet a save between its swaps: the hosts file read still
    // standing when the list has been read means the list read is the one that goes with it.
    // Otherwise both are read again (a few times; a writer is done within moments).
    for (int round = 0;; ++round) {
        BlockSession session = openSession(paths, HostsLines::Split);
        if (!session.hostsFound)
            session.entries.clear();
        loadSiteList(session, format);
        if (round >= 3 || platform::fileStamp(paths.hosts.hosts) == session.hostsStamp)
            return session;
    }
}

std::shared_ptr<const std::string> readSiteListText(const BlockPaths& paths)
{
    // A save that stopped after its hosts swap: its list is the one that goes with the
    // hosts file. Swapped in meanwhile, it is read under its own name.
    if (const std::string staged = siteListToRead(paths); staged != paths.siteListFile) {
        try {
            return std::make_shared<const std::string>(decodeOnly(platform::readFile(staged)).text);
        } catch (const FileError&) {
            if (platform::fileExists(staged))
                throw;
        }
    }
    if (!platform::fileExists(paths.siteListFile))
        return nullptr;
    return std::make_shared<const std::string>(decodeOnly(platform::readFile(paths.siteListFile)).text);
}

bool loadSiteList(BlockSession& session, const DateFormat& format)
{
    // The rows become views into the file's text; its lines are walked, never listed.
    auto text = readSiteListText(session.paths);
    if (!text)
        return false;
    mergeSiteList(session.entries, text, session.hostList, format);
    return true;
}

const LinedSites& linedOf(const BlockSession& session)
{
    // Every change of the list replaces it, so the lookup of another list is made anew.
    if (!session.linedLookup || !session.linedLookup->isOf(session.linedSites))
        session.linedLookup = std::make_shared<const LinedSites>(session.linedSites);
    return *session.linedLookup;
}

void recount(BlockSession& session, const LocalDateTime& now, const DateFormat& format)
{
    try {
        countBlocked(session.entries, now, format, linedOf(session), session.blockedCount, session.ownHostNames);
    } catch (const UnreadableRow& error) {
        throw UnreadableRow(ConversionError(describeRow(session, error.row, error.what())), error.row);
    }
}

std::string describeRow(const BlockSession& session, std::size_t row, std::string_view reason)
{
    const RowView entry = session.entries.at(row);
    return describeRow(session.paths, entry.site, entry.blockUntil, reason);
}

std::string describeRow(const BlockPaths& paths, std::string_view site, std::string_view blockUntil,
                        std::string_view reason)
{
    std::string where;
    try {
        const std::string& path = paths.siteListFile;
        if (platform::fileExists(path)) {
            const StringList lines = readTextFile(path).lines;
            for (std::size_t i = 0; i < lines.size() && where.empty(); ++i) {
                auto parsed = parseSiteListLine(lines[i]);
                // A permanent row is stored as "hosts" (or the marker); the rest as their text.
                const bool sameValue = blockUntil.empty()
                                           ? parsed && (parsed->permanent() || parsed->value == kPermanentMarker)
                                           : parsed && parsed->value == blockUntil;
                if (parsed && parsed->site == site && sameValue)
                    where = path + ", строка " + std::to_string(i + 1) + ", ";
            }
        }
    } catch (const std::exception&) {
        // The row is still named by its site.
    }
    // The site as the list shows it: a control character in it would cut the message short.
    return where + "сайт «" + (shownAsStored(site) ? std::string(site) : siteForDisplay(site)) + "»: " +
           std::string(reason);
}

namespace {

// Reads every row's text before anything is written, in walk order: an unreadable one
// throws UnreadableRow naming it. `visit(row, getsLine)` for each.
template <class Visit>
void checkRows(const BlockSession& session, const RowWalk& rows, const LocalDateTime& now,
               const DateFormat& format, UnreadableText unreadable, Visit visit)
{
    std::size_t index = 0;
    rows([&](const RowView& row) {
        bool getsLine = false;
        try {
            getsLine = rowGetsLine(row, now, format, unreadable, session.ownHostNames);
        } catch (const ConversionError& error) {
            throw UnreadableRow(ConversionError(describeRow(session.paths, row.site, row.blockUntil, error.what())),
                                index);
        }
        visit(row, getsLine);
        ++index;
    });
}

RowWalk walkEntries(const BlockSession& session)
{
    return [&session](const std::function<void(const RowView&)>& visit) {
        for (const RowView entry : session.entries)
            visit(entry);
    };
}

// The one save of both files, over rows walked as often as it needs. Each row's text is
// read first, so an unreadable one stops the save before anything is written; SiteList.dat
// then goes to disk in pieces, and is swapped in only once the hosts file is. `linedSites`,
// where given, gets the site of every hosts line written.
SaveOutcome saveWalked(const BlockSession& session, const RowWalk& rows, const LocalDateTime& now,
                       const DateFormat& format, std::string* hostsError, UnreadableText unreadable,
                       bool* accessDenied, StringList* linedSites)
{
    bool ascii = true;
    std::vector<bool> lined; // per row, in walk order: whether it gets a hosts line
    StringList::Builder sites;
    std::string line;
    checkRows(session, rows, now, format, unreadable, [&](const RowView& row, bool getsLine) {
        lined.push_back(getsLine);
        if (linedSites != nullptr && getsLine) {
            line.clear();
            appendHostsLine(line, row.site);
            sites.add(std::string_view(line).substr(line.find(' ') + 1));
        }
        ascii = ascii && isAscii(row.site) && isAscii(row.blockUntil);
    });
    // The ANSI code page as always, unless a row holds what a code page could lose or
    // misread (a Unicode site of an older list): then UTF-8 with its mark.
    const TextEncoding encoding = ascii ? TextEncoding::Ansi : TextEncoding::Utf8;
    platform::StagedFile siteList =
        platform::stagePieces(session.paths.siteListFile, [&](const std::function<void(std::string_view)>& emit) {
            PieceWriter out(encoding, emit);
            rows([&](const RowView& row) {
                line.clear();
                appendSiteListLine(line, row.site, row.blockUntil, row.enabled, format);
                out.line(line);
            });
            out.flush();
        });

    const LineWalk hostsLines = [&](const std::function<void(std::string_view)>& emit) {
        std::string hostsLine;
        std::size_t row = 0;
        rows([&](const RowView& each) {
            if (lined[row++]) {
                hostsLine.clear();
                appendHostsLine(hostsLine, each.site);
                emit(hostsLine);
            }
        });
    };
    crashPointForTests("list-staged");

    // The two swaps are made one pair through a record beside the list (save_record.h): a
    // crash between them is finished or taken back by the next writer. The list goes in
    // right after the first hosts swap; a further round of the hosts write only merges
    // another program's lines.
    bool listIn = false;
    std::exception_ptr listError;
    SwapHooks pair;
    pair.before = [&](const platform::StagedFile& hosts) {
        if (listIn)
            return;
        crashPointForTests("hosts-staged");
        writeSaveRecord(session.paths, SaveRecord{siteList.tempPath(), hosts.tempPath()});
        crashPointForTests("record-written");
    };
    pair.failed = [&] {
        if (!listIn)
            removeSaveRecord(session.paths);
    };
    pair.after = [&] {
        if (listIn)
            return;
        listIn = true;
        crashPointForTests("hosts-swapped");
        try {
            siteList.commit();
        } catch (...) {
            // The hosts file is new: the staged list and the record stay, so the next writer
            // swaps it in and readers read it meanwhile.
            siteList.leave();
            listError = std::current_exception();
            return;
        }
        crashPointForTests("list-swapped");
        removeSaveRecord(session.paths);
    };
    try {
        // A hosts file that the save creates starts with the system's localhost lines.
        writeHostsFile(session, kApplyHeader, hostsLines, TextEncoding::Ansi,
                       StringList::of(platform::defaultHostsLines()), false, &pair);
    } catch (const std::exception& error) {
        noteFailure(error, hostsError, accessDenied);
        return SaveOutcome::HostsNotWritten;
    }
    if (listError)
        std::rethrow_exception(listError);
    if (linedSites != nullptr)
        *linedSites = sites.finish();
    return SaveOutcome::Saved;
}

} // namespace

SaveOutcome saveSiteList(BlockSession& session, const LocalDateTime& now,
                         const DateFormat& format, std::string* hostsError, UnreadableText unreadable,
                         bool* accessDenied)
{
    return saveWalked(session, walkEntries(session), now, format, hostsError, unreadable, accessDenied,
                      &session.linedSites);
}

std::string siteListText(const BlockSession& session, const LocalDateTime& now, const DateFormat& format)
{
    std::string text;
    checkRows(session, walkEntries(session), now, format, UnreadableText::Refuse, [&](const RowView& row, bool) {
        appendSiteListLine(text, row.site, row.blockUntil, row.enabled, format);
        text += '\n';
    });
    return text;
}

SaveOutcome saveRows(const BlockSession& session, const RowWalk& rows, const LocalDateTime& now,
                     const DateFormat& format, std::string* hostsError, UnreadableText unreadable,
                     bool* accessDenied)
{
    return saveWalked(session, rows, now, format, hostsError, unreadable, accessDenied, nullptr);
}

void clearHosts(BlockSession& session)
{
    const StringList localhost = StringList::of({std::string(kClearLocalhost)});
    session.lst = writeHostsFile(session, kClearHeader, walkLines(localhost), session.lst.encoding);
    session.linedSites = StringList{};
}

void repairHosts(BlockSession& session)
{
    // The stock localhost lines of this system, as a new installation has them.
    session.lst = TextLines{StringList::of(platform::defaultHostsLines()), TextEncoding::Ansi};
    const std::string& path = session.paths.hosts.hosts;
    if (platform::fileExists(path) && !hasProgramHeader(readTextFile(path).lines))
        platform::copyFileIfAbsent(path, hostsBackupPath(path));
    platform::replaceFile(path, encodeText(session.lst.lines, TextEncoding::Ansi, platform::lineBreak()));
    platform::flushResolverCache();
    session.linedSites = StringList{};
}

bool isStorableSite(std::string_view site)
{
    return site.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace vorlentix
