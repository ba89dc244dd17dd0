/*
 * Loads HalvornProfile.dll and checks from the outside what its entry points return, what they
 * write into the caller's memory and which error lines they emit. SetUp adds the companion to the
 * daemon manager and loads the library; ManagedModule then fetches the profile module and connects
 * it to that manager, which records the states it is notified of. The life cycle runs in the order
 * Init, Start, Stop, Uninit, with events able to take the place of Start and Stop. The captured
 * stream is compared as a whole, so an extra line fails a test just as a missing one does.
 */
#include "tools/standin_daemon/ModuleLibrary.h"

#include "module_host/ModuleEventHandler.h"
#include "tests/module_host/TestModule.h"
#include "tests/support/DebugStreamCapture.h"
#include "tools/standin_daemon/CompanionModule.h"
#include "tools/standin_daemon/RawSlots.h"
#include "tools/standin_daemon/StandInDaemonManager.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using DynamicModuleHost::kModuleNameSlot;
using ModuleHostTest::Joined;
using TestSupport::DebugStreamCapture;
using TestSupport::Narrow;
namespace ModuleCall = StandIn::ModuleCall;

const Common::GUID kProfileClassId = {0xCA6B39D0, 0xA891, 0x11E5, {0x83, 0x68, 0xF0, 0x79, 0x59, 0x60, 0x7B, 0xB1}};
// Put into an output before a call, so that a failing call which writes to it anyway is noticed.
const Common::GUID kUntouched = {0xCCCCCCCC, 0xCCCC, 0xCCCC, {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}};

// The library as the daemon meets it: loaded from the build folder and
// reached only through its entry points and the contracts' slots. The
// library's own logger writes its error lines to the debugger stream, each
// twice while no debugger is attached.
class ModuleLibrary : public testing::Test
{
protected:
    void SetUp() override
    {
        manager.AddModule(kCompanionModuleClassId, &companion);
        ASSERT_TRUE(Load()) << GetLastError();
    }
    bool Load() { return library.Load(StandIn::PathBesideExecutable(L"HalvornProfile.dll").c_str()); }

    static std::string Reported(const std::wstring& line) { return Narrow(line) + "\n" + Narrow(line) + "\n"; }

    // The profile module, handed the daemon's manager, whose notices record its state.
    void* ManagedModule()
    {
        void* wrapper = library.CreateModule(L"HalvornProfile");
        void* module = wrapper ? StandIn::WrapperCall::GetModule(wrapper) : nullptr;
        if (module)
        {
            // The watch is set up before the module learns of the manager, so a notice sent from
            // SetManager onwards finds it in place.
            manager.Watch(module);
            ModuleCall::SetManager(module, &manager);
        }
        return module;
    }

    // Members are destroyed in reverse order: `library` goes first, while the manager and the
    // companion that its module was given still exist.
    DebugStreamCapture stream;
    ModuleHostTest::ScopedTestProduct product;
    StandIn::CCompanionModule companion;
    StandIn::CDaemonManager manager;
    StandIn::CModuleLibrary library;
};

