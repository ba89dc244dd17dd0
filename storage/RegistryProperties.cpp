/*
 * Holds the settings that a storage system shares with its stores and answers questions about
 * them. The constructor takes them from the open parameters, and SetPath adds a readable path when
 * the storage system opens. EnumTypes reports the value types from two tables, one of native types
 * and one of built-in casters.
 */
#include "storage/RegistryProperties.h"

#include "common/Log.h"
#include "common/StringUtils.h"
#include "storage/BuiltInCasters.h"
#include "storage/DefaultAllocator.h"
#include "storage/EnumItems.h"
#include "storage/TypeIOHandlers.h"

#include <cwchar>

namespace StorageSystem
{
namespace Registry
{
namespace
{
struct PredefinedKey
{
    HKEY key;
    const wchar_t* name;
};

// Predefined keys are fixed handle values, not opened handles, so SetPath can recognise a root by
// plain comparison.
const PredefinedKey kPredefinedKeys[] = {
    {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, L"HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, L"HKEY_PERFORMANCE_DATA"},
    {HKEY_CURRENT_CONFIG, L"HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, L"HKEY_DYN_DATA"},
    {HKEY_CURRENT_USER_LOCAL_SETTINGS, L"HKEY_CURRENT_USER_LOCAL_SETTINGS"},
    {HKEY_PERFORMANCE_TEXT, L"HKEY_PERFORMANCE_TEXT"},
    {HKEY_PERFORMANCE_NLSTEXT, L"HKEY_PERFORMANCE_NLSTEXT"},
};

} // namespace

// The security attributes and the allocator are kept as borrowed pointers and have to outlive this
// object. The display path uses the default allocator, independent of the one passed in.
CProperties::CProperties(const OpenParams& params)
    : m_accessMask(params.accessMask), m_securityAttributes(params.securityAttributes), m_allocator(params.allocator),
      m_displayPath(GetDefaultAllocator()), m_storageFlags(params.storageFlags)
{
    RegisterInterfaceBase(IStorageProperties::kIid, static_cast<IStorageProperties*>(this));
    RegisterInterfaceBase(IRegistryProperties::kIid, static_cast<IRegistryProperties*>(this));
}

unsigned int CProperties::GetCapabilities()
{
    return kCapabilityVolatile | kCapabilityPersistent | kCapabilityNotifications;
}

// Native types come first, marked true, then the source types of the casters, marked false.
// Nothing filters repeats, so a type found in several rows is reported once for each. A stop asked
// for by the target ends the walk with the target's own result, normally success.
Common::ErrorCode CProperties::EnumTypes(IEnumTarget* target)
{
    if (!target)
        return Common::LogError("StorageSystem::Registry::CProperties::EnumTypes", Common::kErrorInvalidParameter,
                                nullptr);
    for (const NativeTypeRow* row = GetNativeTypeTable(); row->type; ++row)
    {
        // Lives for this iteration, so the target must not keep the pointer.
        CTypeEnumItem item(row->type, true);
        bool stop = false;
        const Common::ErrorCode result = CallTarget(target, &item, &stop);
        if (result != Common::kErrorNone || stop)
            return result;
    }
    // The storage flags select the table, so the types listed can depend on how the storage system
    // was opened.
    for (const BuiltInCasterInfo* row = GetBuiltInCasterTable(m_storageFlags); row->sourceType; ++row)
    {
        CTypeEnumItem item(row->sourceType, false);
        bool stop = false;
        const Common::ErrorCode result = CallTarget(target, &item, &stop);
        if (result != Common::kErrorNone || stop)
            return result;
    }
    return Common::kErrorNone;
}

Common::ErrorCode CProperties::SetPath(const KeyOpenParams* params)
{
    const wchar_t* rootName = nullptr;
    for (const PredefinedKey& predefined : kPredefinedKeys)
        if (predefined.key == params->parent)
            rootName = predefined.name;
    if (!rootName)
        return Common::LogError("StorageSystem::Registry::CProperties::SetPath", Common::kErrorInvalidParameter,
                                L"Unknown Registry predefined key 0x%p", static_cast<void*>(params->parent));
    const wchar_t* subkey = Common::OrNull(params->subkey);
    // The 3 stands for two backslashes and the terminator. HKEY_CURRENT_USER with "Software" needs
    // 17 + 8 + 3 = 28 characters.
    const size_t count = wcslen(rootName) + wcslen(subkey) + 3;
    if (!m_displayPath.Alloc(count))
        return Common::LogError("StorageSystem::Registry::CProperties::SetPath", Common::kErrorOutOfMemory, nullptr);
    Common::FormatW(m_displayPath.Get(), count, L"%s\\%s\\", rootName, subkey);
    return Common::kErrorNone;
}

} // namespace Registry
} // namespace StorageSystem
