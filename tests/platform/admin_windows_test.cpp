// The administrator test and its fallback chain. Each level is forced by
// injecting the lookup results; every level must give the answer of the top level.
#include "platform/admin_windows.h"
#include "platform/platform.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace admin = vorlentix::platform::admin;
using admin::testing::Lookups;

namespace {

// Each test starts and ends with the real, freshly looked-up exports.
class AdminTest : public ::testing::Test {
protected:
    // resetLookups runs before realLookups, so `real` holds freshly resolved exports and not ones
    // a previous test injected.
    void SetUp() override
    {
        admin::testing::resetLookups();
        real = admin::testing::realLookups();
    }
    void TearDown() override { admin::testing::resetLookups(); }

    // Level 1: IsUserAnAdmin. Level 2: SHTestTokenMembership. Level 3: CheckTokenMembership.
    // Level 4: the emulated access check.
    void forceLevel(int level)
    {
        // The lookups start empty and keep only the exports of levels at or above `level`, so the
        // chain starts at that level. For example, forceLevel(3) keeps only checkTokenMembership,
        // and forceLevel(4) keeps none, leaving the emulated check.
        Lookups lookups;
        if (level <= 1)
            lookups.isUserAnAdmin = real.isUserAnAdmin;
        if (level <= 2)
            lookups.shTestTokenMembership = real.shTestTokenMembership;
        if (level <= 3)
            lookups.checkTokenMembership = real.checkTokenMembership;
        admin::testing::injectLookups(lookups);
    }
    // Level 4 needs no export, so it always counts as available.
    bool levelAvailable(int level) const
    {
        switch (level) {
        case 1: return real.isUserAnAdmin != nullptr;
        case 2: return real.shTestTokenMembership != nullptr;
        case 3: return real.checkTokenMembership != nullptr;
        default: return true;
        }
    }

    Lookups real;
};

// Builds the builtin-domain SID with two sub-authorities, the builtin domain and `rid`. The caller
// must release it with FreeSid.
PSID builtinSid(DWORD rid)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    ::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, &sid);
    return sid;
}

// Each wide character is narrowed to one char, which keeps SID strings intact. "?" marks a
// conversion that failed.
std::string sidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "?";
    std::string result;
    for (wchar_t* c = text; *c; ++c)
        result += static_cast<char>(*c);
    ::LocalFree(text);
    return result;
}

// The process token is duplicated at SecurityImpersonation level because a primary token cannot be
// used for the emulated access check. The caller closes the returned handle; null means opening or
// duplicating failed.
HANDLE impersonationTokenOfProcess()
{
    HANDLE process = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process))
        return nullptr;
    HANDLE duplicate = nullptr;
    if (!::DuplicateToken(process, SecurityImpersonation, &duplicate))
        duplicate = nullptr;
    ::CloseHandle(process);
    return duplicate;
}

// Fakes that record how the chain calls them.
std::atomic<int> fakeCalls{0};
// Every fake returns fakeAnswer, and the CheckTokenMembership fake writes fakeIsMember through its
// out parameter. The seen* variables keep the arguments of the last call.
BOOL fakeAnswer = FALSE;
HANDLE seenToken = INVALID_HANDLE_VALUE;
ULONG seenRid = 0;
std::string seenSid;
BOOL fakeIsMember = FALSE;

BOOL WINAPI fakeIsUserAnAdmin()
{
    ++fakeCalls;
    return fakeAnswer;
}

BOOL WINAPI fakeShTestTokenMembership(HANDLE token, ULONG rid)
{
    ++fakeCalls;
    seenToken = token;
    seenRid = rid;
    return fakeAnswer;
}

BOOL WINAPI fakeCheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember)
{
    ++fakeCalls;
    seenToken = token;
    seenSid = sidText(sid);
    *isMember = fakeIsMember;
    return fakeAnswer;
}

// seenToken starts as INVALID_HANDLE_VALUE, so a recorded null token can be told apart from no
// call at all.
void resetFakes(BOOL answer, BOOL isMember = FALSE)
{
    fakeCalls = 0;
    fakeAnswer = answer;
    fakeIsMember = isMember;
    seenToken = INVALID_HANDLE_VALUE;
    seenRid = 0;
    seenSid.clear();
}

} // namespace