TEST_F(ModuleLibrary, CreateModuleSelectsTheProfileModuleByNameWithoutRegardToCase)
{
    // This wrapper is the reference for the table below: null, "*" and the other spellings in case
    // must give this very pointer, not just one that is not null.
    void* profile = library.CreateModule(L"HalvornProfile");
    ASSERT_NE(profile, nullptr);
    EXPECT_STREQ(ModuleCall::GetName(StandIn::WrapperCall::GetModule(profile)), L"HalvornProfile");
    const struct
    {
        const wchar_t* name;
        bool found;
    } cases[] = {
        {nullptr, true},
        {L"*", true},
        {L"halvornprofile", true},
        {L"HALVORNPROFILE", true},
        {L"Halvorn Profile", false},
        {L"Halvorn", false},
        {L"HalvornProfiles", false},
        {L"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name ? Narrow(c.name) : "(null)");
        // Cleared for each case, so that the comparison after the call sees the lines of this case
        // alone.
        stream.Clear();
        EXPECT_EQ(library.CreateModule(c.name), c.found ? profile : nullptr);
        // The string is built from c.name only when the name is not to be found, so the null name,
        // which is found, never reaches the std::wstring constructor.
        EXPECT_EQ(stream.Joined(),
                  c.found ? ""
                          : Reported(L"Error 14 in function DynamicModuleHost::CreateModule: Could not found "
                                     L"daemon module " +
                                     std::wstring(c.name)));
    }
}

TEST_F(ModuleLibrary, GetCLSIDFromModuleNameAnswersOnlyTheExactName)
{
    // Stricter than CreateModule: a difference in case or a null name gives 14 here, and the
    // output keeps its pattern.
    const struct
    {
        const wchar_t* name;
        int result;
        Common::GUID classId;
    } cases[] = {
        {L"HalvornProfile", 0, kProfileClassId},
        {L"halvornprofile", 14, kUntouched},
        {L"Halvorn Profile", 14, kUntouched},
        {nullptr, 14, kUntouched},
    };
    for (const auto& c : cases)
    {
        const std::wstring name = c.name ? c.name : L"(null)";
        SCOPED_TRACE(Narrow(name));
        stream.Clear();
        Common::GUID out = kUntouched;
        EXPECT_EQ(library.GetCLSIDFromModuleName(&out, c.name), c.result);
        EXPECT_EQ(out, c.classId);
        EXPECT_EQ(stream.Joined(), c.result ? Reported(L"Error 14 in function "
                                                       L"DynamicModuleHost::GetCLSIDFromModuleName: Could not found "
                                                       L"module with name " +
                                                       name)
                                            : "");
    }
}

TEST_F(ModuleLibrary, GetModuleNamesWritesTheNameAndItsTerminatorOnly)
{
    constexpr wchar_t kFill = 0xBEEF;
    const struct
    {
        // Counted in slots of kModuleNameSlot characters, not in characters. One slot is enough
        // for the library's one module; with 0 the call returns 10 and the buffer stays as it was.
        unsigned int count;
        int result;
    } cases[] = {{2, 0}, {1, 0}, {0, 10}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        stream.Clear();
        std::vector<wchar_t> buffer(2 * kModuleNameSlot, kFill);
        EXPECT_EQ(library.GetModuleNames(buffer.data(), c.count), c.result);
        std::vector<wchar_t> expected(2 * kModuleNameSlot, kFill);
        if (c.result == 0)
        {
            const std::wstring name = L"HalvornProfile";
            // The + 1 includes the terminator. Everything after it is expected to keep the fill,
            // so a call that padded the rest of the slot with zeros would fail the comparison.
            std::copy(name.c_str(), name.c_str() + name.size() + 1, expected.begin());
        }
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(stream.Joined(), c.result ? Reported(L"Error 10 in function DynamicModuleHost::GetModuleNames: "
                                                       L"Module names container has not enough memory to add all "
                                                       L"available modules names")
                                            : "");
    }
}

// A daemon that passes no room for the answer gets 11, not a write through null.
TEST_F(ModuleLibrary, RefusesANullOutputWithCode11)
{
    EXPECT_EQ(library.GetCLSIDFromModuleName(nullptr, L"HalvornProfile"), 11);
    // The null output is refused ahead of the other checks: with a valid output, a null name gives
    // 14, and a count of 0 gives 10 in the calls below.
    EXPECT_EQ(library.GetCLSIDFromModuleName(nullptr, nullptr), 11);
    EXPECT_EQ(library.GetModuleNames(nullptr, 1), 11);
    EXPECT_EQ(library.GetModuleNames(nullptr, 0), 11);
    const std::string clsid =
        Reported(L"Error 11 (invalid parameter) in function DynamicModuleHost::GetCLSIDFromModuleName");
    const std::string names = Reported(L"Error 11 (invalid parameter) in function DynamicModuleHost::GetModuleNames");
    EXPECT_EQ(stream.Joined(), clsid + clsid + names + names);
}

TEST_F(ModuleLibrary, HandsOutOneWrapperThatKeepsTheModule)
{
    void* wrapper = library.CreateModule(nullptr);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(StandIn::WrapperCall::GetInterfaceVersion(wrapper), 0x01010000u);
    void* module = StandIn::WrapperCall::GetModule(wrapper);
    // Compared as raw addresses: both interface ids must lead to the pointer the wrapper holds, so
    // a caller can use either answer as the module.
    EXPECT_EQ(ModuleCall::QueryInterface(module, Daemon::IModule::kIid), module);
    EXPECT_EQ(ModuleCall::QueryInterface(module, Common::IExtensible::kIid), module);
    EXPECT_STREQ(ModuleCall::GetName(module), L"HalvornProfile");
    EXPECT_STREQ(ModuleCall::GetFriendlyName(module), L"Halvorn Profile");
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateNone);
    // Releasing does not end the wrapper: the next CreateModule returns the same address, and the
    // wrapper still holds the same module.
    library.ReleaseModule(wrapper);
    EXPECT_EQ(library.CreateModule(L"HalvornProfile"), wrapper);
    EXPECT_EQ(StandIn::WrapperCall::GetModule(wrapper), module);
    EXPECT_EQ(stream.Joined(), "");
}

