/*
 * Runs the module table's lookup functions on small tables of test modules and checks the code or
 * wrapper returned, the characters written and the lines logged. Each used entry pairs a class id
 * with the wrapper that CDynamicModuleManager::GetInstance gives for a module, and an entry with a
 * null wrapper closes the table. Name buffers start out filled with a pattern, which SlotText
 * reads back to tell an untouched slot from a complete, cut or overrun one. The last test checks
 * the wrappers themselves.
 */
#include "module_host/ModuleTable.h"

#include "module_host/DynamicModuleManager.h"
#include "module_host/Exports.h"
#include "tests/module_host/TestModule.h"
#include "tests/support/DebugStreamCapture.h"
#include "tests/support/LogCapture.h"
#include "tools/standin_daemon/RawSlots.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using DynamicModuleHost::CDynamicModuleManager;
using DynamicModuleHost::kModuleNameSlot;
using DynamicModuleHost::ModuleTableEntry;
using ModuleHostTest::CTestModule;
using ModuleHostTest::Journal;
using TestSupport::LogCapture;

const Common::GUID kFirstId = {0xF1000000, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const Common::GUID kSecondId = {0xF2000000, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
const Common::GUID kUntouched = {0xCCCCCCCC, 0xCCCC, 0xCCCC, {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}};
constexpr wchar_t kFill = 0xBEEF;

// A caller's name buffer of `slots` slots, filled with a pattern so that every
// character written shows.
std::vector<wchar_t> NameBuffer(size_t slots)
{
    return std::vector<wchar_t>(slots * kModuleNameSlot, kFill);
}

// What a slot holds: the name up to its terminator, then how many characters
// after the terminator still hold the pattern.
std::wstring SlotText(const std::vector<wchar_t>& buffer, size_t slot)
{
    const wchar_t* begin = buffer.data() + slot * kModuleNameSlot;
    const wchar_t* end = begin + kModuleNameSlot;
    const wchar_t* nul = std::find(begin, end, L'\0');
    // No terminator means either a slot still full of the pattern or one that was written without
    // an end, such as a name that takes up all kModuleNameSlot characters.
    if (nul == end)
        return std::count(begin, end, kFill) == static_cast<ptrdiff_t>(kModuleNameSlot) ? L"<untouched>" : L"<cut>";
    // When the terminator is the slot's last character this range is empty and all_of yields true,
    // so a name of kModuleNameSlot - 1 characters reads back plainly.
    const bool restUntouched = std::all_of(nul + 1, end, [](wchar_t c) { return c == kFill; });
    return std::wstring(begin, nul) + (restUntouched ? L"" : L"<written past the terminator>");
}

class ModuleTable : public testing::Test
{
protected:
    // The order of these members matters: the modules take the journal and the table takes the
    // modules, and members are initialised from top to bottom.
    Journal journal;
    CTestModule first{L"First", journal, "F"};
    CTestModule second{L"Second", journal, "S"};
    ModuleTableEntry table[3] = {{kFirstId, CDynamicModuleManager::GetInstance(&first)},
                                 {kSecondId, CDynamicModuleManager::GetInstance(&second)},
                                 {{}, nullptr}};
};

TEST_F(ModuleTable, CreateModuleSelectsTheFirstOrTheNamedModule)
{
    // Null and "*" pick the first entry whatever its name, but "**" is just a name that no module
    // has. Apart from case the whole name must match, so "Second module" does not find "Second".
    const struct
    {
        const wchar_t* name;
        DynamicModuleHost::IDynamicModule* wrapper;
    } cases[] = {
        {nullptr, table[0].module},
        {L"*", table[0].module},
        {L"Second", table[1].module},
        {L"second", table[1].module},
        {L"FIRST", table[0].module},
        {L"Third", nullptr},
        {L"", nullptr},
        {L"**", nullptr},
        {L"Second module", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.name ? TestSupport::Narrow(c.name) : "(null)"));
        LogCapture capture(Common::kLogNote);
        EXPECT_EQ(DynamicModuleHost::CreateModule(table, c.name), c.wrapper);
        // Built for each case, the null name included, hence the guard; it is compared only where
        // no wrapper is expected.
        const std::vector<std::wstring> report = {
            L"Error 14 in function DynamicModuleHost::CreateModule: Could not found daemon module " +
            std::wstring(c.name ? c.name : L"")};
        EXPECT_EQ(capture.Lines(), c.wrapper ? std::vector<std::wstring>{} : report);
    }
}

TEST_F(ModuleTable, GetCLSIDFromModuleNameComparesCaseSensitively)
{
    // "*" and null are no shortcuts to the first module here, as they are for CreateModule: both
    // give 14 and leave the output alone.
    const struct
    {
        const wchar_t* name;
        int result;
        Common::GUID classId;
    } cases[] = {
        {L"First", 0, kFirstId}, {L"Second", 0, kSecondId}, {L"second", 14, kUntouched},
        {L"*", 14, kUntouched},  {nullptr, 14, kUntouched},
    };
    for (const auto& c : cases)
    {
        const std::wstring name = c.name ? c.name : L"(null)";
        SCOPED_TRACE(TestSupport::Narrow(name));
        LogCapture capture(Common::kLogNote);
        Common::GUID out = kUntouched;
        EXPECT_EQ(DynamicModuleHost::GetCLSIDFromModuleName(table, &out, c.name), c.result);
        EXPECT_EQ(out, c.classId);
        EXPECT_EQ(capture.Lines().size(), c.result ? 1u : 0u);
        if (c.result)
        {
            EXPECT_EQ(capture.Lines()[0], L"Error 14 in function DynamicModuleHost::GetCLSIDFromModuleName: Could "
                                          L"not found module with name " +
                                              name);
        }
    }
}

TEST_F(ModuleTable, GetModuleNamesFillsOneSlotPerModule)
{
    const std::wstring tooSmall = L"Error 10 in function DynamicModuleHost::GetModuleNames: Module names container "
                                  L"has not enough memory to add all available modules names";
    const struct
    {
        // Too few slots are not refused up front: with 1 slot for two modules "First" is written
        // before the call returns 10, so a caller can find its buffer partly filled after a
        // failure. With 3, the slot beyond the last module stays untouched.
        unsigned int count;
        int result;
        const wchar_t* slot0;
        const wchar_t* slot1;
        const wchar_t* slot2;
    } cases[] = {
        {3, 0, L"First", L"Second", L"<untouched>"},
        {2, 0, L"First", L"Second", L"<untouched>"},
        {1, 10, L"First", L"<untouched>", L"<untouched>"},
        {0, 10, L"<untouched>", L"<untouched>", L"<untouched>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        LogCapture capture(Common::kLogNote);
        std::vector<wchar_t> buffer = NameBuffer(3);
        EXPECT_EQ(DynamicModuleHost::GetModuleNames(table, buffer.data(), c.count), c.result);
        EXPECT_EQ(SlotText(buffer, 0), c.slot0);
        EXPECT_EQ(SlotText(buffer, 1), c.slot1);
        EXPECT_EQ(SlotText(buffer, 2), c.slot2);
        EXPECT_EQ(capture.Lines(), c.result ? std::vector<std::wstring>{tooSmall} : std::vector<std::wstring>{});
    }
}

TEST(ModuleTableNames, ANameFitsItsSlotWithItsTerminatorOrIsRefused)
{
    // The two sides of the limit: kModuleNameSlot - 1 characters and the terminator fill the slot
    // exactly, while one character more leaves no room for the terminator. That name is refused
    // with nothing written, not shortened.
    for (size_t length : {kModuleNameSlot - 1, kModuleNameSlot})
    {
        SCOPED_TRACE(length);
        Journal journal;
        const std::wstring name(length, L'n');
        CTestModule module(name.c_str(), journal, "N");
        const ModuleTableEntry table[] = {{kFirstId, CDynamicModuleManager::GetInstance(&module)}, {{}, nullptr}};
        LogCapture capture(Common::kLogNote);
        std::vector<wchar_t> buffer = NameBuffer(1);
        const bool fits = length < kModuleNameSlot;
        // One slot is enough for one module, so the 10 comes from the length of the name; the log
        // line tells it from a lack of slots.
        EXPECT_EQ(DynamicModuleHost::GetModuleNames(table, buffer.data(), 1), fits ? 0 : 10);
        EXPECT_EQ(SlotText(buffer, 0), fits ? name : L"<untouched>");
        EXPECT_EQ(capture.Lines(),
                  fits
                      ? std::vector<std::wstring>{}
                      : std::vector<std::wstring>{
                            L"Error 10 in function DynamicModuleHost::GetModuleNames: Size of a module name exceeded"});
    }
}

// A table whose wrapper could not be made holds a null wrapper in its first entry.
TEST(ModuleTableEmpty, ReadsAsEmpty)
{
    // The class id is set, yet the null wrapper alone makes the entry count as the end of the
    // table.
    const ModuleTableEntry table[] = {{kFirstId, nullptr}, {{}, nullptr}};
    LogCapture capture(Common::kLogNote);
    EXPECT_EQ(DynamicModuleHost::CreateModule(table, nullptr), nullptr);
    EXPECT_EQ(DynamicModuleHost::CreateModule(table, L"First"), nullptr);
    Common::GUID out = kUntouched;
    EXPECT_EQ(DynamicModuleHost::GetCLSIDFromModuleName(table, &out, L"First"), 14);
    EXPECT_EQ(out, kUntouched);
    std::vector<wchar_t> buffer = NameBuffer(1);
    // Having no names to write is a success, unlike a lookup that finds nothing: the call returns
    // 0 and logs no line.
    EXPECT_EQ(DynamicModuleHost::GetModuleNames(table, buffer.data(), 1), 0);
    EXPECT_EQ(SlotText(buffer, 0), L"<untouched>");
    // One capture spans all the calls, so the order of the lines is checked too. A null name is
    // logged as "(null)".
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::wstring>{
                  L"Error 14 in function DynamicModuleHost::CreateModule: Could not found daemon module (null)",
                  L"Error 14 in function DynamicModuleHost::CreateModule: Could not found daemon module First",
                  L"Error 14 in function DynamicModuleHost::GetCLSIDFromModuleName: Could not found module with name "
                  L"First"}));
}

TEST(DynamicModuleManager, HandsOutOneWrapperPerModule)
{
    Journal journal;
    CTestModule first(L"First", journal, "F");
    CTestModule second(L"Second", journal, "S");
    void* wrapper = CDynamicModuleManager::GetInstance(&first);
    EXPECT_EQ(CDynamicModuleManager::GetInstance(&first), wrapper);
    EXPECT_NE(CDynamicModuleManager::GetInstance(&second), wrapper);
    EXPECT_EQ(StandIn::WrapperCall::GetInterfaceVersion(wrapper), 0x01010000u);
    // The cast gives the address of the IModule part, which is what the wrapper returns; the
    // address of the whole test module could differ from it.
    EXPECT_EQ(StandIn::WrapperCall::GetModule(wrapper), static_cast<Daemon::IModule*>(&first));
}
} // namespace
