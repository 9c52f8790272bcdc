// The browsers' machine policies on Linux: files under /etc. Every file there is read as
// untrusted text (bounded, never through a link where ours belongs); ours are written
// with the atomic replace, mode 0644, owned by root. What we created (folders, the
// Firefox file) and the last choice are kept in the keeper's state folder, so that `off`
// takes out exactly what `on` put in.
#include "platform/browser_policies.h"

#include "platform/platform.h"
#include "platform/policy_json.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlentix::platform {
namespace {

using policy::DohSetting;

constexpr std::string_view kOurFileName = "vorlentix.json";
constexpr std::string_view kFirefoxFile = "/etc/firefox/policies/policies.json";
// Where a Firefox package reads the policies of its own install folder. Firefox reads
// /etc/firefox/policies/policies.json instead of these when that file exists, so a file we
// create there starts as a copy of the one found here: the administrator's policies hold.
constexpr std::string_view kFirefoxDistributionFiles[] = {
    "/usr/lib/firefox-esr/distribution/policies.json", "/usr/lib/firefox/distribution/policies.json",
    "/usr/lib64/firefox/distribution/policies.json", "/opt/firefox/distribution/policies.json"};
constexpr std::string_view kStateFolder = "/var/lib/vorlentix";
constexpr std::string_view kStateFile = "/var/lib/vorlentix/browser-policies";
constexpr std::string_view kLockFile = "/var/lib/vorlentix/browser-policies.lock";
constexpr auto kLockWait = std::chrono::seconds(10);

struct Browser {
    std::string_view name;
    std::string_view place; // the managed-policy folder, or Firefox's one file
    bool firefox;
    // Where its program lies when it is installed; a trailing '*' stands for any ending
    // (google-chrome-stable, firefox-esr).
    std::string_view executables;
};

// Chromium-family folders read every *.json file in them; Firefox reads one file.
// Debian's firefox-esr and the Firefox snap read /etc/firefox/policies (/usr belongs to
// the package).
constexpr Browser kBrowsers[] = {
    {"Firefox", kFirefoxFile, true,
     "/usr/bin/firefox* /snap/bin/firefox /usr/lib/firefox-esr/firefox-esr /usr/lib/firefox/firefox "
     "/opt/firefox/firefox"},
    {"Chromium", "/etc/chromium/policies/managed", false,
     "/usr/bin/chromium /usr/bin/chromium-browser /usr/lib/chromium/chromium /snap/bin/chromium"},
    {"Google Chrome", "/etc/opt/chrome/policies/managed", false, "/usr/bin/google-chrome* /opt/google/chrome/chrome"},
    {"Microsoft Edge", "/etc/opt/edge/policies/managed", false,
     "/usr/bin/microsoft-edge* /opt/microsoft/msedge/msedge"},
    {"Brave", "/etc/brave/policies/managed", false, "/usr/bin/brave-browser* /opt/brave.com/brave/brave"},
};

// Tests point every path (the policies, the programs, the state) below a folder of theirs.
std::string rooted(std::string_view path)
{
    return testVariable("VORLENTIX_BROWSER_POLICY_ROOT").value_or("") + std::string(path);
}

std::string parentOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string nameOf(std::string_view path)
{
    return std::string(path.substr(path.rfind('/') + 1));
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int error)
{
    throw FileError(what + " \"" + path + "\": " + std::strerror(error), error == EACCES || error == EPERM);
}

bool installed(const Browser& browser)
{
    std::istringstream paths{std::string(browser.executables)};
    std::string path;
    while (paths >> path) {
        if (path.back() != '*') {
            if (::access(rooted(path).c_str(), X_OK) == 0)
                return true;
            continue;
        }
        const std::string prefix = nameOf(path.substr(0, path.size() - 1));
        DIR* dir = ::opendir(rooted(parentOf(path)).c_str());
        if (dir == nullptr)
            continue;
        bool found = false;
        while (const dirent* item = ::readdir(dir))
            if (std::string_view(item->d_name).starts_with(prefix) &&
                ::faccessat(::dirfd(dir), item->d_name, X_OK, 0) == 0)
                found = true;
        ::closedir(dir);
        if (found)
            return true;
    }
    return false;
}

// A policy file as read: bounded, never waiting on a pipe, and through a link only where
// an administrator's own file may be one.
struct PolicyText {
    enum class Kind { Missing, Read, NotAFile, TooLarge };
    Kind kind = Kind::Missing;
    std::string bytes;
};

PolicyText readPolicyText(const std::string& path, bool followLink)
{
    PolicyText text;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return text;
        if (errno == ELOOP)
            return {PolicyText::Kind::NotAFile, {}};
        fail("Cannot open file", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail("Cannot open file", path, errno);
    if (!S_ISREG(st.st_mode))
        return {PolicyText::Kind::NotAFile, {}};
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read file", path, errno);
        }
        if (n == 0)
            break;
        text.bytes.append(chunk, static_cast<std::size_t>(n));
        if (text.bytes.size() > policy::kMaxPolicyBytes)
            return {PolicyText::Kind::TooLarge, {}};
    }
    text.kind = PolicyText::Kind::Read;
    return text;
}

