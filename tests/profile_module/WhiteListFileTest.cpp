#include "profile_module/WhiteListFile.h"

#include "common/ScopedHandles.h"
#include "tests/profile_module/ProfileTestSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Folders.h"

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using TestSupport::PrintTo;
using namespace std::string_literals;
using Common::CScopedFile;

TEST(WhiteListFileModuleDirectory, IsTheDriveAndFolderOfTheModulesFile)
{
    wchar_t directory[ProfileModule::kModuleDirectoryLength];
    ASSERT_TRUE(ProfileModule::ReadModuleDirectory(GetModuleHandleW(nullptr), directory));
    EXPECT_EQ(directory, TestSupport::ProgramFolder() + L"\\");
    // This program holds the code, as the library does in the daemon.
    EXPECT_EQ(ProfileModule::GetModuleDirectory(), TestSupport::ProgramFolder() + L"\\");

    wmemset(directory, L'x', ProfileModule::kModuleDirectoryLength);
    EXPECT_FALSE(ProfileModule::ReadModuleDirectory(reinterpret_cast<HMODULE>(0x10), directory));
    EXPECT_STREQ(directory, L"");
}

TEST(WhiteListFileModuleDirectory, IsUnknownForAFileNameThatWouldBeCut)
{
    TestSupport::TempFolder folder;
    std::wstring deep;
    while (folder.Path().size() + deep.size() < MAX_PATH + 20)
        deep += L"\\" + std::wstring(40, L'd');
    const std::wstring library = folder.Path() + deep + L"\\lib.dll";
    folder.CreateFolder(deep.substr(1));
    std::filesystem::copy_file(TestSupport::ProgramFolder() + L"\\hp_audio_stand_in.dll", L"\\\\?\\" + library);

    Common::CScopedLibrary module(LoadLibraryW((L"\\\\?\\" + library).c_str()));
    ASSERT_TRUE(module) << GetLastError();
    wchar_t directory[ProfileModule::kModuleDirectoryLength];
    EXPECT_FALSE(ProfileModule::ReadModuleDirectory(module.Get(), directory));
    EXPECT_STREQ(directory, L"");
}

// ---------------------------------------------------------------------------

struct PathCase
{
    const char* name;
    std::wstring directory;
    Common::ErrorCode code;
    std::wstring path;
};

class WhiteListFilePath : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(WhiteListFilePath, IsBesideTheLibrary)
{
    wchar_t path[MAX_PATH];
    wmemset(path, L'x', MAX_PATH);
    EXPECT_EQ(ProfileModule::GetWhiteListPath(GetParam().directory.c_str(), path), GetParam().code);
    EXPECT_EQ(path, GetParam().path);
}

// With the 29 characters of "..\Configurator\WhiteApps.dat" and the terminator.
const std::wstring kLongestDirectory = L"C:\\" + std::wstring(MAX_PATH - 30 - 4, L'l') + L"\\";

INSTANTIATE_TEST_SUITE_P(Table, WhiteListFilePath,
                         ::testing::Values(PathCase{"Folder", L"C:\\Audio\\Lib\\", 0,
                                                    L"C:\\Audio\\Lib\\..\\Configurator\\WhiteApps.dat"},
                                           PathCase{"LongestFolder", kLongestDirectory, 0,
                                                    kLongestDirectory + L"..\\Configurator\\WhiteApps.dat"},
                                           PathCase{"CutPathIsNoPath", L"C:\\l" + kLongestDirectory.substr(2), 10, L""},
                                           PathCase{"UnknownFolderIsNoPath", L"", 14, L""}),
                         TestSupport::kCaseName);

TEST(WhiteListFilePath, NullFolderIsNoPath)
{
    wchar_t path[MAX_PATH];
    EXPECT_EQ(ProfileModule::GetWhiteListPath(nullptr, path), 14);
    EXPECT_STREQ(path, L"");
}

// ---------------------------------------------------------------------------

