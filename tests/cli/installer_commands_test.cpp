// The commands installers call: --version and uninstall-hosts, as processes.
#include "process.h"

#include <gtest/gtest.h>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;

// Runs the tool with only PATH, a C.UTF-8 locale and the two folder variables set, the folders
// being "etc" and "program" inside `dir`, so each test points the tool at a tree of its own.
test::RunResult cli(const std::vector<std::string>& args, const test::TempDir& dir)
{
    std::vector<std::string> argv{VORLENTIX_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "VORLENTIX_WINDIR=" + dir.file("etc"),
                            "VORLENTIX_PROGRAM_DIR=" + dir.file("program")});
}

TEST(InstallerCommands, versionNamesTheRelease)
{
    test::TempDir dir;
    auto result = cli({"--version"}, dir);
    // Only the exact `--version` call succeeds; the extra argument "x" below is refused with exit
    // code 2, as is the unknown option at the end of the last test.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "vorlentix-cli " VORLENTIX_VERSION "\n");
    EXPECT_EQ(cli({"--version", "x"}, dir).exitCode, 2);
}

TEST(InstallerCommands, uninstallHostsLeavesTheUsersLines)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tool works only for root";
    test::TempDir dir;
    // Of these four lines only a.com is in the list, so exactly one line goes and the count below
    // reads 1; localhost and user.com are kept because the list does not name them.
    test::writeBytes(dir.path() / "etc/hosts", "# mine\n127.0.0.1 localhost\n127.0.0.1 a.com\n127.0.0.1 user.com\n");
    test::writeBytes(dir.path() / "program/SiteList.dat", "a.com=_hosts\r\n");

    auto result = cli({"uninstall-hosts"}, dir);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Строки программы убраны из файла hosts: 1.\n");
    EXPECT_EQ(test::readBytes(dir.path() / "etc/hosts"), "# mine\n127.0.0.1 localhost\n127.0.0.1 user.com\n");
    EXPECT_TRUE(fs::exists(dir.path() / "program/SiteList.dat")); // the list is the uninstaller's to delete

    // A second run on the already cleaned file finds nothing to remove and still exits 0, so
    // calling it twice is harmless.
    result = cli({"uninstall-hosts"}, dir);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "В файле hosts нет строк программы.\n");
}

// Blocks the file held before the program first wrote it stay, and the user is told so.
TEST(InstallerCommands, uninstallHostsSaysWhatStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tool works only for root";
    test::TempDir dir;
    const std::string before = "# a block list\n127.0.0.1 ads.example\n127.0.0.1 track.example\n";
    // The backup holds the hosts file as it was before the program's first write: a comment and
    // two blocked sites.
    test::writeBytes(dir.path() / "etc/hosts.vorlentix.bak", before);
    test::writeBytes(dir.path() / "etc/hosts",
                     "# File is edited using the Vorlentix\n# https://vorlentix.example/\n\n# a block list\n"
                     "127.0.0.1 ads.example\n127.0.0.1 track.example\n127.0.0.1 mine.example\n");
    // All three sites are in the list, yet only mine.example is absent from the backup.
    test::writeBytes(dir.path() / "program/SiteList.dat", "ads.example=hosts\r\ntrack.example=hosts\r\nmine.example=hosts\r\n");

    // --ansi changes nothing where the ANSI code page is UTF-8.
    const auto result = cli({"uninstall-hosts", "--ansi"}, dir);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Two lines stay, ads.example and track.example, because the backup already had them.
    EXPECT_EQ(result.out, "Строки программы убраны из файла hosts: 4.\n"
                          "Остались строки, которые были в файле hosts до программы: 2.\n");
    // The result is byte for byte the backup, comment line included.
    EXPECT_EQ(test::readBytes(dir.path() / "etc/hosts"), before);
    // Used once, the copy goes: it belongs to this install.
    EXPECT_FALSE(fs::exists(dir.path() / "etc/hosts.vorlentix.bak"));
    EXPECT_EQ(cli({"uninstall-hosts", "--other"}, dir).exitCode, 2);
}

} // namespace
} // namespace vorlentix
