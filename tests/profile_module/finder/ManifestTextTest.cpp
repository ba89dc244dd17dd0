#include "profile_module/finder/ManifestText.h"

#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using Libraries = std::vector<std::wstring>;

// The text with each "{0}" made a NUL character.
std::wstring WithNul(std::wstring text)
{
    // A NUL written straight into a literal would end the text when it is turned into a
    // std::wstring, so the tables write a marker instead. Each pass removes one marker, so the
    // search can start from the front again and still ends.
    for (size_t at; (at = text.find(L"{0}")) != std::wstring::npos;)
        text.replace(at, 3, 1, L'\0');
    return text;
}

struct UnescapeCase
{
    const wchar_t* text;
    const wchar_t* unescaped;
};

class ManifestTextUnescape : public ::testing::TestWithParam<UnescapeCase>
{
};

TEST_P(ManifestTextUnescape, TurnsEachDoubledBackslashIntoOne)
{
    EXPECT_EQ(ProfileModule::ManifestText::UnescapeBackslashes(GetParam().text), GetParam().unescaped);
}

INSTANTIATE_TEST_SUITE_P(Table, ManifestTextUnescape,
                         ::testing::Values(UnescapeCase{L"C:\\\\Games\\\\Sugar", L"C:\\Games\\Sugar"},
                                           UnescapeCase{L"a\\b", L"a\\b"}, UnescapeCase{L"a\\\\\\b", L"a\\\\b"},
                                           UnescapeCase{L"a\\\\\\\\b", L"a\\\\b"},
                                           UnescapeCase{L"\\u00e9\\n", L"\\u00e9\\n"}, UnescapeCase{L"", L""}));

// ---------------------------------------------------------------------------

struct LibraryCase
{
    const char* name;
    std::wstring text;
    Common::ErrorCode code;
    Libraries libraries;
};

class ManifestTextLibraryFolders : public ::testing::TestWithParam<LibraryCase>
{
};

TEST_P(ManifestTextLibraryFolders, AreTheDrivePathsOfTheTextInOrder)
{
    Libraries libraries = {L"C:\\Steam"};
    EXPECT_EQ(ProfileModule::ManifestText::ParseLibraryFolders(GetParam().text, libraries), GetParam().code);
    Libraries expected = {L"C:\\Steam"};
    expected.insert(expected.end(), GetParam().libraries.begin(), GetParam().libraries.end());
    EXPECT_EQ(libraries, expected);
}

// A line of the longest length that is still searched, and the path it holds.
const std::wstring kLinePrefix = L"\t\"path\"\t\t\"D:\\\\";
// The 1 stands for the closing quote. The prefix has 14 characters, so the folder gets
// kMaxLibraryLineLength - 15 and the finished line has exactly the permitted length. The three
// constants build on each other and must stay in this order.
const std::wstring kLongestFolder(ProfileModule::ManifestText::kMaxLibraryLineLength - kLinePrefix.size() - 1, L'x');
const std::wstring kLongestLine = kLinePrefix + kLongestFolder + L"\"";

// A list of a few hundred games, each on a line of its own ended by CR LF.
std::wstring ManyLinesWithCrLf()
{
    std::wstring text =
        L"\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"D:\\\\Lib\"\r\n\t\t\"apps\"\r\n\t\t{\r\n";
    // Every line adds one CR, so the number of lines sets how long the NUL tail from TextModeRead
    // becomes.
    for (int app = 0; app < 600; ++app)
        text += L"\t\t\t\"" + std::to_wstring(100000 + app) + L"\"\t\t\"1048576\"\r\n";
    return text + L"\t\t}\r\n\t}\r\n}\r\n";
}