TEST(WhiteListFile, IsReadAsItsBytes)
{
    TestSupport::TempFolder folder;
    // The s suffix keeps the zero byte and what follows it in the string. Together with 0x1A, a
    // lone carriage return and bytes above ASCII, it shows up any reading that stops early or
    // converts text.
    const std::string content = "Caf\xE9|caf\xE9.exe|1|K\r\n\0\x1A|x\r"s;
    folder.WriteFile(L"WhiteApps.dat", content);
    folder.WriteFile(L"Empty.dat", "");
    // Exactly the maximum size is still accepted; one byte more gives 10 in the next test.
    const std::string largest(ProfileModule::kMaxWhiteListFileSize, '\n');
    folder.WriteFile(L"Largest.dat", largest);

    std::string bytes = "junk";
    ASSERT_EQ(ProfileModule::ReadWhiteListFile(folder.Sub(L"WhiteApps.dat").c_str(), bytes), 0);
    EXPECT_EQ(bytes, content);
    // An empty file is a success, and the content of the previous read must be gone.
    ASSERT_EQ(ProfileModule::ReadWhiteListFile(folder.Sub(L"Empty.dat").c_str(), bytes), 0);
    EXPECT_EQ(bytes, "");
    ASSERT_EQ(ProfileModule::ReadWhiteListFile(folder.Sub(L"Largest.dat").c_str(), bytes), 0);
    EXPECT_EQ(bytes, largest);

    // Another process may be writing it.
    CScopedFile writer(CreateFileW(folder.Sub(L"WhiteApps.dat").c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    // Windows lets a second open succeed here only if the reader, too, shares write access, since
    // this handle already holds it.
    ASSERT_TRUE(writer);
    ASSERT_EQ(ProfileModule::ReadWhiteListFile(folder.Sub(L"WhiteApps.dat").c_str(), bytes), 0);
    EXPECT_EQ(bytes, content);
}

TEST(WhiteListFile, MissingLockedOrOversizedIsAnErrorOfItsOwn)
{
    TestSupport::TempFolder folder;
    folder.WriteFile(L"Large.dat", std::string(ProfileModule::kMaxWhiteListFileSize + 1, 'x'));
    folder.WriteFile(L"Locked.dat", "A|a.exe|1|K");
    folder.CreateFolder(L"Folder.dat");
    // Share mode 0 refuses every other open while this handle lives, so it has to stay in scope
    // for the whole loop.
    CScopedFile locker(
        CreateFileW(folder.Sub(L"Locked.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locker);

    struct Case
    {
        const wchar_t* file;
        Common::ErrorCode code;
    };
    // A missing file and a missing folder on the way both give 14, and a locked file and a folder
    // in the file's place both give 5. The size limit has its own code, 10.
    for (const Case& c : {Case{L"Missing.dat", 14}, Case{L"Missing\\WhiteApps.dat", 14}, Case{L"Large.dat", 10},
                          Case{L"Locked.dat", 5}, Case{L"Folder.dat", 5}})
    {
        SCOPED_TRACE(testing::Message() << c.file);
        std::string bytes = "junk";
        EXPECT_EQ(ProfileModule::ReadWhiteListFile(folder.Sub(c.file).c_str(), bytes), c.code);
        EXPECT_EQ(bytes, "");
    }
}

// ---------------------------------------------------------------------------

TEST(WhiteListFileRead, IsReadFromTheConfiguratorFolderBesideTheLibrary)
{
    TestSupport::TempFolder folder;
    folder.CreateFolder(L"Lib");
    folder.WriteFile(L"Configurator\\WhiteApps.dat", "Tool|tool.exe|0x10|ToolKey\r\nGame|game.exe|480|GameKey\r\n");

    ProfileModule::WhiteListText::CWhiteListEntries entries;
    ASSERT_EQ(ProfileModule::ReadWhiteList((folder.Sub(L"Lib") + L"\\").c_str(), entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries.At(0).szDisplayName, L"Tool");
    EXPECT_EQ(entries.At(0).uSteamAppId, 16u);
    EXPECT_STREQ(entries.At(1).szKey, L"GameKey");

    // No file beside this folder's library: an empty list.
    EXPECT_EQ(ProfileModule::ReadWhiteList((folder.Path() + L"\\").c_str(), entries), 14);
    EXPECT_TRUE(entries.empty());
}

TEST(WhiteListFileRead, AnUnknownLibraryFolderReadsNoFileOfTheCurrentFolder)
{
    TestSupport::TempFolder folder;
    folder.CreateFolder(L"Lib");
    folder.WriteFile(L"Configurator\\WhiteApps.dat", "Tool|tool.exe|1|ToolKey");
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Sub(L"Lib").c_str()));

    ProfileModule::WhiteListText::CWhiteListEntries entries;
    ASSERT_EQ(ProfileModule::ReadWhiteList((folder.Sub(L"Lib") + L"\\").c_str(), entries), 0);
    const Common::ErrorCode code = ProfileModule::ReadWhiteList(L"", entries);
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(code, 14);
    EXPECT_TRUE(entries.empty());
}
} // namespace