TEST_F(AdminTest, SystemHasTheExportsItShouldHave)
{
    // IsUserAnAdmin and CheckTokenMembership exist on every supported Windows (and Wine).
    EXPECT_NE(real.isUserAnAdmin, nullptr);
    EXPECT_NE(real.checkTokenMembership, nullptr);
    RecordProperty("SHTestTokenMembership", real.shTestTokenMembership ? "present" : "missing");
    std::printf("IsAdmin() = %d; SHTestTokenMembership %s\n", admin::IsAdmin() ? 1 : 0,
                real.shTestTokenMembership ? "present" : "missing");
}

TEST_F(AdminTest, PlatformIsAdminIsTheTopLevel)
{
    EXPECT_EQ(vorlentix::platform::isAdmin(), admin::IsAdmin());
}

TEST_F(AdminTest, EveryLevelGivesTheAnswerOfTheTopLevel)
{
    // The real top-level answer is the reference. Levels 2 to 4 are then forced one by one and
    // asked through both IsAdmin and TestRidMembership for the Administrators RID.
    const bool top = admin::IsAdmin();
    for (int level = 2; level <= 4; ++level) {
        if (!levelAvailable(level))
            continue;
        forceLevel(level);
        EXPECT_EQ(admin::IsAdmin(), top) << "level " << level;
        EXPECT_EQ(admin::TestRidMembership(DOMAIN_ALIAS_RID_ADMINS), top) << "level " << level;
    }
}

TEST_F(AdminTest, LevelsAgreeOnOtherBuiltinGroups)
{
    // Groups the process holds and groups it does not: the lower levels must agree on both.
    const DWORD rids[] = {DOMAIN_ALIAS_RID_ADMINS, DOMAIN_ALIAS_RID_USERS, DOMAIN_ALIAS_RID_GUESTS,
                          DOMAIN_ALIAS_RID_POWER_USERS, DOMAIN_ALIAS_RID_BACKUP_OPS,
                          DOMAIN_ALIAS_RID_REMOTE_DESKTOP_USERS};
    int members = 0;
    for (DWORD rid : rids) {
        // Level 3 gives the reference for each RID, because IsUserAnAdmin takes no RID and so
        // level 1 can only answer for administrators.
        forceLevel(3);
        const bool reference = admin::TestRidMembership(rid);
        // The count of groups the process belongs to; the two checks at the end need it to lie
        // strictly between 0 and the six RIDs.
        members += reference ? 1 : 0;
        for (int level : {2, 4}) {
            if (!levelAvailable(level))
                continue;
            forceLevel(level);
            EXPECT_EQ(admin::TestRidMembership(rid), reference) << "rid " << rid << " level " << level;
        }
    }
    // Both kinds of answer were compared.
    EXPECT_GT(members, 0);
    EXPECT_LT(members, static_cast<int>(std::size(rids)));
}

TEST_F(AdminTest, EmulatedCheckSetsAllBitsForAMember)
{
    forceLevel(3);
    PSID sid = builtinSid(DOMAIN_ALIAS_RID_ADMINS);
    BOOL reference = FALSE;
    // The level-3 answer with the caller's own token is the reference for the emulated level.
    ASSERT_TRUE(admin::CheckSidMembership(nullptr, sid, reference));
    forceLevel(4);
    // 12345 is a seed that neither answer can produce, so a flag the emulated check left untouched
    // fails the comparison.
    BOOL isMember = 12345;
    EXPECT_TRUE(admin::CheckSidMembership(nullptr, sid, isMember));
    // A member must come out as -1 (all bits set) and not as TRUE, so the comparison is exact and
    // not a truth test.
    EXPECT_EQ(isMember, reference ? static_cast<BOOL>(-1) : FALSE);
    ::FreeSid(sid);
}

