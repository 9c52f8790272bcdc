// The machine policy's files as the keeper and the window read them: root's files alone, in
// name order, the update setting from policy.conf. Needs root to make files of root's and of
// another user's (the test command runs as root); skipped otherwise.
#include "platform/machine_policy.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlentix::platform {
namespace {

// Files are owned by the given user and by group 0. The mode and owner decide whether the policy
// reader accepts a file, as the cases below show.
void write(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644, uid_t owner = 0)
{
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
}

class PolicyFiles : public ::testing::Test {
protected:
    // The 0755 modes keep the folder and policy.d closed to writes by others;
    // AFolderOthersMayWriteIsRefusedWhole opens policy.d up to 0777 to check the refusal.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to own the files";
        std::filesystem::create_directory(folder_.path() / "policy.d");
        ::chmod(folder_.path().c_str(), 0755);
        ::chmod((folder_.path() / "policy.d").c_str(), 0755);
    }
    std::filesystem::path sites() const { return folder_.path() / "policy.d"; }
    std::string place() const { return folder_.path().string(); }
    testing::TempFolder folder_;
};

// One policy.conf text with its file mode and whether the update check should then read as
// disabled.
struct UpdateCase {
    const char* text;
    mode_t mode;
    bool off;
};

TEST_F(PolicyFiles, UpdateSettingReadsOnlyAsRootsOwnOne)
{
    // Spaces, a comment line and CR LF are tolerated, but "#" before the key, a later "=0", a
    // value of "yes" and a file others may write (0666) all leave the check enabled. Each case
    // overwrites the same policy.conf.
    for (const UpdateCase& c : {UpdateCase{"DisableUpdateCheck=1\n", 0644, true},
                                UpdateCase{"# managed\n  DisableUpdateCheck = 1 \r\n", 0600, true},
                                UpdateCase{"DisableUpdateCheck=0\n", 0644, false},
                                UpdateCase{"#DisableUpdateCheck=1\n", 0644, false},
                                UpdateCase{"DisableUpdateCheck=1\nDisableUpdateCheck=0\n", 0644, false},
                                UpdateCase{"DisableUpdateCheck=yes\n", 0644, false},
                                UpdateCase{"DisableUpdateCheck=1\n", 0666, false}}) {
        write(folder_.path() / "policy.conf", c.text, c.mode);
        EXPECT_EQ(updateCheckDisabled(place()), c.off) << c.text << " mode " << std::oct << c.mode;
        EXPECT_EQ(readMachinePolicy(place()).disableUpdateCheck, c.off) << c.text;
    }
    std::filesystem::remove(folder_.path() / "policy.conf");
    EXPECT_FALSE(updateCheckDisabled(place()));
}

TEST_F(PolicyFiles, TakesRootsConfFilesInNameOrderAndNamesTheRest)
{
    write(sites() / "20-b.conf", "b.example=hosts\n");
    write(sites() / "10-a.conf", "a.example=hosts\n", 0600);
    write(sites() / "15-group.conf", "g.example=hosts\n", 0664); // root's group may write: root's
    write(sites() / "30-open.conf", "o.example=hosts\n", 0646);
    write(sites() / "40-user.conf", "u.example=hosts\n", 0644, 65534);
    write(sites() / "50-notes.txt", "n.example=hosts\n");
    write(sites() / ".60-hidden.conf", "h.example=hosts\n");
    std::filesystem::create_symlink(sites() / "20-b.conf", sites() / "70-link.conf");
    // One byte over kMaxPolicyFileBytes is enough to be refused.
    write(sites() / "80-big.conf", std::string(kMaxPolicyFileBytes + 1, '#'));

    const MachinePolicySources read = readMachinePolicy(place());
    std::vector<std::string> taken;
    for (const PolicyText& text : read.texts)
        taken.push_back(std::filesystem::path(text.where).filename().string());
    EXPECT_EQ(taken, (std::vector<std::string>{"10-a.conf", "15-group.conf", "20-b.conf"}));
    ASSERT_EQ(read.refused.size(), 4u);
    for (const char* name : {"30-open.conf", "40-user.conf", "70-link.conf", "80-big.conf"})
        EXPECT_TRUE(std::any_of(read.refused.begin(), read.refused.end(),
                                [&](const std::string& line) { return line.find(name) != std::string::npos; }))
            << name;
}

// A policy.d that others may write refuses every file in it, with a single message naming the
// folder rather than one per file.
TEST_F(PolicyFiles, AFolderOthersMayWriteIsRefusedWhole)
{
    write(sites() / "10-a.conf", "a.example=hosts\n");
    ::chmod(sites().c_str(), 0777);
    const MachinePolicySources read = readMachinePolicy(place());
    EXPECT_TRUE(read.texts.empty());
    ASSERT_EQ(read.refused.size(), 1u);
    EXPECT_NE(read.refused.front().find("policy.d"), std::string::npos) << read.refused.front();
    std::filesystem::remove_all(sites());
    EXPECT_TRUE(readMachinePolicy(place()).refused.empty()); // no folder: no policy, nothing to say
}

} // namespace
} // namespace vorlentix::platform
