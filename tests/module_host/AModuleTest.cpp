/*
 * These tests drive a test module through the daemon's call interface and compare three records:
 * the results returned, the hooks written to a shared journal, and the module state seen at each
 * notice to the manager. Requests mostly come as short strings that one helper plays in order, so
 * a table row can describe a whole life cycle. Further tables cover hooks that throw and
 * dependencies that are missing, fail or lack an interface, where the order of the undo steps
 * matters. The remaining tests check re-entrant starts, extension lookup, interface queries, names
 * and the trace lines. Log output is captured and compared as well, so the wording of a message is
 * part of what is tested.
 */
#include "module_host/AModule.h"

#include "tests/module_host/TestModule.h"
#include "tests/support/LogCapture.h"
#include "tools/standin_daemon/RawSlots.h"
#include "tools/standin_daemon/StandInDaemonManager.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ModuleHostTest::CSilentObject;
using ModuleHostTest::CTestModule;
using ModuleHostTest::Joined;
using ModuleHostTest::Journal;
using TestSupport::LogCapture;
namespace ModuleCall = StandIn::ModuleCall;

// The cast to IModule has to come before the conversion to void*. The module has several interface
// bases, and a void* made straight from CTestModule could hold the address of another part of the
// object than the one the calls expect.
void* AsModule(CTestModule& module)
{
    return static_cast<Daemon::IModule*>(&module);
}

// Runs requests as the daemon sends them: I Init, U Uninit, S Start, T Stop,
// N Notify with 1, a digit the event with that code. Returns the results of
// those that answer.
std::string Drive(void* module, void* requester, const char* requests)
{
    // The handler is fetched before the first request runs, so a script can send an event to a
    // module that was never initialised, as the case "5" does.
    void* handler = StandIn::GetExtension(StandIn::ExtensionProviderOf(module), Daemon::kExtensionEventHandler);
    std::vector<uint32_t> results;
    for (const char* request = requests; *request; ++request)
        switch (*request)
        {
        case 'I': results.push_back(ModuleCall::Init(module, requester)); break;
        case 'U': ModuleCall::Uninit(module, requester); break;
        case 'S': results.push_back(ModuleCall::Start(module, requester)); break;
        case 'T': ModuleCall::Stop(module, requester); break;
        case 'N': results.push_back(static_cast<uint32_t>(ModuleCall::Notify(module, 0, 1))); break;
        // The character becomes its numeric value, so '5' sends event 5. A letter without a case
        // of its own would also land here and be sent as some larger code.
        default: results.push_back(StandIn::HandleEvent(handler, static_cast<uint32_t>(*request - '0'))); break;
        }
    return Joined(results);
}

// The module under test, driven by a stand-in daemon.
struct Harness
{
    // The journal and the manager are declared before the module because the module is handed
    // references to them. Members are destroyed in reverse order, so both outlive it.
    Journal journal;
    StandIn::CDaemonManager manager;
    CTestModule module{L"M", journal, "M"};

    Harness()
    {
        // The manager is told which module to watch before the module learns of the manager, so
        // the first notice already has a state to record.
        manager.Watch(AsModule(module));
        ModuleCall::SetManager(AsModule(module), &manager);
    }
    std::string Run(const char* requests) { return Drive(AsModule(module), manager.AsRequester(), requests); }
    std::string Notices() const { return Joined(manager.NoticeStates()); }
};

// One row gives a script, what the module's own hooks return, and the outcome expected in each
// record. Results, hooks and notices are lists separated by single spaces, and an empty string
// means that nothing was recorded.
struct RequestCase
{
    const char* requests;
    // The value OnInit returns whenever it is called; 0 lets the request succeed, and another
    // value is passed on as the result of Init.
    int onInit;
    int onStart;
    const char* results;
    const char* hooks;
    const char* notices; // the module's state as the manager sees it at each notice
    // The state after the whole script has run: 0 is none, 1 initialised and 2 started.
    uint32_t finalState;
};