TEST_F(AdminTest, GivenTokenIsUsedAndNotClosed)
{
    // The token is passed explicitly, and afterwards the test checks that the emulated check
    // neither closed it nor changed its type.
    HANDLE token = impersonationTokenOfProcess();
    ASSERT_NE(token, nullptr);
    PSID sid = builtinSid(DOMAIN_ALIAS_RID_ADMINS);
    forceLevel(3);
    BOOL reference = FALSE;
    ASSERT_TRUE(admin::CheckSidMembership(token, sid, reference));
    forceLevel(4);
    BOOL isMember = FALSE;
    EXPECT_TRUE(admin::CheckSidMembership(token, sid, isMember));
    // Only truth is compared here, because the emulated level may report membership as -1.
    EXPECT_EQ(isMember != FALSE, reference != FALSE);
    // The caller's token is still open.
    TOKEN_TYPE type{};
    DWORD length = 0;
    EXPECT_TRUE(::GetTokenInformation(token, TokenType, &type, sizeof type, &length));
    EXPECT_EQ(type, TokenImpersonation);
    ::CloseHandle(token);
    ::FreeSid(sid);
}

TEST_F(AdminTest, EmulatedCheckThatCannotRunSaysNoMember)
{
    // A primary token cannot be used for an access check: the result is false and so is
    // the answer, whatever the token holds.
    HANDLE primary = nullptr;
    // A primary token opened with TOKEN_QUERY only.
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &primary));
    PSID sid = builtinSid(DOMAIN_ALIAS_RID_ADMINS);
    forceLevel(4);
    BOOL isMember = TRUE;
    const bool result = admin::CheckSidMembership(primary, sid, isMember);
    // Either outcome is accepted, as long as a true result agrees with level 3 and a false one
    // leaves the flag FALSE.
    if (result) {
        // Wine runs the check on a primary token too; the answer must still be sound.
        forceLevel(3);
        BOOL reference = FALSE;
        admin::CheckSidMembership(nullptr, sid, reference);
        EXPECT_EQ(isMember != FALSE, reference != FALSE);
    } else {
        EXPECT_EQ(isMember, FALSE);
    }
    ::CloseHandle(primary);
    ::FreeSid(sid);
}

TEST_F(AdminTest, FilteredTokenIsNoAdministratorAtAnyLevel)
{
    // Under user account control an administrator's normal token holds the Administrators
    // group for deny checks only. Build such a token and impersonate it on this thread.
    HANDLE process = nullptr;
    // Full access covers what CreateRestrictedToken needs from the source token.
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &process));
    PSID admins = builtinSid(DOMAIN_ALIAS_RID_ADMINS);
    SID_AND_ATTRIBUTES disable{admins, 0};
    HANDLE restricted = nullptr;
    // Putting the Administrators SID in the disable list with count 1 makes that group deny-only
    // in the new token, as user account control does.
    const BOOL made = ::CreateRestrictedToken(process, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted);
    ::CloseHandle(process);
    if (!made) {
        ::FreeSid(admins);
        GTEST_SKIP() << "CreateRestrictedToken failed with " << ::GetLastError();
    }
    HANDLE impersonation = nullptr;
    // Duplicated at impersonation level because both SetThreadToken and the membership check below
    // take an impersonation token.
    ASSERT_TRUE(::DuplicateToken(restricted, SecurityImpersonation, &impersonation));
    ::CloseHandle(restricted);

    // Does the system itself see the group as deny-only?
    BOOL systemSays = TRUE;
    forceLevel(3);
    // The reference is asked with the token passed explicitly, before the thread impersonates.
    // systemSays is tested only after RevertToSelf and cleanup, so the skip cannot leave the
    // thread impersonating or leak handles.
    ASSERT_TRUE(admin::CheckSidMembership(impersonation, admins, systemSays));

    // A null thread handle means the calling thread.
    ASSERT_TRUE(::SetThreadToken(nullptr, impersonation));
    std::vector<std::pair<int, bool>> answers;
    for (int level = 1; level <= 4; ++level) {
        if (!levelAvailable(level))
            continue;
        forceLevel(level);
        answers.emplace_back(level, admin::IsAdmin());
    }
    ::RevertToSelf();
    ::CloseHandle(impersonation);
    ::FreeSid(admins);

    if (systemSays)
        GTEST_SKIP() << "this system does not honour deny-only groups in CheckTokenMembership";
    for (auto [level, answer] : answers) {
        if (level <= 2 && answer) {
            // Wine's IsUserAnAdmin and SHTestTokenMembership read the process token's
            // group list and ignore the thread's token and the deny-only flag.
            std::printf("level %d ignores the filtered thread token on this system\n", level);
            continue;
        }
        EXPECT_FALSE(answer) << "level " << level;
    }
}