std::string whyUnreadable(const PolicyText& text)
{
    if (text.kind == PolicyText::Kind::TooLarge)
        return "файл больше " + std::to_string(policy::kMaxPolicyBytes >> 20) + " МиБ";
    return "не обычный файл (ссылка, папка или устройство)";
}

// What we keep between runs: the last choice, and what we created, so that `off` removes
// those and nothing else.
struct Record {
    bool on = true;
    std::set<std::string> folders;  // created by us, without the test root
    bool createdFirefoxFile = false;   // the file was not there before ours
    bool addedFirefoxPolicies = false; // its "policies" object came with our key
    // A file we created as a copy of a distribution file: that file's bytes, hashed.
    std::optional<std::uint64_t> copiedFirefoxFile;

    void forgetFirefoxFile()
    {
        createdFirefoxFile = addedFirefoxPolicies = false;
        copiedFirefoxFile.reset();
    }
};

// FNV-1a: tells whether a file is still the bytes we copied (files of root's alone; no
// one gains by a collision).
std::uint64_t hashOf(std::string_view bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The folders a record may name: those of the policies and the ones above them below /etc,
// so that a damaged record can never have anything else removed.
bool knownFolder(const std::string& folder)
{
    return std::any_of(std::begin(kBrowsers), std::end(kBrowsers), [&](const Browser& browser) {
        const std::string own = browser.firefox ? parentOf(browser.place) : std::string(browser.place);
        return folder.size() > 5 && folder.starts_with("/etc/") &&
               (own == folder || own.starts_with(folder + "/"));
    });
}

Record readRecord()
{
    Record record;
    PolicyText text;
    try {
        text = readPolicyText(rooted(kStateFile), false);
    } catch (const FileError&) {
    }
    std::istringstream lines(text.bytes);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "choice off")
            record.on = false;
        else if (line.starts_with("folder ") && knownFolder(line.substr(7)))
            record.folders.insert(line.substr(7));
        else if (line == "created " + std::string(kFirefoxFile))
            record.createdFirefoxFile = true;
        else if (line == "added-policies " + std::string(kFirefoxFile))
            record.addedFirefoxPolicies = true;
        else if (line.starts_with("copied ") && line.size() == 7 + 16 &&
                 line.find_first_not_of("0123456789abcdef", 7) == std::string::npos)
            record.copiedFirefoxFile = std::stoull(line.substr(7), nullptr, 16);
    }
    return record;
}

// Ours, atomically: readable by every user (the browsers run as them), owned by root.
void writeOwnFile(const std::string& path, std::string_view bytes)
{
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        fail("Cannot create file", path, EEXIST);
    StagedFile staged = stageFile(path, bytes);
    if (!exists) {
        ::chmod(staged.tempPath().c_str(), 0644);
        if (::geteuid() == 0 && ::chown(staged.tempPath().c_str(), 0, 0) != 0)
            fail("Cannot create file", path, errno);
    }
    staged.commit();
}

void makeFolders(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (folder.size() > 1)
        makeFolders(parentOf(folder));
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        fail("Cannot create folder", folder, errno);
}

