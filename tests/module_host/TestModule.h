#pragma once

#include "module_host/AModule.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ModuleHostTest
{
// The profile module opens its models for the product the product's
// information library names, below the product key "Software\\Tolvane": a
// product of the test's own, whose keys go with the object.
class ScopedTestProduct
{
public:
    ScopedTestProduct()
    {
        static int counter = 0;
        m_product = L"HalvornHostTests-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", m_product.c_str());
    }
    ~ScopedTestProduct()
    {
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", nullptr);
        const std::wstring key = L"Software\\Tolvane\\" + m_product;
        for (HKEY scope : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        {
            RegDeleteTreeW(scope, key.c_str());
            RegDeleteKeyExW(scope, key.c_str(), KEY_WOW64_64KEY, 0);
        }
    }
    ScopedTestProduct(const ScopedTestProduct&) = delete;
    ScopedTestProduct& operator=(const ScopedTestProduct&) = delete;

private:
    std::wstring m_product;
};

// The values separated by blanks.
inline std::string Joined(const std::vector<uint32_t>& values)
{
    std::string text;
    for (uint32_t value : values)
    {
        if (!text.empty())
            text += ' ';
        text += std::to_string(value);
    }
    return text;
}

// The hooks every module of a test ran, in order, as "<tag>.<hook>".
class Journal
{
public:
    void Add(const std::string& entry) { m_entries.push_back(entry); }
    std::string Text() const
    {
        std::string text;
        for (const auto& entry : m_entries)
            text += (text.empty() ? "" : " ") + entry;
        return text;
    }
    void Clear() { m_entries.clear(); }

private:
    std::vector<std::string> m_entries;
};

struct DeclaredDependency
{
    Common::GUID classId;
    Common::GUID interfaceId;
    void** out;
    uint32_t flags;
};

// A module whose hooks answer what the test sets and write to its journal.
class CTestModule final : public Daemon::AModule, public Daemon::IModuleEventHandler
{
public:
    CTestModule(const wchar_t* name, Journal& journal, std::string tag, const wchar_t* friendlyName = nullptr)
        : AModule(name, friendlyName), m_journal(journal), m_tag(std::move(tag))
    {
    }

    void* DeletingDestructor(unsigned int flags) override { return AModule::DeletingDestructor(flags); }
    Common::ErrorCode HandleEvent(const Daemon::ModuleEvent* event) override { return AModule::HandleEvent(event); }

    Common::ErrorCode OnInit() override { return Hook("OnInit", initResult); }
    Common::ErrorCode OnUninit() override { return Hook("OnUninit", 0); }
    Common::ErrorCode OnStart() override { return Hook("OnStart", startResult); }
    Common::ErrorCode OnStop() override { return Hook("OnStop", 0); }
    // Shows which argument of Notify reached the hook.
    intptr_t OnNotify(intptr_t argument) override
    {
        ThrowIfAsked("OnNotify");
        return argument * 2 + 1;
    }
    void* GetExtension0() override { return &extensions[0]; }
    void* GetExtension1() override { return static_cast<Daemon::IModuleEventHandler*>(this); }
    void* GetExtension2() override { return &extensions[2]; }
    void* GetExtension3() override { return &extensions[3]; }
    void* GetExtension4() override { return &extensions[4]; }
    Common::ErrorCode EnumDependencies(Daemon::DependencyEnumTarget* target) override
    {
        ThrowIfAsked("EnumDependencies");
        for (const auto& dependency : dependencies)
            target->RegisterDependency(dependency.classId, dependency.interfaceId, dependency.out, dependency.flags);
        return Common::kErrorNone;
    }

    // Answers `iid` to interface queries with &offered.
    void Offer(const Common::GUID& iid) { RegisterInterfaceBase(iid, &offered); }

    // The hook that throws when it runs: a std::runtime_error "<tag>.<hook> failed",
    // or with `throwsStandard` clear an object of no standard type.
    const char* throwingHook = nullptr;
    bool throwsStandard = true;
    Common::ErrorCode initResult = Common::kErrorNone;
    Common::ErrorCode startResult = Common::kErrorNone;
    std::vector<DeclaredDependency> dependencies;
    int extensions[5] = {};
    int offered = 0;

private:
    Common::ErrorCode Hook(const char* hook, Common::ErrorCode result)
    {
        m_journal.Add(m_tag + "." + hook);
        ThrowIfAsked(hook);
        return result;
    }
    void ThrowIfAsked(const char* hook)
    {
        struct NotAStandardException
        {
        };
        if (!throwingHook || std::string(throwingHook) != hook)
            return;
        if (!throwsStandard)
            throw NotAStandardException{};
        throw std::runtime_error(m_tag + "." + hook + " failed");
    }

    Journal& m_journal;
    std::string m_tag;
};

// A requester whose interface query throws, as a faulty caller's might.
class CThrowingObject final : public Common::IExtensible
{
public:
    void* DeletingDestructor(unsigned int) override { return this; }
    void* QueryInterface(const Common::GUID&) override { throw std::runtime_error("query failed"); }
};

// An object that answers no interface query.
class CSilentObject final : public Common::IExtensible
{
public:
    void* DeletingDestructor(unsigned int) override { return this; }
    void* QueryInterface(const Common::GUID&) override { return nullptr; }
};
} // namespace ModuleHostTest