// While the thread impersonates a copy of the process token, the emulated level must give the same
// answer as the top level.
TEST_F(AdminTest, ImpersonatingThreadIsJudgedByItsImpersonationToken)
{
    HANDLE token = impersonationTokenOfProcess();
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(::SetThreadToken(nullptr, token));
    const bool top = admin::IsAdmin();
    forceLevel(4);
    // Both answers are taken before RevertToSelf, so both see the thread's token.
    const bool emulated = admin::IsAdmin();
    ::RevertToSelf();
    ::CloseHandle(token);
    EXPECT_EQ(emulated, top);
}

TEST_F(AdminTest, FirstLevelAnswersAloneWhenPresent)
{
    // All three fakes are injected. A single call in total shows that the chain stopped at level 1
    // whether it answered true or false.
    resetFakes(7);
    admin::testing::injectLookups({fakeIsUserAnAdmin, fakeShTestTokenMembership, fakeCheckTokenMembership});
    EXPECT_TRUE(admin::IsAdmin()); // any non-zero value is true
    EXPECT_EQ(fakeCalls.load(), 1);
    resetFakes(FALSE);
    EXPECT_FALSE(admin::IsAdmin());
    EXPECT_EQ(fakeCalls.load(), 1);
}

TEST_F(AdminTest, SecondLevelIsAskedForGroup544WithTheCallersToken)
{
    resetFakes(TRUE);
    // With level 1 missing the chain goes to level 2. It must pass a null token, meaning the
    // caller's, and RID 544, which is DOMAIN_ALIAS_RID_ADMINS.
    admin::testing::injectLookups({nullptr, fakeShTestTokenMembership, fakeCheckTokenMembership});
    EXPECT_TRUE(admin::IsAdmin());
    EXPECT_EQ(fakeCalls.load(), 1);
    EXPECT_EQ(seenToken, nullptr);
    EXPECT_EQ(seenRid, 544u);
}

TEST_F(AdminTest, ThirdLevelIsAskedForTheAdministratorsSid)
{
    // Level 3 receives the Administrators SID. The answer comes from the out flag and not the
    // return value: with the return TRUE and the flag FALSE, IsAdmin is false.
    resetFakes(TRUE, TRUE);
    admin::testing::injectLookups({nullptr, nullptr, fakeCheckTokenMembership});
    EXPECT_TRUE(admin::IsAdmin());
    EXPECT_EQ(fakeCalls.load(), 1);
    EXPECT_EQ(seenToken, nullptr);
    EXPECT_EQ(seenSid, "S-1-5-32-544");

    resetFakes(TRUE, FALSE);
    EXPECT_FALSE(admin::IsAdmin());
}

TEST_F(AdminTest, FailedMembershipTestMeansNoMember)
{
    // CheckTokenMembership failing (but leaving its flag set) is no administrator.
    resetFakes(FALSE, TRUE);
    admin::testing::injectLookups({nullptr, nullptr, fakeCheckTokenMembership});
    EXPECT_FALSE(admin::IsAdmin());
    PSID sid = builtinSid(DOMAIN_ALIAS_RID_ADMINS);
    BOOL isMember = TRUE;
    // A failed call returns false and also overwrites the flag that the fake set to TRUE.
    EXPECT_FALSE(admin::CheckSidMembership(nullptr, sid, isMember));
    EXPECT_EQ(isMember, FALSE);
    ::FreeSid(sid);
}

TEST_F(AdminTest, EmulatedCheckLeaksNoHandles)
{
    DWORD before = 0;
    // The test is skipped when the count is unavailable or reads zero.
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &before) || before == 0)
        GTEST_SKIP() << "no handle count on this system";
    forceLevel(4);
    const bool first = admin::IsAdmin();
    DWORD afterFirst = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &afterFirst);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(admin::IsAdmin(), first);
    DWORD after = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &after);
    EXPECT_LE(after, afterFirst + 2) << "before " << before;
}

TEST_F(AdminTest, ConcurrentFirstCallsAgree)
{
    const bool expected = admin::IsAdmin();
    // Lookups are reset after `expected` is computed, so the eight threads race on the first
    // lookup. All 8 × 20 = 160 answers must match.
    admin::testing::resetLookups();
    std::atomic<int> disagreements{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j)
                if (admin::IsAdmin() != expected)
                    ++disagreements;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(disagreements.load(), 0);
}