void writeRecord(const Record& record)
{
    makeFolders(rooted(kStateFolder));
    std::string text = "# vorlentix: the browser policies' last choice and what was created for them\n";
    text += record.on ? "choice on\n" : "choice off\n";
    for (const std::string& folder : record.folders)
        text += "folder " + folder + "\n";
    if (record.createdFirefoxFile)
        text += "created " + std::string(kFirefoxFile) + "\n";
    if (record.addedFirefoxPolicies)
        text += "added-policies " + std::string(kFirefoxFile) + "\n";
    if (record.copiedFirefoxFile) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(*record.copiedFirefoxFile));
        text += std::string("copied ") + hex + "\n";
    }
    writeOwnFile(rooted(kStateFile), text);
}

// Creates the folders from /etc down to `folder` that are missing; each is recorded before
// it is made, so that a run killed in between still has it removed by `off`.
void makePolicyFolders(const std::string& folder, Record& record)
{
    std::vector<std::string> missing;
    for (std::string each = folder; each.size() > 5 && each.starts_with("/etc/"); each = parentOf(each)) {
        struct stat st {};
        if (::stat(rooted(each).c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                fail("Cannot create folder", rooted(each), ENOTDIR);
            break;
        }
        missing.push_back(each);
    }
    if (missing.empty())
        return;
    record.folders.insert(missing.begin(), missing.end());
    writeRecord(record);
    makeFolders(rooted(parentOf(missing.back())));
    for (auto each = missing.rbegin(); each != missing.rend(); ++each)
        if (::mkdir(rooted(*each).c_str(), 0755) != 0 && errno != EEXIST)
            fail("Cannot create folder", rooted(*each), errno);
}

void removeOwnFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail("Cannot delete file", path, errno);
}

// Another *.json file of a Chromium-family folder that sets DnsOverHttpsMode: the
// administrator's, in the order the names sort.
struct AdministratorSetting {
    std::string file;
    DohSetting setting;
};

std::optional<AdministratorSetting> chromiumAdministratorSetting(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            if (name.ends_with(".json") && name != kOurFileName && !name.starts_with("."))
                names.emplace_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = joinPath(folder, name);
        PolicyText text;
        try {
            text = readPolicyText(path, true);
        } catch (const FileError&) {
            continue;
        }
        if (text.kind != PolicyText::Kind::Read)
            continue;
        const DohSetting setting = policy::chromiumDohSetting(text.bytes);
        if (setting.kind == DohSetting::Kind::Off || setting.kind == DohSetting::Kind::Other)
            return AdministratorSetting{path, setting};
    }
    return std::nullopt;
}

BrowserPolicy startPolicy(const Browser& browser, std::string place)
{
    BrowserPolicy policy;
    policy.browser = browser.name;
    policy.place = std::move(place);
    policy.installed = installed(browser);
    return policy;
}

BrowserPolicy chromiumPolicy(const Browser& browser)
{
    const std::string folder = rooted(browser.place);
    BrowserPolicy policy = startPolicy(browser, joinPath(folder, std::string(kOurFileName)));
    if (const auto theirs = chromiumAdministratorSetting(folder)) {
        policy.doh = theirs->setting.kind == DohSetting::Kind::Off ? DohPolicy::OffByAdministrator
                                                                     : DohPolicy::SetByAdministrator;
        policy.detail = theirs->file + ": \"DnsOverHttpsMode\": " + theirs->setting.detail;
        return policy;
    }
    const PolicyText text = readPolicyText(policy.place, false);
    if (text.kind == PolicyText::Kind::Missing)
        return policy;
    if (text.kind != PolicyText::Kind::Read) {
        policy.doh = DohPolicy::Unreadable;
        policy.detail = whyUnreadable(text);
    } else if (text.bytes == policy::chromiumPolicyFile()) {
        policy.doh = DohPolicy::OffByUs;
    } else {
        policy.doh = DohPolicy::Unreadable;
        policy.detail = "файл программы изменён; «browser-policies on» запишет его заново";
    }
    return policy;
}

// The first distribution file there is, as read (nothing when there is none).
struct Distribution {
    std::string path;
    PolicyText text;
};

std::optional<Distribution> firefoxDistribution()
{
    for (const std::string_view file : kFirefoxDistributionFiles) {
        Distribution distribution{rooted(file), {}};
        distribution.text = readPolicyText(distribution.path, true);
        if (distribution.text.kind != PolicyText::Kind::Missing)
            return distribution;
    }
    return std::nullopt;
}

