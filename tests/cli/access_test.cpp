// Files the process may not read, seen through an ordinary user's eyes (root reads all).
#include "process.h"

#include "blocklist/block_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;
using test::kRussian;

// Runs `body` in a child process as user and group 65534; its result is the exit code.
int asNobody(const std::function<int()>& body)
{
    // The child drops supplementary groups first, then its group and last its user, because after
    // leaving root it could no longer change its group. Any failure here exits 100.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        int code = 99;
        // An exception escaping the body becomes 98, so the parent's exit code tells a throw apart
        // from the body's own results. _exit skips the destructors copied from the test process.
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    return test::waitExit(pid);
}

class Unreadable : public testing::Test {
protected:
    void SetUp() override
    {
        // Becoming another user needs root, so without it every test of this fixture is skipped.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to become another user";
        fs::create_directories(programDir);
        // The temporary folder is opened to all so the unprivileged child can reach what is
        // inside. Each test then closes off only the file or folder it tests.
        fs::permissions(dir.path(), fs::perms::all);
    }
    test::TempDir dir;
    fs::path programDir = dir.path() / "program";
    BlockPaths paths = blockPaths(dir.path().string(), programDir.string() + "/");
};

// A FileError counts only when its message carries the system's permission-denied text, so a
// different failure does not pass.
bool deniedError(const FileError& error)
{
    return std::string(error.what()).find("Permission denied") != std::string::npos;
}

TEST_F(Unreadable, HostsFileIsAFileErrorAndNothingIsKept)
{
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 a.com\n");
    // With mode none the child cannot read the hosts file. Exit 0 means it threw and left the
    // session holding no lines, host list or entries; 1, 2 and 3 mean no throw, another error, and
    // leftover data.
    fs::permissions(paths.hosts.hosts, fs::perms::none);
    EXPECT_EQ(asNobody([&] {
                  BlockSession session;
                  session.paths = paths;
                  try {
                      readHostsInto(session);
                      return 1;
                  } catch (const FileError& error) {
                      if (!deniedError(error))
                          return 2;
                  }
                  return session.lst.lines.empty() && session.hostList.empty() && session.entries.empty() ? 0 : 3;
              }),
              0);
}

TEST_F(Unreadable, SiteListIsAFileErrorAndTheListStays)
{
    test::writeBytes(paths.siteListFile, "a.com=hosts\n");
    fs::permissions(paths.siteListFile, fs::perms::none);
    EXPECT_EQ(asNobody([&] {
                  BlockSession session;
                  session.paths = paths;
                  // This entry is set before the load and must come through the failed read
                  // unchanged.
                  session.entries = {permanentEntry("h.com")};
                  try {
                      loadSiteList(session, kRussian);
                      return 1;
                  } catch (const FileError& error) {
                      if (!deniedError(error))
                          return 2;
                  }
                  return session.entries == std::vector<SiteEntry>{permanentEntry("h.com")} ? 0 : 3;
              }),
              0);
}

TEST_F(Unreadable, HostsFolderNotWritableIsAnOrdinaryWriteFailure)
{
    // The ordinary user can read the hosts file but not replace it.
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 a.com\n");
    fs::permissions(paths.hosts.hosts, fs::perms(0644));
    // The folder that holds the hosts file becomes 0755, so the child can read the file but cannot
    // create anything beside it.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(programDir, fs::perms::all);
    const std::string before = test::readBytes(paths.hosts.hosts);
    EXPECT_EQ(asNobody([&] {
                  BlockSession session;
                  session.paths = paths;
                  readHostsInto(session);
                  std::string error;
                  // Saving must report HostsNotWritten and fill error with a message.
                  if (saveSiteList(session, LocalDateTime{2024, 1, 1}, kRussian, &error) != SaveOutcome::HostsNotWritten)
                      return 1;
                  return error.empty() ? 2 : 0;
              }),
              0);
    EXPECT_EQ(test::readBytes(paths.hosts.hosts), before);
    // The site list is left as it was, so the two files still agree.
    EXPECT_FALSE(fs::exists(paths.siteListFile));
    // No file whose name begins with ".vorlentix-" may be left in either folder after the failed
    // save.
    for (const auto& folder : {dir.path(), programDir})
        for (const auto& item : fs::directory_iterator(folder))
            EXPECT_EQ(item.path().filename().string().rfind(".vorlentix-", 0), std::string::npos);
}

} // namespace
} // namespace vorlentix