TEST_F(ModuleLibrary, DrivesTheProfileModuleThroughItsLifeCycle)
{
    void* module = ManagedModule();
    ASSERT_NE(module, nullptr);
    void* requester = manager.AsRequester();

    EXPECT_EQ(ModuleCall::Init(module, requester), 0);
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateInitialised);
    EXPECT_EQ(ModuleCall::Start(module, requester), 0);
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateStarted);
    ModuleCall::Stop(module, requester);
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateInitialised);
    ModuleCall::Uninit(module, requester);
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateNone);
    // The comparison covers the whole record, so a notice sent twice, left out or out of order
    // changes the string and fails.
    EXPECT_EQ(Joined(manager.NoticeStates()), "0 2 1 0");
    EXPECT_EQ(ModuleCall::Notify(module, 1, 2), 0);
    EXPECT_EQ(stream.Joined(), "");
}

TEST_F(ModuleLibrary, TheProfileModuleTakesEventsThroughItsEventHandler)
{
    void* module = ManagedModule();
    ASSERT_NE(module, nullptr);
    void* provider = StandIn::ExtensionProviderOf(module);
    void* handler = StandIn::GetExtension(provider, Daemon::kExtensionEventHandler);
    ASSERT_NE(handler, nullptr);
    // These ids give null without a log line, whereas 5 below gives null and reports an error. The
    // stream is therefore checked between the two groups.
    for (uint32_t id : {0u, 2u, 3u, 4u})
        EXPECT_EQ(StandIn::GetExtension(provider, id), nullptr) << id;
    EXPECT_EQ(stream.Joined(), "");
    EXPECT_EQ(StandIn::GetExtension(provider, 5), nullptr);
    EXPECT_EQ(stream.Joined(),
              Reported(L"Error 11 in function Daemon::AModule::GetExtension: Asking for unknown extension 5"));

    EXPECT_EQ(ModuleCall::Init(module, manager.AsRequester()), 0);
    std::vector<uint32_t> states;
    // Start is not called here: the first 5 brings the module to 2. After the second 5, one 6 is
    // not enough, so the state stays at 2 through 6 and 7 and drops to 1 only on the last 6, when
    // two 6s have answered two 5s.
    for (uint32_t code : {5u, 5u, 6u, 7u, 6u})
    {
        EXPECT_EQ(StandIn::HandleEvent(handler, code), 0) << code;
        states.push_back(ModuleCall::GetState(module));
    }
    ModuleCall::Uninit(module, manager.AsRequester());
    EXPECT_EQ(Joined(states), "2 2 2 2 1");
    // The second 5, the first 6 and the 7 add no notice; the record equals that of a cycle driven
    // by Start and Stop.
    EXPECT_EQ(Joined(manager.NoticeStates()), "0 2 1 0");
}

TEST_F(ModuleLibrary, CanBeFreedAndLoadedAgain)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // SetUp has already loaded the library for round 0, so only the later round loads it here.
        if (round > 0)
        {
            ASSERT_TRUE(Load()) << GetLastError();
        }
        // Free ends the life of the previous round's module, so each round fetches the pointer
        // anew and hands over the manager again.
        void* module = ManagedModule();
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateNone);
        EXPECT_EQ(ModuleCall::Init(module, manager.AsRequester()), 0);
        EXPECT_EQ(ModuleCall::Start(module, manager.AsRequester()), 0);
        ModuleCall::Stop(module, manager.AsRequester());
        ModuleCall::Uninit(module, manager.AsRequester());
        ASSERT_TRUE(library.Free());
        // Free returning true is not proof that the library has gone, since another reference
        // would keep it mapped. A null handle shows that the next load starts afresh.
        EXPECT_EQ(GetModuleHandleW(L"HalvornProfile.dll"), nullptr);
    }
    // The manager outlives both rounds, so its record holds four states for each, one round after
    // the other.
    EXPECT_EQ(Joined(manager.NoticeStates()), "0 2 1 0 0 2 1 0");
    EXPECT_EQ(stream.Joined(), "");
}
} // namespace