// What a read in text mode makes of it: each CR LF one LF, and as many NULs at
// the end as no byte filled.
std::wstring TextModeRead(const std::wstring& bytes)
{
    std::wstring text;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // Only a CR directly before an LF is dropped; a lone CR, also one at the very end, is
        // kept.
        if (bytes[i] == L'\r' && i + 1 < bytes.size() && bytes[i + 1] == L'\n')
            continue;
        text.push_back(bytes[i]);
    }
    // Growing back to the byte count adds one NUL for each CR dropped. For ManyLinesWithCrLf that
    // is 7 + 600 + 3 = 610 NULs after the last LF.
    text.resize(bytes.size(), L'\0');
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestTextLibraryFolders,
    ::testing::Values(
        LibraryCase{"OldForm",
                    L"\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n"
                    L"\t\"1\"\t\t\"D:\\\\Games\\\\SteamLibrary\"\n\t\"2\"\t\t\"E:\\\\Lib\"\n}\n",
                    0,
                    {L"D:\\Games\\SteamLibrary", L"E:\\Lib"}},
        LibraryCase{
            "NestedForm",
            L"\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
            L"\t\t\"label\"\t\t\"\"\r\n\t\t\"apps\"\r\n\t\t{\r\n\t\t\t\"228980\"\t\t\"0\"\r\n\t\t}\r\n\t}\r\n"
            L"\t\"1\"\r\n\t{\r\n\t\t\"path\"\t\t\"F:\\\\\"\r\n\t}\r\n}\r\n",
            0,
            {L"C:\\Program Files (x86)\\Steam", L"F:\\"}},
        LibraryCase{"SingleBackslashesAreNoPath", L"\t\"1\"\t\t\"D:\\Games\\Lib\"\n", 0, {}},
        LibraryCase{"TwoOnOneLine", L"\"a\" \"D:\\\\One\" \"b\" \"E:\\\\Two\\\\\"", 0, {L"D:\\One", L"E:\\Two\\"}},
        LibraryCase{"NoPath", L"\"libraryfolders\"\n{\n}\n", 0, {}}, LibraryCase{"Empty", L"", 0, {}},
        LibraryCase{"Binary", std::wstring(L"\x7F\x01\0\xFF\xFE:\\\\\0\x89PNG", 12), 0, {}},
        LibraryCase{"PathWithANulIsPassedOver", WithNul(L"\"D:\\\\Lib{0} 2\"\n\"E:\\\\Lib\"\n"), 0, {L"E:\\Lib"}},
        LibraryCase{"LongestSearchedLine", kLongestLine, 0, {L"D:\\" + kLongestFolder}},
        LibraryCase{"LongerLineIsPassedOverAlone",
                    L"\t\"1\"\t\t\"D:\\\\Lib\"\n" + kLongestLine + L"y\n\t\"2\"\t\t\"E:\\\\Lib\"\n",
                    10,
                    {L"D:\\Lib", L"E:\\Lib"}},
        LibraryCase{"MegabyteLineOfOnePath", L"\"C:\\\\" + std::wstring(1 << 20, L'a') + L"\"", 10, {}},
        LibraryCase{"NulTailOfATextModeReadOfManyLines", TextModeRead(ManyLinesWithCrLf()), 0, {L"D:\\Lib"}}),
    TestSupport::kCaseName);

// The drive paths of a line as the standard library's regular expressions find
// them with the expression the store's list has always been searched with.
std::vector<std::wstring> RegexDrivePaths(const std::wstring& line)
{
    // A letter, a colon and two backslashes, then folder names that each end in two backslashes,
    // then a last name that may be empty. It is static so that it is compiled once for the many
    // generated lines.
    static const std::wregex pattern(LR"re([a-zA-Z]:\\\\(?:[^\\/:*?"<>|\r\n]+\\\\)*[^\\/:*?"<>|\r\n]*)re",
                                     std::regex_constants::ECMAScript);
    std::vector<std::wstring> paths;
    std::wsmatch match;
    // The next search starts where the last match ended. A match has at least four characters, so
    // the loop moves forward each time.
    for (auto from = line.cbegin(); std::regex_search(from, line.cend(), match, pattern); from = match[0].second)
        paths.push_back(match[0].str());
    return paths;
}

