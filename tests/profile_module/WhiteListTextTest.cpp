#include "profile_module/WhiteListText.h"

#include "profile_module/WhiteListFile.h"
#include "tests/support/CaseNames.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

namespace
{
// The bytes of the blocks that the program holds from the heap.
std::atomic<size_t> g_heapBytes{0};
} // namespace

void* operator new(size_t size)
{
    void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    g_heapBytes += HeapSize(GetProcessHeap(), 0, block);
    return block;
}
void operator delete(void* block) noexcept
{
    if (!block)
        return;
    g_heapBytes -= HeapSize(GetProcessHeap(), 0, block);
    HeapFree(GetProcessHeap(), 0, block);
}
void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void operator delete[](void* block) noexcept
{
    operator delete(block);
}
void operator delete[](void* block, size_t) noexcept
{
    operator delete(block);
}

namespace
{
using ProfileModule::WhiteListText::CWhiteListEntries;
using ProfileModule::WhiteListText::ParseWhiteList;
using TestSupport::PrintTo;
using namespace std::string_literals;

struct Expected
{
    std::wstring displayName;
    std::wstring exeName;
    uint64_t steamAppId;
    std::wstring key;
};

const Expected kBlank{L"", L"", 0, L""};

struct ParseCase
{
    const char* name;
    std::string bytes;
    Common::ErrorCode code;
    std::vector<Expected> entries;
};

class WhiteListTextParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(WhiteListTextParse, MakesOneEntryOfEachLineThatIsNotEmpty)
{
    const ParseCase& parseCase = GetParam();
    CWhiteListEntries entries;
    ASSERT_EQ(ParseWhiteList("Old|old.exe|1|Old\nOlder|older.exe|2|Older", entries), 0);
    ASSERT_EQ(ParseWhiteList(parseCase.bytes, entries), parseCase.code);
    ASSERT_EQ(entries.size(), parseCase.entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Expected& expected = parseCase.entries[i];
        const WhiteAppEntry entry = entries.At(i);
        EXPECT_EQ(entry.szDisplayName, expected.displayName);
        EXPECT_EQ(entry.szExeName, expected.exeName);
        EXPECT_EQ(entry.uSteamAppId, expected.steamAppId);
        EXPECT_EQ(entry.szKey, expected.key);
    }
}

std::string Repeat(const std::string& line, size_t count)
{
    std::string text;
    text.reserve(line.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += line;
    return text;
}

const std::string kKey255(255, 'k');
const std::string kExe254 = std::string(250, 'e') + ".exe";
const std::string kName300(300, 'n');

INSTANTIATE_TEST_SUITE_P(
    Table, WhiteListTextParse,
    ::testing::Values(
        ParseCase{"EmptyFileHasNoEntry", "", 0, {}},
        ParseCase{"LineWithoutLineFeed",
                  "Sugar Rush|sugar.exe|480|SugarKey",
                  0,
                  {{L"Sugar Rush", L"sugar.exe", 480, L"SugarKey"}}},
        ParseCase{"FinalLineFeedAddsNoEntry",
                  "Sugar|sugar.exe|480|SugarKey\n",
                  0,
                  {{L"Sugar", L"sugar.exe", 480, L"SugarKey"}}},
        ParseCase{"CrLfIsOneBreak",
                  "A|a.exe|1|KA\r\nB|b.exe|2|KB\r\n",
                  0,
                  {{L"A", L"a.exe", 1, L"KA"}, {L"B", L"b.exe", 2, L"KB"}}},
        ParseCase{"LoneCarriageReturnIsText",
                  "A|a.exe|1|K\rX\r\nB|b.exe|2|L\r\r\nC|c.exe|3|M\r",
                  0,
                  {{L"A", L"a.exe", 1, L"K\rX"}, {L"B", L"b.exe", 2, L"L\r"}, {L"C", L"c.exe", 3, L"M\r"}}},
        ParseCase{"EmptyLinesMakeNoEntry",
                  "\nA|a.exe|1|K\n\n\r\n\nB|b.exe|2|L\n\n",
                  0,
                  {{L"A", L"a.exe", 1, L"K"}, {L"B", L"b.exe", 2, L"L"}}},
        ParseCase{"LineFeedsOnly", std::string(100000, '\n'), 0, {}},
        ParseCase{"MissingFieldsAreEmpty",
                  "Tool|tool.exe\nTool\n|||",
                  0,
                  {{L"Tool", L"tool.exe", 0, L""}, {L"Tool", L"", 0, L""}, kBlank}},
        ParseCase{"EmptyFieldsBetweenOthers",
                  "|tool.exe||ToolKey\nTool||7|",
                  0,
                  {{L"", L"tool.exe", 0, L"ToolKey"}, {L"Tool", L"", 7, L""}}},
        ParseCase{"ExtraFieldsAreIgnored",
                  "Tool|tool.exe|5|ToolKey|a|b|c|d|e|f|g|h|i|j|k|l|m|n",
                  0,
                  {{L"Tool", L"tool.exe", 5, L"ToolKey"}}},
        ParseCase{"HexAndOctalIds",
                  "A|a.exe|0x1F|K\nB|b.exe|0X1f|K\nC|c.exe|017|K\nD|d.exe|09|K",
                  0,
                  {{L"A", L"a.exe", 31, L"K"},
                   {L"B", L"b.exe", 31, L"K"},
                   {L"C", L"c.exe", 15, L"K"},
                   {L"D", L"d.exe", 0, L"K"}}},
        ParseCase{"NegativeIdsKeepTheir32Bits",
                  "A|a.exe|-1|K\nB|b.exe| -0x10|K",
                  0,
                  {{L"A", L"a.exe", 0xFFFFFFFFu, L"K"}, {L"B", L"b.exe", 0xFFFFFFF0u, L"K"}}},
        ParseCase{"HugeIdsAreClamped",
                  "A|a.exe|99999999999|K\nB|b.exe|-99999999999|K\nC|c.exe|0xFFFFFFFF|K",
                  0,
                  {{L"A", L"a.exe", 0x7FFFFFFFu, L"K"},
                   {L"B", L"b.exe", 0x80000000u, L"K"},
                   {L"C", L"c.exe", 0x7FFFFFFFu, L"K"}}},
        ParseCase{"TextIdsReadTheirLeadingNumber",
                  "A|a.exe|abc|K\nB|b.exe| +42 |K\nC|c.exe|12abc|K",
                  0,
                  {{L"A", L"a.exe", 0, L"K"}, {L"B", L"b.exe", 42, L"K"}, {L"C", L"c.exe", 12, L"K"}}},
        ParseCase{"EachByteIsTheCharacterOfItsCode",
                  "Caf\xE9|caf\xE9.exe|1|Caf\xE9\xFF\x1A",
                  0,
                  {{L"Caf\u00E9", L"caf\u00E9.exe", 1, L"Caf\u00E9\u00FF\u001A"}}},
        ParseCase{
            "LongestKeyAndExecutableFit",
            "Tool|" + kExe254 + "|1|" + kKey255,
            0,
            {{L"Tool", std::wstring(kExe254.begin(), kExe254.end()), 1, std::wstring(kKey255.begin(), kKey255.end())}}},
        ParseCase{
            "LongDisplayNameIsCut", kName300 + "|tool.exe|1|K", 0, {{std::wstring(256, L'n'), L"tool.exe", 1, L"K"}}},
        ParseCase{"NulEndsTheDisplayName", "Sug\0ar|sugar.exe|1|K"s, 0, {{L"Sug", L"sugar.exe", 1, L"K"}}},
        // The other lines are kept all the same.
        ParseCase{
            "LongerKeyPassesTheLineOver", "A|a.exe|1|" + kKey255 + "k\nB|b.exe|2|L", 10, {{L"B", L"b.exe", 2, L"L"}}},
        ParseCase{"LongerExecutablePassesTheLineOver",
                  "A|e" + kExe254 + "|1|K\nB|b.exe|2|L",
                  10,
                  {{L"B", L"b.exe", 2, L"L"}}},
        ParseCase{"NulInKeyOrExecutablePassesTheLineOver",
                  "A|a.exe|1|K\0X\nB|b\0.exe|2|L\nC|c.exe|3|M"s,
                  10,
                  {{L"C", L"c.exe", 3, L"M"}}},
        // A list of a hundred thousand games is read whole.
        ParseCase{"ManyLines", Repeat("Game|game.exe|7|GameKey\r\n", 100000), 0,
                  std::vector<Expected>(100000, {L"Game", L"game.exe", 7, L"GameKey"})},
        ParseCase{"ManyLinesPassedOverAmongThem", Repeat("A|a.exe|1|K\n|" + kExe254 + "x||\n", 50000), 10,
                  std::vector<Expected>(50000, {L"A", L"a.exe", 1, L"K"})}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------

struct MemoryCase
{
    const char* name;
    // Repeated to fill a file at the size limit.
    std::string line;
    Common::ErrorCode code;
    // The whole lines' entries; a cut last line may add one.
    size_t entries;
};

class WhiteListTextMemory : public ::testing::TestWithParam<MemoryCase>
{
};

// Whatever its lines, a file that the module reads is kept whole and takes a
// bounded share of the memory.
TEST_P(WhiteListTextMemory, EntriesOfAFileAtTheSizeLimitTakeAtMost16MiB)
{
    const MemoryCase& memoryCase = GetParam();
    std::string bytes = Repeat(memoryCase.line, ProfileModule::kMaxWhiteListFileSize / memoryCase.line.size() + 1);
    bytes.resize(ProfileModule::kMaxWhiteListFileSize);

    CWhiteListEntries entries;
    const size_t before = g_heapBytes;
    ASSERT_EQ(ParseWhiteList(bytes, entries), memoryCase.code);
    const size_t taken = g_heapBytes - before;
    EXPECT_GE(entries.size(), memoryCase.entries);
    EXPECT_LE(entries.size(), memoryCase.entries + 1);
    EXPECT_LE(taken, size_t{16} << 20) << entries.size() << " entries";
}

INSTANTIATE_TEST_SUITE_P(Table, WhiteListTextMemory,
                         ::testing::Values(MemoryCase{"ShortestLines", "a\n", 0, 524288},
                                           MemoryCase{"ShortLinesWithCrLf", "a\r\n", 0, 349525},
                                           MemoryCase{"ShortFields", "a|b|1|c\n", 0, 131072},
                                           MemoryCase{"FullFields",
                                                      std::string(256, 'n') + "|" + kExe254 + "|480|" + kKey255 + "\n",
                                                      0, 1358},
                                           MemoryCase{"OneLongLine", std::string(4096, 'n'), 0, 1},
                                           MemoryCase{"LineFeedsOnly", "\n", 0, 0},
                                           MemoryCase{"LinesPassedOver", "|" + kExe254 + "x\n", 10, 0}),
                         TestSupport::kCaseName);

// ---------------------------------------------------------------------------

// The runtime's own conversion (msvcrt's, with its 32-bit long) is the rule.
std::vector<std::wstring> NumberTexts()
{
    std::vector<std::wstring> texts = {
        L"",
        L"0",
        L"7",
        L"-7",
        L"+7",
        L"  \t\n\v\f\r42",
        L"- 5",
        L"+-5",
        L"0x",
        L"0x1A",
        L"0X1a",
        L"0xg",
        L"-0x1",
        L"017",
        L"018",
        L"08",
        L"00x1",
        L"2147483647",
        L"2147483648",
        L"-2147483648",
        L"-2147483649",
        L"0x7FFFFFFF",
        L"0x80000000",
        L"0xFFFFFFFFFFFFFFFFFF",
        L"-0x80000000",
        L"-0x80000001",
        L"037777777777",
        L"99999999999999999999999",
        L"12abc",
        L"1.5",
    };
    // Every character of the file's range before, after and inside a number.
    for (wchar_t c = 1; c < 256; ++c)
    {
        texts.push_back(std::wstring(1, c) + L"12");
        texts.push_back(L"12" + std::wstring(1, c));
        texts.push_back(L"0x" + std::wstring(1, c));
        texts.push_back(L"0" + std::wstring(1, c) + L"7");
    }
    return texts;
}

TEST(WhiteListTextNumber, ReadsAsTheRuntimesConversionWithBaseZero)
{
    static_assert(sizeof(long) == 4);
    for (const std::wstring& text : NumberTexts())
    {
        SCOPED_TRACE(testing::Message() << "text of " << text.size() << " characters, first " << int(text[0]));
        EXPECT_EQ(ProfileModule::WhiteListText::ParseLong(text), wcstol(text.c_str(), nullptr, 0));
    }
}

// ---------------------------------------------------------------------------

struct SearchCase
{
    const wchar_t* exeName;
    bool searched;
};

class WhiteListTextSearch : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(WhiteListTextSearch, AsksOnlyForAPlainFileName)
{
    WhiteAppEntry entry{};
    wcscpy(entry.szKey, L"ToolKey");
    entry.uSteamAppId = 480;
    wcscpy(entry.szExeName, GetParam().exeName);
    EXPECT_EQ(ProfileModule::WhiteListText::CanBeSearched(entry), GetParam().searched);
}

INSTANTIATE_TEST_SUITE_P(Table, WhiteListTextSearch,
                         ::testing::Values(SearchCase{L"tool.exe", true}, SearchCase{L"caf\u00E9 tool", true},
                                           SearchCase{L"..tool.exe", true}, SearchCase{L"", false},
                                           SearchCase{L"*.exe", false}, SearchCase{L"tool?.exe", false},
                                           SearchCase{L"bin\\tool.exe", false}, SearchCase{L"..\\tool.exe", false},
                                           SearchCase{L"bin/tool.exe", false}, SearchCase{L"C:tool.exe", false},
                                           SearchCase{L"tool.exe:stream", false}, SearchCase{L".", false},
                                           SearchCase{L"..", false}));

// The system opens a device for these names in every folder, whatever their
// extension and however many dots and blanks end them.
INSTANTIATE_TEST_SUITE_P(
    DeviceNames, WhiteListTextSearch,
    ::testing::Values(SearchCase{L"con", false}, SearchCase{L"CON", false}, SearchCase{L"nul.exe", false},
                      SearchCase{L"COM1.exe", false}, SearchCase{L"prn.a.b", false}, SearchCase{L"Aux", false},
                      SearchCase{L"CONIN$", false}, SearchCase{L"conout$.log", false}, SearchCase{L"com9", false},
                      SearchCase{L"LPT1.txt", false}, SearchCase{L"lpt9.exe", false}, SearchCase{L"COM\u00B9", false},
                      SearchCase{L"com\u00B2.exe", false}, SearchCase{L"LPT\u00B3", false}, SearchCase{L"nul.", false},
                      SearchCase{L"con...", false}, SearchCase{L"aux  ", false}, SearchCase{L"nul . .", false},
                      SearchCase{L"con .exe", false}, SearchCase{L"com1 . exe", false},
                      // Names that only look like one.
                      SearchCase{L"com0.exe", true}, SearchCase{L"lpt0", true}, SearchCase{L"com10.exe", true},
                      SearchCase{L"com\u2074", true}, SearchCase{L"console.exe", true}, SearchCase{L"conin", true},
                      SearchCase{L"xnul.exe", true}, SearchCase{L"nul_.exe", true}, SearchCase{L"con1", true},
                      SearchCase{L" con", true}, SearchCase{L"a.con", true}, SearchCase{L"com", true},
                      SearchCase{L"lpt", true}));

TEST(WhiteListTextSearch, ALineOfEmptyFieldsIsNotSearched)
{
    CWhiteListEntries entries;
    ASSERT_EQ(ParseWhiteList("Tool|tool.exe|480|ToolKey\r\n|||\r\n", entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(ProfileModule::WhiteListText::CanBeSearched(entries.At(0)));
    EXPECT_FALSE(ProfileModule::WhiteListText::CanBeSearched(entries.At(1)));
}
} // namespace