BrowserPolicy firefoxPolicy(const Browser& browser)
{
    BrowserPolicy policy = startPolicy(browser, rooted(browser.place));
    // Firefox reads the distribution file only while /etc has none.
    PolicyText text = readPolicyText(policy.place, false);
    std::string file = policy.place;
    if (text.kind == PolicyText::Kind::Missing) {
        std::optional<Distribution> distribution = firefoxDistribution();
        if (!distribution)
            return policy;
        text = std::move(distribution->text);
        file = distribution->path;
    }
    if (text.kind != PolicyText::Kind::Read) {
        policy.doh = DohPolicy::Unreadable;
        policy.detail = file + ": " + whyUnreadable(text);
        return policy;
    }
    const DohSetting setting = policy::firefoxDohSetting(text.bytes);
    switch (setting.kind) {
    case DohSetting::Kind::Unreadable:
        policy.doh = DohPolicy::Unreadable;
        policy.detail = file + ": " + setting.detail;
        break;
    case DohSetting::Kind::None:
        break;
    case DohSetting::Kind::Ours:
        policy.doh = DohPolicy::OffByUs;
        break;
    case DohSetting::Kind::Off:
    case DohSetting::Kind::Other:
        policy.doh = setting.kind == DohSetting::Kind::Off ? DohPolicy::OffByAdministrator
                                                            : DohPolicy::SetByAdministrator;
        policy.detail = file + ": \"DNSOverHTTPS\": " + setting.detail;
        break;
    }
    return policy;
}

BrowserPolicy lookAt(const Browser& browser)
{
    try {
        return browser.firefox ? firefoxPolicy(browser) : chromiumPolicy(browser);
    } catch (const FileError& error) {
        BrowserPolicy policy = startPolicy(browser, rooted(browser.place));
        policy.doh = DohPolicy::Unreadable;
        policy.detail = error.what();
        return policy;
    }
}

// Ours in its folder, unless another file there sets DNS over HTTPS: then ours goes.
void setChromium(const Browser& browser, bool on, Record& record)
{
    const std::string folder = rooted(browser.place);
    const std::string ours = joinPath(folder, std::string(kOurFileName));
    if (!on || chromiumAdministratorSetting(folder)) {
        removeOwnFile(ours);
        return;
    }
    const PolicyText text = readPolicyText(ours, false);
    if (text.kind == PolicyText::Kind::Read && text.bytes == policy::chromiumPolicyFile())
        return;
    makePolicyFolders(std::string(browser.place), record);
    writeOwnFile(ours, policy::chromiumPolicyFile());
}

// The file we create where /etc has none: ours alone, or a copy of the distribution file
// with our key in it. Nothing where that file does not read or sets DNS over HTTPS itself:
// then it rules.
struct CreatedFile {
    std::string bytes;
    bool addedPolicies = true;
    std::optional<std::uint64_t> copied;
};

std::optional<CreatedFile> fileToCreate(const std::optional<Distribution>& distribution)
{
    if (!distribution)
        return CreatedFile{policy::newFirefoxPolicyFile(), true, std::nullopt};
    if (distribution->text.kind != PolicyText::Kind::Read)
        return std::nullopt;
    const std::optional<policy::FirefoxMerge> merged = policy::withOurFirefoxKey(distribution->text.bytes);
    if (!merged)
        return std::nullopt;
    return CreatedFile{merged->text, merged->addedPolicies, hashOf(distribution->text.bytes)};
}

// Whether the file is still the one we created: nothing in it but what we put there.
bool stillAsCreated(const std::string& bytes, const Record& record)
{
    if (!record.createdFirefoxFile)
        return false;
    if (!record.copiedFirefoxFile)
        return bytes == policy::newFirefoxPolicyFile();
    const std::optional<std::string> without = policy::withoutOurFirefoxKey(bytes, record.addedFirefoxPolicies);
    return without && hashOf(*without) == *record.copiedFirefoxFile;
}