// Collects the scanner's results in the same way as RegexDrivePaths, so that the two lists can be
// compared directly.
std::vector<std::wstring> ScannedDrivePaths(const std::wstring& line)
{
    std::vector<std::wstring> paths;
    std::wstring_view path;
    // The path found is a view into the line, so its distance from the line's start plus its
    // length is where the next search begins. This holds only while the line is alive and
    // unchanged.
    for (size_t from = 0; ProfileModule::ManifestText::FindDrivePath(line, from, path);
         from = static_cast<size_t>(path.data() - line.data()) + path.size())
        paths.emplace_back(path);
    return paths;
}

// Lines made of the pieces a drive path is made of and of every character the
// expression treats apart, letters at the edges of its ranges among them, in
// an order that the seed fixes.
std::vector<std::wstring> GeneratedLines(size_t count)
{
    // The two backslash pieces are listed twice to make them more likely, since paths with folders
    // need several of them. The characters @, [, ` and { are the direct neighbours of A, Z, a and
    // z. The NUL piece needs the count constructor, as a literal would give an empty string.
    static const std::wstring kPieces[] = {
        L"C:\\\\", L"z:\\\\", L"\\\\",   L"\\\\",   L"\\", L"\\", L":",
        L"Games",  L"a",      L"Z",      L"@",      L"[",  L"`",  L"{",
        L"0",      L" ",      L"\t",     L"/",      L"*",  L"?",  L"\"",
        L"<",      L">",      L"|",      L"\r",     L"\n", L".",  std::wstring(1, L'\0'),
        L"\x00E9", L"\x212A", L"\xFFFF", L"\x0100",
    };
    // The standard fixes the number sequence of this generator, and plain remainders are used
    // instead of a distribution, whose results may differ between libraries. A failing line can
    // therefore be produced again.
    std::minstd_rand random(20261227);
    std::vector<std::wstring> lines;
    lines.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        std::wstring line;
        // Between 0 and 15 pieces, so empty lines occur too.
        for (size_t pieces = random() % 16; pieces > 0; --pieces)
            line += kPieces[random() % std::size(kPieces)];
        lines.push_back(std::move(line));
    }
    return lines;
}

TEST(ManifestTextDrivePathScanner, FindsWhatTheRegularExpressionFinds)
{
    size_t paths = 0;
    size_t pathsWithFolders = 0;
    for (const std::wstring& line : GeneratedLines(50000))
    {
        const std::vector<std::wstring> found = RegexDrivePaths(line);
        ASSERT_EQ(ScannedDrivePaths(line), found) << testing::PrintToString(line);
        for (const std::wstring& path : found)
        {
            ++paths;
            pathsWithFolders += path.find(L"\\\\", 4) != std::wstring::npos;
        }
    }
    // The lines hold paths of every shape, not only misses.
    EXPECT_GT(paths, 5000u);
    EXPECT_GT(pathsWithFolders, 500u);
}

// ---------------------------------------------------------------------------

struct SteamCase
{
    const char* name;
    std::wstring text;
    Common::ErrorCode code;
    uint64_t appId;
    std::wstring appName;
    std::wstring installPath;
};

class ManifestTextAppManifest : public ::testing::TestWithParam<SteamCase>
{
};

TEST_P(ManifestTextAppManifest, TakesTheFirstOccurrenceOfEachKey)
{
    SteamAppRecord record = {};
    ASSERT_EQ(
        ProfileModule::ManifestText::ParseAppManifest(GetParam().text, L"C:\\Steam\\steamapps\\common\\", &record),
        GetParam().code);
    if (GetParam().code != 0)
        return;
    EXPECT_EQ(record.uAppId, GetParam().appId);
    EXPECT_EQ(record.szName, GetParam().appName);
    EXPECT_EQ(record.szInstallPath, GetParam().installPath);
}

