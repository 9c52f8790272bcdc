/*
 * Reads the Linux machine policy from one folder: policy.conf for the update switch, and the .conf
 * files of policy.d for site texts. Every file, and the policy.d folder, must be owned by root and
 * writable by no one else. A file is opened without following links and checked on its open
 * descriptor, so the file that is checked is the file that is read. A refused file becomes a log
 * line in `refused`, not an error, and a missing file or folder adds nothing. Names are sorted so
 * the texts apply in name order, and counts and sizes are capped by the header's bounds.
 */
#include "machine_policy.h"

#include "platform.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlentix::platform {
namespace {

constexpr const char* kPolicyFolder = "/etc/vorlentix";
constexpr const char* kSitesFolder = "policy.d";
constexpr const char* kSettingsFile = "policy.conf";

// Root's alone: a file or folder anyone else may change is no administrator's word.
std::string whyNotRoots(const struct stat& st)
{
    if (st.st_uid != 0)
        return "владелец не root";
    // Others may never write; the group may write only when it is root's group, gid 0.
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0))
        return "писать в него может не только root";
    return {};
}

// The text of a root-owned regular file, not followed through a link; nothing with the
// reason in `why` otherwise (`why` empty: the file is not there).
std::optional<std::string> readRootFile(const std::string& path, std::string& why)
{
    why.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO at the path; the type check on the
    // descriptor then refuses it before any read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        // ELOOP is what O_NOFOLLOW gives for a final symbolic link, and ENOENT leaves `why` empty
        // so a missing file passes silently.
        if (errno == ELOOP)
            why = "символическая ссылка"; // its target may be anyone's
        else if (errno != ENOENT)
            why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "не обычный файл";
        return std::nullopt;
    }
    if (why = whyNotRoots(st); !why.empty())
        return std::nullopt;
    // The size is checked before reading and again while reading, since the file can grow in
    // between; with the 1 MiB cap, a file of 1048577 bytes is refused before any read.
    if (static_cast<std::size_t>(st.st_size) > kMaxPolicyFileBytes) {
        why = "больше " + std::to_string(kMaxPolicyFileBytes) + " байт";
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxPolicyFileBytes) { // grew while read
            why = "больше " + std::to_string(kMaxPolicyFileBytes) + " байт";
            return std::nullopt;
        }
    }
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// policy.conf: "DisableUpdateCheck=1" on a line of its own, blanks around allowed.
bool readsUpdateOff(std::string_view text)
{
    bool off = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line is read even without a newline, and '\r' is dropped below so Windows line
        // ends still match.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string compact;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r')
                compact += c;
        if (compact.empty() || compact.front() == '#')
            continue;
        // The last DisableUpdateCheck line wins: "DisableUpdateCheck = 1" compacts to a match, a
        // later "DisableUpdateCheck=0" sets it back to false, and any other value, such as "true",
        // counts as not off.
        if (compact.rfind("DisableUpdateCheck=", 0) == 0)
            off = compact == "DisableUpdateCheck=1";
    }
    return off;
}

} // namespace

std::string machinePolicyPlace()
{
    if (auto folder = testVariable("VORLENTIX_POLICY_DIR"))
        return *folder;
    return kPolicyFolder;
}

MachinePolicySources readMachinePolicy(const std::string& place)
{
    MachinePolicySources sources;
    // The settings file is read even when policy.d is missing or refused below.
    sources.disableUpdateCheck = updateCheckDisabled(place);
    const std::string folder = joinPath(place, kSitesFolder);
    struct stat st {};
    // lstat, so a policy.d that is a link is refused as not a folder instead of being followed.
    if (::lstat(folder.c_str(), &st) != 0)
        return sources; // no policy folder: no managed sites
    if (!S_ISDIR(st.st_mode) || !whyNotRoots(st).empty()) {
        sources.refused.push_back(folder + ": отклонён: " +
                                  (S_ISDIR(st.st_mode) ? whyNotRoots(st) : std::string("не папка")));
        return sources;
    }
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Hidden names, "." and "..", and names not ending in .conf are skipped without a log
            // line.
            if (name.front() != '.' && endsWith(name, ".conf"))
                names.push_back(name);
        }
        ::closedir(dir);
    } else {
        sources.refused.push_back(folder + ": не читается: " + std::strerror(errno));
        return sources;
    }
    // Sorting comes before capping, so the files refused are those past the first 256 by name,
    // each with its own line.
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxPolicyFiles) {
        for (std::size_t i = kMaxPolicyFiles; i < names.size(); ++i)
            sources.refused.push_back(joinPath(folder, names[i]) + ": отклонён: файлов больше " +
                                      std::to_string(kMaxPolicyFiles));
        names.resize(kMaxPolicyFiles);
    }
    for (const std::string& name : names) {
        const std::string path = joinPath(folder, name);
        std::string why;
        auto text = readRootFile(path, why);
        // A file that vanished between listing and opening leaves `why` empty and is skipped
        // without a line.
        if (text)
            sources.texts.push_back({path, std::move(*text), false});
        else if (!why.empty())
            sources.refused.push_back(path + ": отклонён: " + why);
    }
    return sources;
}

// A policy.conf that is missing, refused or unreadable reads as checks on; the reason is dropped.
bool updateCheckDisabled(const std::string& place)
{
    std::string why;
    const auto text = readRootFile(joinPath(place, kSettingsFile), why);
    return text && readsUpdateOff(*text);
}

} // namespace vorlentix::platform