// The notice for Init is sent after OnInit has succeeded but while the state still reads 0; those
// for Start, Stop and Uninit see 2, 1 and 0. In "ISSTTU" the second S only raises the start count
// to 2 and the first T lowers it to 1, so neither leaves a trace. The second T runs OnStop, giving
// the notices "0 2 1 0" in all.
const RequestCase kRequestCases[] = {
    // Only the steps of a count between 0 and 1 run hooks and send notices.
    {"IIU", 0, 0, "0 0", "M.OnInit", "0", 1},
    {"IIUU", 0, 0, "0 0", "M.OnInit M.OnUninit", "0 0", 0},
    {"ISTU", 0, 0, "0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
    {"ISSTTU", 0, 0, "0 0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
    {"ISTSTU", 0, 0, "0 0 0", "M.OnInit M.OnStart M.OnStop M.OnStart M.OnStop M.OnUninit", "0 2 1 2 1 0", 0},
    {"IUIU", 0, 0, "0 0", "M.OnInit M.OnUninit M.OnInit M.OnUninit", "0 0 0 0", 0},
    // Stop and Uninit without a count to balance do nothing: no count goes negative.
    {"TUIU", 0, 0, "0", "M.OnInit M.OnUninit", "0 0", 0},
    {"ISTTUUI", 0, 0, "0 0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit M.OnInit", "0 2 1 0 0", 1},
    {"ITSTU", 0, 0, "0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
    // Nothing starts before OnInit has succeeded.
    {"S", 0, 0, "12", "", "", 0},
    {"5", 0, 0, "12", "", "", 0},
    {"ISU", 20, 0, "20 12", "M.OnInit", "", 0},
    // A failed first Start leaves the count at 0.
    {"ISTU", 0, 22, "0 22", "M.OnInit M.OnStart M.OnUninit", "0 0", 0},
    // The last Uninit stops a module that is still started.
    {"ISU", 0, 0, "0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
    {"IISUU", 0, 0, "0 0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
    // Events 5 and 6 start and stop as Start and Stop do; other codes do nothing.
    {"I55667U", 0, 0, "0 0 0 0 0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
    {"I5TU", 0, 0, "0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
    {"I65TU", 0, 0, "0 0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0},
};

TEST(AModuleRequests, CountAndRunHooksOnlyBetweenZeroAndOne)
{
    for (const auto& c : kRequestCases)
    {
        // The script alone does not identify a row: "ISU" and "ISTU" both occur with different
        // hook results, so those are printed too.
        SCOPED_TRACE(testing::Message() << c.requests << " OnInit " << c.onInit << " OnStart " << c.onStart);
        // A new harness for each row keeps counts, journal and notices from leaking into the next
        // one.
        Harness daemon;
        daemon.module.initResult = c.onInit;
        daemon.module.startResult = c.onStart;
        LogCapture capture(Common::kLogNote);
        EXPECT_EQ(daemon.Run(c.requests), c.results);
        EXPECT_EQ(daemon.journal.Text(), c.hooks);
        EXPECT_EQ(daemon.Notices(), c.notices);
        EXPECT_EQ(ModuleCall::GetState(AsModule(daemon.module)), c.finalState);
        // Each refused start is reported once.
        const std::string results = std::string(" ") + c.results + " ";
        // The results are padded with a space at both ends so that 12 is matched as a whole number
        // even when first or last. "20 12" becomes " 20 12 " and counts one refusal.
        size_t refused = 0;
        // The search resumes one character further on, not past the match, because neighbouring
        // results share the space between them.
        for (size_t at = results.find(" 12 "); at != std::string::npos; at = results.find(" 12 ", at + 1))
            ++refused;
        EXPECT_EQ(capture.LinesWith(L"Error 12 (invalid operation in this context) in function Daemon::AModule::Start")
                      .size(),
                  refused);
    }
}

// While the Init notice is being sent the state still reads 0, yet a Start made from within it
// must be accepted. The module then ends up started although the daemon's script asked for Init
// alone.
TEST(AModuleRequests, StartFromInsideTheInitNoticeSucceeds)
{
    Harness daemon;
    void* module = AsModule(daemon.module);
    int startResult = -1;
    daemon.manager.OnNotice(
        [&](uint32_t)
        {
            // The manager has already stored the current notice when this runs, so a size of 1
            // means the Init notice. The nested Start sends a notice of its own, and the check
            // stops that one from starting the module again.
            if (daemon.manager.NoticeStates().size() == 1)
                startResult = ModuleCall::Start(module, daemon.manager.AsRequester());
        });
    EXPECT_EQ(daemon.Run("I"), "0");
    EXPECT_EQ(startResult, 0);
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateStarted);
    daemon.Run("TU");
    EXPECT_EQ(daemon.journal.Text(), "M.OnInit M.OnStart M.OnStop M.OnUninit");
    EXPECT_EQ(daemon.Notices(), "0 2 1 0");
}

// The daemon asks for another Start as the last Uninit stops the module: the
// module is already on its way out and stays down.
TEST(AModuleRequests, StartFromInsideTheLastUninitsStopNoticeIsRefused)
{
    Harness daemon;
    void* module = AsModule(daemon.module);
    int startResult = -1;
    // The value 99 is no module state, so the check below fails if the callback never reaches its
    // Start.
    uint32_t stateAfterStart = 99;
    daemon.manager.OnNotice(
        [&](uint32_t)
        {
            // The third notice is the one for the stop, after those for Init and Start. The script
            // has no T, so this stop comes from within Uninit.
            if (daemon.manager.NoticeStates().size() == 3)
            {
                startResult = ModuleCall::Start(module, daemon.manager.AsRequester());
                stateAfterStart = ModuleCall::GetState(module);
            }
        });
    LogCapture capture(Common::kLogNote);
    EXPECT_EQ(daemon.Run("ISU"), "0 0");
    EXPECT_EQ(startResult, Common::kErrorInvalidOperation);
    // At this point the module has stopped but OnUninit has not finished its part, so the state is
    // still initialised. It drops to none once the outer Uninit completes.
    EXPECT_EQ(stateAfterStart, Daemon::kModuleStateInitialised);
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateNone);
    EXPECT_EQ(daemon.journal.Text(), "M.OnInit M.OnStart M.OnStop M.OnUninit");
    EXPECT_EQ(daemon.Notices(), "0 2 1 0");
    EXPECT_EQ(capture.Lines(), (std::vector<std::wstring>{L"Error 12 (invalid operation in this context) in function "
                                                          L"Daemon::AModule::Start"}));
}

// Like RequestCase, but one hook throws instead of returning an error, and the row also gives the
// log line this must produce.
struct ThrowCase
{
    const char* hook;
    // True makes the hook throw a standard exception, whose text appears in the log. False makes
    // it throw something else, which is logged as "unknown exception".
    bool standard;
    const char* requests;
    const char* results;
    const char* hooks;
    const char* notices;
    uint32_t finalState;
    // The function named here is mostly the request that was entered, not the hook: an OnStop that
    // throws is reported under Stop, HandleEvent or Uninit, depending on which one led to it.
    const wchar_t* line;
};

// In "ISTU" with a throwing OnStart, Start answers 4 and the start count returns to 0. The T that
// follows therefore finds nothing to stop, and OnStop is absent from the hooks.
const ThrowCase kThrowCases[] = {
    // A hook whose result counts fails its request as code 4 would, and rolls it back.
    {"OnInit", true, "ISU", "4 12", "M.OnInit", "", 0,
     L"Error 4 in function Daemon::AModule::Init: STL exception: M.OnInit failed"},
    {"OnStart", true, "ISTU", "0 4", "M.OnInit M.OnStart M.OnUninit", "0 0", 0,
     L"Error 4 in function Daemon::AModule::Start: STL exception: M.OnStart failed"},
    {"OnStart", false, "I5U", "0 4", "M.OnInit M.OnStart M.OnUninit", "0 0", 0,
     L"Error 4 in function Daemon::AModule::HandleEvent: STL exception: unknown exception"},
    {"EnumDependencies", false, "IU", "4", "", "", 0,
     L"Error 4 in function Daemon::AModule::LoadDependencies: STL exception: unknown exception"},
    {"OnNotify", false, "INU", "0 4", "M.OnInit M.OnUninit", "0 0", 0,
     L"Error 4 in function Daemon::AModule::Notify: STL exception: unknown exception"},
    // One whose result is not looked at leaves its request to finish.
    {"OnStop", true, "ISTU", "0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0,
     L"Error 4 in function Daemon::AModule::Stop: STL exception: M.OnStop failed"},
    {"OnStop", false, "I56U", "0 0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0,
     L"Error 4 in function Daemon::AModule::HandleEvent: STL exception: unknown exception"},
    {"OnStop", true, "ISU", "0 0", "M.OnInit M.OnStart M.OnStop M.OnUninit", "0 2 1 0", 0,
     L"Error 4 in function Daemon::AModule::Uninit: STL exception: M.OnStop failed"},
    {"OnUninit", false, "IU", "0", "M.OnInit M.OnUninit", "0 0", 0,
     L"Error 4 in function Daemon::AModule::Uninit: STL exception: unknown exception"},
};

TEST(AModuleRequests, AHookThatThrowsIsReportedAndNothingCrossesTheInterface)
{
    for (const auto& c : kThrowCases)
    {
        SCOPED_TRACE(testing::Message() << c.hook << " " << c.requests);
        Harness daemon;
        daemon.module.throwingHook = c.hook;
        daemon.module.throwsStandard = c.standard;
        LogCapture capture(Common::kLogNote);
        EXPECT_EQ(daemon.Run(c.requests), c.results);
        EXPECT_EQ(daemon.journal.Text(), c.hooks);
        EXPECT_EQ(daemon.Notices(), c.notices);
        EXPECT_EQ(ModuleCall::GetState(AsModule(daemon.module)), c.finalState);
        // Filtering is needed because a row may log other lines: in the first one, the Start after
        // the failed Init adds an Error 12. Comparing the whole list also proves that the
        // exception was reported once, not again at an outer level.
        EXPECT_EQ(capture.LinesWith(L"Error 4 "), std::vector<std::wstring>{c.line});
    }
}

// An exception from outside the hooks, here the requester's own query, stops at the request.
TEST(AModuleRequests, ARequesterThatThrowsGetsCode4AndChangesNothing)
{
    Harness daemon;
    ModuleHostTest::CThrowingObject requester;
    void* module = AsModule(daemon.module);
    LogCapture capture(Common::kLogNote);
    // The module is driven with a requester whose query throws, so Init fails with 4 before any
    // hook has run.
    EXPECT_EQ(Drive(module, &requester, "I"), "4");
    EXPECT_EQ(daemon.Run("I"), "0");
    // Only Start answers in this script, hence a single 4. Stop and Uninit return nothing, so
    // their failures show up in the log lines checked below.
    EXPECT_EQ(Drive(module, &requester, "STU"), "4");
    // Had the failing Uninit lowered the count, the module would be down by now. The one Init that
    // succeeded still stands and is balanced by the U that follows.
    EXPECT_EQ(ModuleCall::GetState(module), Daemon::kModuleStateInitialised);
    daemon.Run("U");
    EXPECT_EQ(daemon.journal.Text(), "M.OnInit M.OnUninit");
    EXPECT_EQ(capture.LinesWith(L"Error 4 "),
              (std::vector<std::wstring>{L"Error 4 in function Daemon::AModule::Init: STL exception: query failed",
                                         L"Error 4 in function Daemon::AModule::Start: STL exception: query failed",
                                         L"Error 4 in function Daemon::AModule::Stop: STL exception: query failed",
                                         L"Error 4 in function Daemon::AModule::Uninit: STL exception: query failed"}));
}

// A module that was never given a manager must still go through its whole life cycle: it sends no
// notices, and a lookup of another module finds nothing.
TEST(AModuleRequests, RunWithoutAManager)
{
    Journal journal;
    CTestModule module(L"M", journal, "M");
    const Common::GUID optional = {0xD0000041, 0, 0, {}};
    // The dependency is optional, so failing to find it does not fail Init. The empty interface id
    // and the null pointer mean that no interface is asked for.
    module.dependencies = {{optional, {}, nullptr, Daemon::kDependencyOptional}};
    EXPECT_EQ(module.FindModule(optional), nullptr);
    CSilentObject requester;
    EXPECT_EQ(Drive(AsModule(module), &requester, "ISTU"), "0 0");
    EXPECT_EQ(journal.Text(), "M.OnInit M.OnStart M.OnStop M.OnUninit");
}

// Dependencies: modules A, B, C of the daemon that M declares in this order.
Common::GUID ClassIdOf(char tag)
{
    // The tag's character code fills the low byte of the first field, so 'B' (0x42) gives the id
    // that begins with D0000042 in the expected log lines.
    return {0xD0000000u + static_cast<uint32_t>(tag), 0, 0, {}};
}
const Common::GUID kWanted = {0x1F1F1F1F, 0x2F2F, 0x3F3F, {0x4F, 0x4F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F}};
// A marker that is neither null nor a real object, used to show that Init really writes to the
// output pointer, even when it fails. It must never be dereferenced.
void* const kUnset = reinterpret_cast<void*>(1);

// Describes one dependency of M. The defaults make {'A'} a required module that is present,
// succeeds in both hooks and has no part in an interface lookup.
struct DependencySetup
{
    char tag;
    bool optional = false;
    bool inDaemon = true;
    int onInit = 0;
    int onStart = 0;
    // Wanting is on M's side and offering on the dependency's, so a row can set the first without
    // the second to get a missing interface.
    bool wantsInterface = false;
    bool offersInterface = false;
};

// One arrangement of dependencies and the result of taking M through Init, Start, Stop and Uninit.
// The fields left out of a row stand for success and a silent log.
struct DependencyCase
{
    const char* name;
    std::vector<DependencySetup> dependencies;
    const char* hooks;             // Init | Start | Stop | Uninit, as far as they run
    const wchar_t* line = nullptr; // the one line logged, if any
    // What M's Init must answer, which may come from a dependency. The value M's own OnInit
    // returns is set apart from it, in ownInit.
    int initResult = 0;
    int startResult = 0;
    int ownInit = 0;
    int ownStart = 0;
};

const DependencyCase kDependencyCases[] = {
    {.name = "AllRequiredFound",
     .dependencies = {{'A'}, {'B'}, {'C'}},
     .hooks = "A.OnInit B.OnInit C.OnInit M.OnInit | A.OnStart B.OnStart C.OnStart M.OnStart | "
              "M.OnStop C.OnStop B.OnStop A.OnStop | M.OnUninit C.OnUninit B.OnUninit A.OnUninit"},
    {.name = "RequiredNotFound",
     .dependencies = {{'A'}, {.tag = 'B', .inDaemon = false}, {'C'}},
     .hooks = "",
     .line = L"Error 14 in function Daemon::AModule::LoadDependencies: Module M requires dependent module "
             L"{D0000042-0000-0000-0000-000000000000}, which was not found in the daemon. Update your daemon module "
             L"list accordingly.",
     .initResult = 14},
    {.name = "OptionalNotFound",
     .dependencies = {{'A'}, {.tag = 'B', .optional = true, .inDaemon = false}, {'C'}},
     .hooks = "A.OnInit C.OnInit M.OnInit | A.OnStart C.OnStart M.OnStart | M.OnStop C.OnStop A.OnStop | "
              "M.OnUninit C.OnUninit A.OnUninit",
     .line = L"Optional dependency {D0000042-0000-0000-0000-000000000000} not found for module M"},
    {.name = "RequiredFailsInit",
     .dependencies = {{'A'}, {'B'}, {.tag = 'C', .onInit = 20}},
     .hooks = "A.OnInit B.OnInit C.OnInit B.OnUninit A.OnUninit",
     .initResult = 20},
    {.name = "OptionalFailsInit",
     .dependencies = {{'A'}, {.tag = 'B', .optional = true, .onInit = 20}, {'C'}},
     .hooks = "A.OnInit B.OnInit C.OnInit M.OnInit | A.OnStart C.OnStart M.OnStart | M.OnStop C.OnStop A.OnStop | "
              "M.OnUninit C.OnUninit A.OnUninit"},
    {.name = "OwnInitFails",
     .dependencies = {{'A'}, {'B'}},
     .hooks = "A.OnInit B.OnInit M.OnInit B.OnUninit A.OnUninit",
     .initResult = 20,
     .ownInit = 20},
    {.name = "RequiredFailsStart",
     .dependencies = {{'A'}, {'B'}, {.tag = 'C', .onStart = 22}},
     .hooks = "A.OnInit B.OnInit C.OnInit M.OnInit | A.OnStart B.OnStart C.OnStart B.OnStop A.OnStop | "
              "M.OnUninit C.OnUninit B.OnUninit A.OnUninit",
     .startResult = 22},
    {.name = "OwnStartFails",
     .dependencies = {{'A'}, {'B'}},
     .hooks = "A.OnInit B.OnInit M.OnInit | A.OnStart B.OnStart M.OnStart B.OnStop A.OnStop | "
              "M.OnUninit B.OnUninit A.OnUninit",
     .startResult = 22,
     .ownStart = 22},
    {.name = "InterfaceAnswered",
     .dependencies = {{.tag = 'A', .wantsInterface = true, .offersInterface = true}},
     .hooks = "A.OnInit M.OnInit | A.OnStart M.OnStart | M.OnStop A.OnStop | M.OnUninit A.OnUninit"},
    {.name = "OptionalInterfaceMissing",
     .dependencies = {{.tag = 'A', .optional = true, .wantsInterface = true}, {'B'}},
     .hooks = "A.OnInit B.OnInit M.OnInit | A.OnStart B.OnStart M.OnStart | M.OnStop B.OnStop A.OnStop | "
              "M.OnUninit B.OnUninit A.OnUninit",
     .line = L"Optional interface {1F1F1F1F-2F2F-3F3F-4F4F-5F5F5F5F5F5F} not found in daemon module A for module M."},
    {.name = "RequiredInterfaceMissing",
     .dependencies = {{.tag = 'A', .wantsInterface = true, .offersInterface = true},
                      {.tag = 'B', .wantsInterface = true},
                      {'C'}},
     .hooks = "A.OnInit B.OnInit C.OnInit C.OnUninit B.OnUninit A.OnUninit",
     .line = L"Error 14 in function Daemon::AModule::InitDependencies: Module M requires interface "
             L"{1F1F1F1F-2F2F-3F3F-4F4F-5F5F5F5F5F5F}, which was not found in daemon module B.",
     .initResult = 14},
};

// Dependencies go up in declared order before M and come down in reverse after it. A failure on
// the way up undoes exactly the steps that had succeeded, last one first.
TEST(AModuleDependencies, LoadInitStartAndRollBackInReverseOrder)
{
    for (const auto& c : kDependencyCases)
    {
        SCOPED_TRACE(c.name);
        Harness daemon;
        daemon.module.initResult = c.ownInit;
        daemon.module.startResult = c.ownStart;
        std::vector<std::unique_ptr<CTestModule>> dependencies;
        // The vector gets its full size at once because the module is given addresses of its
        // elements, which growing it would invalidate.
        std::vector<void*> outs(c.dependencies.size(), kUnset);
        // The array has room for three names, so a case may declare at most three dependencies.
        std::wstring names[3];
        for (size_t i = 0; i < c.dependencies.size(); ++i)
        {
            const DependencySetup& setup = c.dependencies[i];
            names[i] = std::wstring(1, static_cast<wchar_t>(setup.tag));
            // Each module is allocated on its own so that its address stays valid for the manager
            // while the vector grows. All of them write to the daemon's journal, which puts their
            // hooks in one common order.
            auto& dependency = *dependencies.emplace_back(
                std::make_unique<CTestModule>(names[i].c_str(), daemon.journal, std::string(1, setup.tag)));
            dependency.initResult = setup.onInit;
            dependency.startResult = setup.onStart;
            if (setup.offersInterface)
                dependency.Offer(kWanted);
            // An absent dependency is still constructed but never registered, so the lookup fails
            // while the checks by index below keep working.
            if (setup.inDaemon)
                daemon.manager.AddModule(ClassIdOf(setup.tag), &dependency);
            // A null output pointer is how a dependency says that it needs no interface, so the id
            // passed beside it has no effect then.
            daemon.module.dependencies.push_back({ClassIdOf(setup.tag), kWanted,
                                                  setup.wantsInterface ? &outs[i] : nullptr,
                                                  setup.optional ? Daemon::kDependencyOptional : 0});
        }
        LogCapture capture(Common::kLogNote);

        const int initResult = ModuleCall::Init(AsModule(daemon.module), daemon.manager.AsRequester());
        EXPECT_EQ(initResult, c.initResult);
        for (size_t i = 0; i < c.dependencies.size(); ++i)
        {
            if (c.dependencies[i].wantsInterface)
            {
                // The pointer must be the very object the dependency offered. After a failed Init
                // it must be null even for a dependency that had answered: in
                // "RequiredInterfaceMissing" A offers the interface, but M may not keep it.
                EXPECT_EQ(outs[i], initResult == 0 && c.dependencies[i].offersInterface
                                       ? static_cast<void*>(&dependencies[i]->offered)
                                       : nullptr);
            }
        }
        std::string hooks = daemon.journal.Text();
        if (initResult == 0)
        {
            // Runs one step of the life cycle and appends its hooks after a bar. Clearing the
            // journal first keeps the hooks of earlier steps from being repeated, and those of
            // Init were copied out above.
            auto phase = [&](const char* requests)
            {
                daemon.journal.Clear();
                const std::string result = daemon.Run(requests);
                hooks += " | " + daemon.journal.Text();
                return result;
            };
            EXPECT_EQ(phase("S"), std::to_string(c.startResult));
            // After a failed Start there is nothing to stop, so the expected hooks go straight
            // from the start part to the uninit part.
            if (c.startResult == 0)
                phase("T");
            phase("U");
        }
        EXPECT_EQ(hooks, c.hooks);
        for (size_t i = 0; i < c.dependencies.size(); ++i)
        {
            // However far the case got, each dependency must end up down and each output pointer
            // empty, so no count or pointer is left over from a partial Init.
            EXPECT_EQ(ModuleCall::GetState(AsModule(*dependencies[i])), Daemon::kModuleStateNone) << i;
            if (c.dependencies[i].wantsInterface)
            {
                EXPECT_EQ(outs[i], nullptr) << i;
            }
        }
        EXPECT_EQ(capture.Lines(), c.line ? std::vector<std::wstring>{c.line} : std::vector<std::wstring>{});
    }
}

// The first Init fails because A is not registered yet. Once it is, the same module must look it
// up afresh instead of keeping the earlier failure, and the journal shows that the first attempt
// ran no hooks.
TEST(AModuleDependencies, AreLoadedAgainAfterAFailedInit)
{
    Harness daemon;
    CTestModule dependency(L"A", daemon.journal, "A");
    daemon.module.dependencies = {{ClassIdOf('A'), {}, nullptr, 0}};
    LogCapture capture(Common::kLogNote);
    EXPECT_EQ(daemon.Run("I"), "14");
    daemon.manager.AddModule(ClassIdOf('A'), &dependency);
    EXPECT_EQ(daemon.Run("IU"), "0");
    EXPECT_EQ(daemon.journal.Text(), "A.OnInit M.OnInit M.OnUninit A.OnUninit");
}

// Ids 0 to 4 are answered; for 1 the answer is the module's own event handler interface, not an
// entry of the extensions array. Another id gives null and one log line.
TEST(AModuleExtensions, AnswerTheHooksAndReportUnknownIds)
{
    Journal journal;
    CTestModule module(L"M", journal, "M");
    void* provider = StandIn::ExtensionProviderOf(AsModule(module));
    const struct
    {
        uint32_t id;
        void* extension;
        const wchar_t* line;
    } cases[] = {
        {0, &module.extensions[0], nullptr},
        {1, static_cast<Daemon::IModuleEventHandler*>(&module), nullptr},
        {2, &module.extensions[2], nullptr},
        {3, &module.extensions[3], nullptr},
        {4, &module.extensions[4], nullptr},
        {5, nullptr, L"Error 11 in function Daemon::AModule::GetExtension: Asking for unknown extension 5"},
        {0xFFFFFFFF, nullptr, L"Error 11 in function Daemon::AModule::GetExtension: Asking for unknown extension -1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        LogCapture capture(Common::kLogNote);
        EXPECT_EQ(StandIn::GetExtension(provider, c.id), c.extension);
        EXPECT_EQ(capture.Lines(), c.line ? std::vector<std::wstring>{c.line} : std::vector<std::wstring>{});
    }
    EXPECT_EQ(ModuleCall::Notify(AsModule(module), 7, 20), 41);
}

// Both interfaces the module supports are answered with the same address, and one it does not
// implement gives null. A module built without a friendly name uses its plain name for both.
TEST(AModuleInterfaces, AnswerTheModuleAndItsNames)
{
    Journal journal;
    CTestModule named(L"Named", journal, "N", L"Named module");
    CTestModule plain(L"Plain", journal, "P");
    void* module = AsModule(named);
    EXPECT_EQ(ModuleCall::QueryInterface(module, Common::IExtensible::kIid), module);
    EXPECT_EQ(ModuleCall::QueryInterface(module, Daemon::IModule::kIid), module);
    EXPECT_EQ(ModuleCall::QueryInterface(module, Daemon::IDaemonManager::kIid), nullptr);
    EXPECT_STREQ(ModuleCall::GetName(module), L"Named");
    EXPECT_STREQ(ModuleCall::GetFriendlyName(module), L"Named module");
    EXPECT_STREQ(ModuleCall::GetFriendlyName(AsModule(plain)), L"Plain");
}

// Where a daemon built with the Microsoft ABI looks for the extension provider
// is where this compiler put it.
TEST(AModuleInterfaces, TheExtensionProviderSitsWhereAForeignDaemonLooksForIt)
{
    Journal journal;
    CTestModule module(L"M", journal, "M");
    EXPECT_EQ(StandIn::ExtensionProviderOf(AsModule(module)),
              static_cast<void*>(static_cast<Daemon::IExtensionProvider*>(&module)));
}

// Formats an address as the trace does: 16 upper-case digits padded with zeros, so a null pointer
// gives sixteen zeros.
std::wstring Hex(const void* pointer)
{
    // Sixteen digits and the terminating zero, which the returned string leaves out.
    char text[17];
    snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return std::wstring(text, text + 16);
}

// Sends seven requests from different kinds of requesters and expects six trace lines, since an
// event with an unused code leaves none.
TEST(AModuleTrace, NamesTheHostTheRequestTheModuleAndTheRequester)
{
    Journal journal;
    StandIn::CDaemonManager manager;
    CTestModule module(L"Traced", journal, "M");
    CTestModule other(L"Other", journal, "O");
    CSilentObject silent;
    void* self = AsModule(module);
    void* handler = StandIn::GetExtension(StandIn::ExtensionProviderOf(self), Daemon::kExtensionEventHandler);
    ModuleCall::SetManager(self, &manager);

    // The capture takes in trace output here, unlike the other tests, and starts after the setup
    // so that the list holds the requests alone.
    LogCapture capture(Common::kLogTrace);
    ModuleCall::Init(self, manager.AsRequester());
    ModuleCall::Start(self, AsModule(other));
    // An event carries no requester, so the module itself is named as the source. This stop
    // balances the Start above, and the next event starts the module again.
    StandIn::HandleEvent(handler, Daemon::kModuleEventStop);
    StandIn::HandleEvent(handler, Daemon::kModuleEventStart);
    StandIn::HandleEvent(handler, 7);
    // An object that cannot be identified is still logged with its address, under "unknown
    // object". The null requester of the next call is treated in the same way.
    ModuleCall::Stop(self, &silent);
    ModuleCall::Uninit(self, nullptr);

    const std::wstring head = L"module_host_tests: ";
    const std::wstring on = L" request on module Traced (0x" + Hex(self) + L") from ";
    EXPECT_EQ(capture.Lines(), (std::vector<std::wstring>{
                                   head + L"Init" + on + L"daemon manager (0x" + Hex(manager.AsRequester()) + L")",
                                   head + L"Start" + on + L"Other (0x" + Hex(AsModule(other)) + L")",
                                   head + L"Stop" + on + L"Traced (0x" + Hex(self) + L")",
                                   head + L"Start" + on + L"Traced (0x" + Hex(self) + L")",
                                   head + L"Stop" + on + L"unknown object (0x" + Hex(&silent) + L")",
                                   head + L"Uninit" + on + L"unknown object (0x0000000000000000)",
                               }));
}
} // namespace