// Has 26 characters, which the length cases below count on.
const std::wstring kSteamCommon = L"C:\\Steam\\steamapps\\common\\";

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestTextAppManifest,
    ::testing::Values(
        SteamCase{"Whole",
                  L"\"AppState\"\n{\n\t\"appid\"\t\t\"570\"\n\t\"name\"\t\t\"Some Game\"\n"
                  L"\t\"installdir\"\t\t\"Some Game\"\n}\n",
                  0, 570, L"Some Game", kSteamCommon + L"Some Game"},
        SteamCase{"OddSpacing", L"\"appid\"   \" \t 42 \"\"name\"\"  Spaced  Name \" \"installdir\" \"dir\"", 0, 42,
                  L"  Spaced  Name ", kSteamCommon + L"dir"},
        SteamCase{"IdWithoutDigitsIsZero", L"\"appid\" \"x570\" \"name\" \"N\" \"installdir\" \"d\"", 0, 0, L"N",
                  kSteamCommon + L"d"},
        SteamCase{"NegativeIdKeepsItsSign", L"\"appid\" \"-5\" \"name\" \"N\" \"installdir\" \"d\"", 0,
                  static_cast<uint64_t>(-5), L"N", kSteamCommon + L"d"},
        SteamCase{"HugeIdIsClamped", L"\"appid\" \"99999999999\" \"name\" \"N\" \"installdir\" \"d\"", 0, 2147483647,
                  L"N", kSteamCommon + L"d"},
        SteamCase{"FirstOccurrenceAnywhere",
                  L"\"UserConfig\" { \"name\" \"First\" } \"appid\" \"1\" \"name\" \"Second\" \"installdir\" \"d\"", 0,
                  1, L"First", kSteamCommon + L"d"},
        SteamCase{"WithoutInstalldir", L"\"appid\" \"1\" \"name\" \"N\"", 14, 0, L"", L""},
        SteamCase{"WithoutName", L"\"appid\" \"1\" \"installdir\" \"d\"", 14, 0, L"", L""},
        SteamCase{"WithoutAppid", L"\"name\" \"N\" \"installdir\" \"d\"", 14, 0, L"", L""},
        SteamCase{"NothingAfterAppid", L"\"name\" \"N\" \"installdir\" \"d\" \"appid\"", 14, 0, L"", L""},
        SteamCase{"TruncatedValue", L"\"appid\" \"1\" \"name\" \"N\" \"installdir\" \"Some Ga", 14, 0, L"", L""},
        SteamCase{"UnquotedKeys", L"appid 1 name N installdir d", 14, 0, L"", L""},
        SteamCase{"InstalldirWithANul", WithNul(L"\"appid\" \"1\" \"name\" \"N\" \"installdir\" \"Some Game{0} 2\""), 3,
                  0, L"", L""},
        SteamCase{"InstallPathThatWouldBeCut",
                  L"\"appid\" \"1\" \"name\" \"N\" \"installdir\" \"" + std::wstring(230, L'd') + L"\"", 10, 0, L"",
                  L""},
        SteamCase{"LongestInstallPath",
                  L"\"appid\" \"1\" \"name\" \"N\" \"installdir\" \"" + std::wstring(254 - kSteamCommon.size(), L'd') +
                      L"\"",
                  0, 1, L"N", kSteamCommon + std::wstring(254 - kSteamCommon.size(), L'd')},
        SteamCase{"LongNameIsCut",
                  L"\"appid\" \"1\" \"name\" \"" + std::wstring(300, L'n') + L"\" \"installdir\" \"d\"", 0, 1,
                  std::wstring(259, L'n'), kSteamCommon + L"d"}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------

struct EpicCase
{
    const char* name;
    std::wstring text;
    Common::ErrorCode code;
    std::wstring appName;
    std::wstring displayName;
    std::wstring installLocation;
};

class ManifestTextEpicManifest : public ::testing::TestWithParam<EpicCase>
{
};

TEST_P(ManifestTextEpicManifest, TakesTheValuesAndUndoublesTheLocation)
{
    EpicAppRecord record = {};
    ASSERT_EQ(ProfileModule::ManifestText::ParseEpicManifest(GetParam().text, &record), GetParam().code);
    if (GetParam().code != 0)
        return;
    EXPECT_EQ(record.szAppName, GetParam().appName);
    EXPECT_EQ(record.szDisplayName, GetParam().displayName);
    EXPECT_EQ(record.szInstallLocation, GetParam().installLocation);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestTextEpicManifest,
    ::testing::Values(
        EpicCase{"Whole",
                 L"{\n\t\"MainGameAppName\": \"Other\",\n\t\"DisplayName\": \"Sugar Game\",\n"
                 L"\t\"InstallLocation\": \"C:\\\\Games\\\\Sugar\",\n\t\"AppName\": \"Sugar\"\n}\n",
                 0, L"Sugar", L"Sugar Game", L"C:\\Games\\Sugar"},
        EpicCase{"OtherEscapesStay",
                 L"{\"AppName\":\"A\",\"DisplayName\":\"Caf\\u00e9\",\"InstallLocation\":\"D:\\\\Caf\\u00e9\"}", 0,
                 L"A", L"Caf\\u00e9", L"D:\\Caf\\u00e9"},
        EpicCase{"EmptyLocation", L"{\"AppName\":\"A\",\"DisplayName\":\"D\",\"InstallLocation\":\"\"}", 0, L"A", L"D",
                 L""},
        EpicCase{"WithoutAppName", L"{\"DisplayName\":\"D\",\"InstallLocation\":\"C:\\\\x\"}", 14, L"", L"", L""},
        EpicCase{"WithoutLocation", L"{\"AppName\":\"A\",\"DisplayName\":\"D\"}", 14, L"", L"", L""},
        EpicCase{"TruncatedFile", L"{\"AppName\":\"A\",\"DisplayName\":\"D\",\"InstallLocation\":\"C:\\\\Ga", 14, L"",
                 L"", L""},
        EpicCase{"LocationThatWouldBeCut",
                 L"{\"AppName\":\"A\",\"DisplayName\":\"D\",\"InstallLocation\":\"C:\\\\" + std::wstring(253, L'x') +
                     L"\"}",
                 10, L"", L"", L""},
        EpicCase{"DoubledBackslashesDoNotCount",
                 L"{\"AppName\":\"A\",\"DisplayName\":\"D\",\"InstallLocation\":\"C:\\\\" + std::wstring(120, L'x') +
                     L"\\\\" + std::wstring(129, L'y') + L"\"}",
                 0, L"A", L"D", L"C:\\" + std::wstring(120, L'x') + L"\\" + std::wstring(129, L'y')},
        EpicCase{"LocationWithANul",
                 WithNul(L"{\"AppName\":\"A\",\"DisplayName\":\"D\",\"InstallLocation\":\"C:\\\\Games{0} 2\"}"), 3, L"",
                 L"", L""},
        EpicCase{"AppNameWithANul",
                 WithNul(L"{\"AppName\":\"Sugar{0} 2\",\"DisplayName\":\"D\",\"InstallLocation\":\"\"}"), 3, L"", L"",
                 L""},
        EpicCase{"DisplayNameIsCutAtANul",
                 WithNul(L"{\"AppName\":\"A\",\"DisplayName\":\"D{0} 2\",\"InstallLocation\":\"\"}"), 0, L"A", L"D",
                 L""},
        EpicCase{"AppNameThatWouldBeCut",
                 L"{\"AppName\":\"" + std::wstring(260, L'a') + L"\",\"DisplayName\":\"D\",\"InstallLocation\":\"\"}",
                 10, L"", L"", L""}),
    TestSupport::kCaseName);
} // namespace