// Our key merged into the one file, or the file ours alone when there is none. Off takes
// out exactly the bytes on put in, and the file itself when we made it and it is still
// only ours. A file we made follows the distribution file it copies. What we put in is
// recorded before it is written.
void setFirefox(const Browser& browser, bool on, Record& record)
{
    const std::string path = rooted(browser.place);
    const PolicyText text = readPolicyText(path, false);
    if (text.kind == PolicyText::Kind::Missing || (text.kind == PolicyText::Kind::Read &&
                                                   stillAsCreated(text.bytes, record))) {
        const bool exists = text.kind != PolicyText::Kind::Missing;
        const std::optional<CreatedFile> wanted = on ? fileToCreate(firefoxDistribution()) : std::nullopt;
        if (!wanted) {
            if (exists)
                removeOwnFile(path);
            record.forgetFirefoxFile();
            writeRecord(record);
            return;
        }
        if (exists && wanted->bytes == text.bytes)
            return;
        if (!exists)
            makePolicyFolders(parentOf(browser.place), record);
        record.createdFirefoxFile = true;
        record.addedFirefoxPolicies = wanted->addedPolicies;
        record.copiedFirefoxFile = wanted->copied;
        writeRecord(record);
        writeOwnFile(path, wanted->bytes);
        return;
    }
    if (text.kind != PolicyText::Kind::Read)
        return; // not ours to touch: `status` says why
    if (on) {
        const std::optional<policy::FirefoxMerge> merged = policy::withOurFirefoxKey(text.bytes);
        if (!merged || merged->text == text.bytes)
            return;
        record.forgetFirefoxFile();
        record.addedFirefoxPolicies = merged->addedPolicies;
        writeRecord(record);
        replaceFile(path, merged->text);
        return;
    }
    const std::optional<std::string> unmerged = policy::withoutOurFirefoxKey(text.bytes, record.addedFirefoxPolicies);
    if (unmerged && *unmerged != text.bytes)
        replaceFile(path, *unmerged);
    record.forgetFirefoxFile();
}

// The folders we made, deepest first, where they are empty now; one with an
// administrator's file in it is theirs from then on.
void removeOurFolders(Record& record)
{
    for (auto folder = record.folders.rbegin(); folder != record.folders.rend(); ++folder)
        ::rmdir(rooted(*folder).c_str());
    record.folders.clear();
}

// The choice given, or the last one (`choice` empty), under the lock that keeps the keeper
// and the tool from writing at once.
void applyPolicies(std::optional<bool> choice)
{
    makeFolders(rooted(kStateFolder));
    const auto lock = lockFile(rooted(kLockFile), kLockWait);
    if (!lock)
        throw FileError("Файл \"" + rooted(kLockFile) + "\" занят другой копией программы.");
    Record record = readRecord();
    const bool on = choice.value_or(record.on);
    record.on = on;
    writeRecord(record);
    // Each browser on its own: one place that cannot be written keeps none of the others
    // from theirs.
    std::string errors;
    bool denied = false;
    for (const Browser& browser : kBrowsers) {
        try {
            if (browser.firefox)
                setFirefox(browser, on, record);
            else
                setChromium(browser, on, record);
        } catch (const FileError& error) {
            errors += errors.empty() ? "" : "\n";
            errors += error.what();
            denied = denied || error.accessDenied();
        }
    }
    if (!on)
        removeOurFolders(record);
    writeRecord(record);
    if (!errors.empty())
        throw FileError(errors, denied);
}

} // namespace

std::vector<BrowserPolicy> browserPolicies()
{
    std::vector<BrowserPolicy> policies;
    for (const Browser& browser : kBrowsers)
        policies.push_back(lookAt(browser));
    return policies;
}

std::vector<BrowserPolicy> setBrowserPolicies(bool on)
{
    applyPolicies(on);
    return browserPolicies();
}

std::vector<BrowserPolicy> refreshBrowserPolicies()
{
    applyPolicies(std::nullopt);
    return browserPolicies();
}

bool browsersResolveThroughHosts(const std::vector<BrowserPolicy>& policies)
{
    bool any = false;
    for (const BrowserPolicy& policy : policies) {
        if (!policy.installed)
            continue;
        any = true;
        if (policy.doh != DohPolicy::OffByUs && policy.doh != DohPolicy::OffByAdministrator)
            return false;
    }
    return any;
}

} // namespace vorlentix::platform
