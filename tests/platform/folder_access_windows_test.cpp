// The administrators' folder: which access lists let an ordinary account change what the
// service trusts (descriptors written in SDDL, as Windows shows them), and the folder
// secured on disk. Under Wine a file's access list is made from its Unix permission bits,
// so the on-disk tests make folders writable for Everyone, which Wine keeps as "other"
// write; Users or Authenticated Users alone it folds into the owner's bits.
#include "platform/folder_access_windows.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

#include "temp_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vorlentix::platform {
namespace {

using testing::TempFolder;

constexpr wchar_t kSelf[] = L"S-1-5-21-1-2-3-1001";

std::optional<std::string> writerIn(const std::wstring& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        throw std::runtime_error("bad SDDL in the test");
    PSID self = nullptr;
    ::ConvertStringSidToSidW(kSelf, &self);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    auto writer = ordinaryWriter(owner, dacl, present, self);
    ::LocalFree(self);
    ::LocalFree(descriptor);
    return writer;
}

struct AccessCase {
    const char* name;
    std::wstring sddl;
    std::optional<std::string> writer;
};

class AccessList : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessList, NamesTheOrdinaryAccountThatMayWrite)
{
    EXPECT_EQ(writerIn(GetParam().sddl), GetParam().writer);
}

const std::wstring kTi = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessList,
    ::testing::Values(
        AccessCase{"ours", kAdministratorsFolderSddl, std::nullopt},
        // Program Files as Windows 10 ships it.
        AccessCase{"programFiles",
                   L"O:" + kTi + L"D:PAI(A;;FA;;;" + kTi + L")(A;CIIO;GA;;;" + kTi
                       + L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
                         L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
                   std::nullopt},
        // A folder made under C:\ inherits the root's "Authenticated Users: Modify".
        AccessCase{"driveRoot",
                   L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)"
                   L"(A;OICIIOID;SDGXGWGR;;;AU)",
                   "S-1-5-11"},
        AccessCase{"usersModify", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", "S-1-5-32-545"},
        AccessCase{"everyoneWriteData", L"O:BAD:P(A;;FA;;;BA)(A;;0x2;;;WD)", "S-1-1-0"},
        AccessCase{"interactiveAppend", L"O:BAD:P(A;;FA;;;BA)(A;;0x4;;;IU)", "S-1-5-4"},
        AccessCase{"usersDeleteChild", L"O:BAD:P(A;;FA;;;BA)(A;;0x1200e9;;;BU)", "S-1-5-32-545"},
        AccessCase{"userDelete", L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;S-1-5-21-1-2-3-1002)", "S-1-5-21-1-2-3-1002"},
        AccessCase{"usersWriteDac", L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;BU)", "S-1-5-32-545"},
        AccessCase{"usersWriteOwner", L"O:BAD:P(A;;FA;;;BA)(A;;WO;;;BU)", "S-1-5-32-545"},
        AccessCase{"authenticatedGenericWrite", L"O:BAD:P(A;;GW;;;AU)", "S-1-5-11"},
        AccessCase{"authenticatedGenericAll", L"O:BAD:P(A;;GA;;;AU)", "S-1-5-11"},
        // Not the folder itself, but a list written there later would inherit it.
        AccessCase{"usersWriteInheritedOnly", L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;GW;;;BU)", "S-1-5-32-545"},
        AccessCase{"usersReadOnly", L"O:BAD:P(A;;FA;;;SY)(A;;FR;;;BU)(A;;0x1200a9;;;WD)", std::nullopt},
        // The owner may always rewrite the list.
        AccessCase{"ownedByAUser", L"O:S-1-5-21-1-2-3-1002D:P(A;;FA;;;BA)", "S-1-5-21-1-2-3-1002"},
        AccessCase{"ownedByTrustedInstaller", L"O:" + kTi + L"D:P(A;;FA;;;BA)", std::nullopt},
        AccessCase{"ownedBySystem", L"O:SYD:P(A;;FA;;;SY)", std::nullopt},
        AccessCase{"theAccountItself", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", std::nullopt},
        AccessCase{"emptyAccessList", L"O:BAD:P", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A null list (Wine's SDDL reader does not make one) or none at all: everyone may do anything.
TEST(AccessList, NoListLetsEveryoneIn)
{
    PSID administrators = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"BA", &administrators));
    EXPECT_EQ(ordinaryWriter(administrators, nullptr, TRUE, nullptr), "S-1-1-0");
    EXPECT_EQ(ordinaryWriter(administrators, nullptr, FALSE, nullptr), "S-1-1-0");
    ::LocalFree(administrators);
}

TEST(AccessList, TrustedInstallerSidIsTheServiceSid)
{
    EXPECT_EQ(writerIn(L"O:BAD:P(A;;FA;;;" + kTi + L")"), std::nullopt);
    EXPECT_EQ(writerIn(L"O:BAD:P(A;;FA;;;S-1-5-80-1-2-3-4-5)"), "S-1-5-80-1-2-3-4-5");
}

// Everyone may change the object; the fault of a folder under a drive's root, as Wine shows it.
void letEveryoneWrite(const std::string& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const std::wstring wide = widen(path);
    const DWORD error = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
}

void writeFile(const std::string& path, const char* text)
{
    std::ofstream(testing::pathOf(path), std::ios::binary) << text;
}

TEST(SecureFolder, TakesAnOpenFolderAndWhatIsAlreadyInIt)
{
    TempFolder temp("vorlentix-access-ключ");
    const std::string folder = temp.file("Vorlentix");
    std::filesystem::create_directories(testing::pathOf(folder + "\\old\\deeper"));
    writeFile(folder + "\\SiteList.dat", "a=\r\n");
    writeFile(folder + "\\old\\deeper\\planted.dll", "MZ");
    const std::vector<std::string> inside = {folder, folder + "\\SiteList.dat", folder + "\\old",
                                             folder + "\\old\\deeper", folder + "\\old\\deeper\\planted.dll"};
    for (const auto& path : inside) {
        letEveryoneWrite(path);
        EXPECT_EQ(ordinaryWriterOf(path), "S-1-1-0") << path;
    }

    secureFolder(folder);
    for (const auto& path : inside)
        EXPECT_EQ(ordinaryWriterOf(path), std::nullopt) << path;
    // A file written afterwards inherits the folder's list.
    writeFile(folder + "\\vorlentix-keeper.exe", "MZ");
    EXPECT_EQ(ordinaryWriterOf(folder + "\\vorlentix-keeper.exe"), std::nullopt);

    // Opened up again later: the check sees it.
    letEveryoneWrite(folder);
    EXPECT_EQ(ordinaryWriterOf(folder), "S-1-1-0");
}

TEST(SecureFolder, CreatesTheFolderAndTheMissingOnesAboveItSecured)
{
    TempFolder temp;
    const std::string folder = temp.file("a\\b\\Vorlentix\\");
    secureFolder(folder);
    for (const char* name : {"a", "a\\b", "a\\b\\Vorlentix"}) {
        const std::string path = temp.file(name);
        EXPECT_TRUE(std::filesystem::is_directory(testing::pathOf(path))) << name;
        EXPECT_EQ(ordinaryWriterOf(path), std::nullopt) << name;
    }
    // A second run over the secured folder changes nothing.
    EXPECT_NO_THROW(secureFolder(folder));
}

TEST(SecureFolder, RefusesAFileAndADrivesRoot)
{
    TempFolder temp;
    writeFile(temp.file("file"), "x");
    EXPECT_THROW(secureFolder(temp.file("file")), FileError);
    EXPECT_THROW(secureFolder("C:\\"), FileError);
    EXPECT_THROW(secureFolder("C:"), FileError);
    EXPECT_THROW(ordinaryWriterOf(temp.file("missing")), FileError);
}

} // namespace
} // namespace vorlentix::platform
