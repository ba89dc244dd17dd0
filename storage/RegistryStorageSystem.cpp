#include "storage/RegistryStorageSystem.h"

#include "common/Log.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "storage/BuiltInCasters.h"
#include "storage/DefaultAllocator.h"
#include "storage/RegistryValue.h"
#include "storage/StoreAllocator.h"

#include <cwchar>
#include <new>

namespace StorageSystem
{
namespace
{
constexpr unsigned int kPreparedAccessBits = OpenFlags::Read | OpenFlags::Write;
constexpr DWORD kSubkeyNameCount = 256;  // a key name holds at most 255 characters
constexpr DWORD kValueNameCount = 16384; // a value name holds at most 16,383 characters
constexpr DWORD kFirstValueNameCount = 64;

IStorageProperties* PropertiesOf(IStorageItem* item)
{
    IStorageSystem* system = item ? item->GetStorageSystem() : nullptr;
    return system ? system->GetProperties() : nullptr;
}

class CStoreEnumItem final : public Common::CExtensible<IStoreEnumItem>
{
public:
    explicit CStoreEnumItem(const wchar_t* name) : m_name(name)
    {
        RegisterInterfaceBase(IStoreEnumItem::kIid, static_cast<IStoreEnumItem*>(this));
    }
    const wchar_t* GetName() override { return m_name; }

private:
    const wchar_t* m_name;
};

class CValueEnumItem final : public Common::CExtensible<Registry::IRegistryValueEnumItem>
{
public:
    CValueEnumItem(const wchar_t* name, const Common::ITypeInfo* type, unsigned int regType)
        : m_name(name), m_type(type), m_regType(regType)
    {
        RegisterInterfaceBase(IValueEnumItem::kIid, static_cast<IValueEnumItem*>(this));
        RegisterInterfaceBase(Registry::IRegistryValueEnumItem::kIid,
                              static_cast<Registry::IRegistryValueEnumItem*>(this));
    }
    const wchar_t* GetName() override { return m_name; }
    const Common::ITypeInfo* GetType() override { return m_type; }
    unsigned int GetRegType() override { return m_regType; }

private:
    const wchar_t* m_name;
    const Common::ITypeInfo* m_type;
    unsigned int m_regType;
};

// Stops a walk at its first item and remembers that there was one.
class CFirstItemTarget final : public IEnumTarget
{
public:
    Common::ErrorCode OnEnumeratedItem(Common::IExtensible*, bool* stop) override
    {
        m_found = true;
        *stop = true;
        return Common::kErrorNone;
    }
    bool m_found = false;
};

Common::ErrorCode CallTarget(IEnumTarget* target, Common::IExtensible* item, bool* stop)
{
    *stop = false;
    return target->OnEnumeratedItem(item, stop);
}
} // namespace

Common::ErrorCode PrepareAccessMask(IStorageItem* item, unsigned int* flags)
{
    IStore* parent = item->GetParent();
    if (*flags & OpenFlags::Inherit)
    {
        if (!parent)
            return Common::LogError("StorageSystem::PrepareAccessMask", Common::kErrorInvalidParameter, nullptr);
        *flags |= parent->GetFlags();
    }
    IStorageProperties* properties = nullptr;
    if (parent)
        properties = PropertiesOf(parent);
    else if (auto* system = static_cast<IStorageSystem*>(item->QueryInterface(IStorageSystem::kIid)))
        properties = system->GetProperties();
    const unsigned int capabilities = properties ? properties->GetCapabilities() : 0;

    if (*flags & OpenFlags::Volatile)
    {
        if (!(capabilities & kCapabilityVolatile))
            return Common::LogError("StorageSystem::PrepareAccessMask", Common::kErrorNotSupported,
                                    L"Volatiles stores are not supported");
    }
    else if (!(capabilities & kCapabilityPersistent))
    {
        return Common::LogError("StorageSystem::PrepareAccessMask", Common::kErrorNotSupported,
                                L"Persistent stores are not supported");
    }
    else if (parent && (parent->GetFlags() & OpenFlags::Volatile))
    {
        return Common::LogError("StorageSystem::PrepareAccessMask", Common::kErrorInvalidParameter,
                                L"Cannot create non volatile item in a volatile store");
    }
    if (*flags & OpenFlags::Create)
        *flags |= OpenFlags::Write;
    return Common::kErrorNone;
}

namespace Registry
{
unsigned int AccessFromFlags(unsigned int flags)
{
    switch (flags & kPreparedAccessBits)
    {
    case OpenFlags::Read | OpenFlags::Write: return KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;
    case OpenFlags::Write: return KEY_WRITE | KEY_WOW64_64KEY;
    case OpenFlags::Read: return KEY_READ | KEY_WOW64_64KEY;
    default: return KEY_WOW64_64KEY;
    }
}

Common::ErrorCode OpenStorageSystem(const OpenParams* params, IStorageSystem** out, unsigned int flags,
                                    Common::IFinalReleaseListener* listener, bool applySecurity)
{
    if (!params || !params->subkey || !params->allocator || !out)
        return Common::LogError("StorageSystem::Registry::OpenStorageSystem", Common::kErrorInvalidParameter, nullptr);
    OpenParams copy = *params;
    if (flags & OpenFlags::FloatsAsText)
    {
        copy.storageFlags |= kStorageFloatsAsText;
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Note: floating-point values will be stored as strings in the registry");
    }
    auto system = Common::CCountedRef<CStorageSystem>::Adopt(new (std::nothrow) CStorageSystem(copy));
    if (!system)
        return Common::LogError("StorageSystem::Registry::OpenStorageSystem", Common::kErrorOutOfMemory, nullptr);
    const KeyOpenParams keyParams = {copy.root, copy.subkey, nullptr};
    Common::ErrorCode result = system->Open(&keyParams, flags);
    if (result != Common::kErrorNone)
        return result;
    if (applySecurity && copy.securityAttributes && copy.securityAttributes->lpSecurityDescriptor)
    {
        // The storage system's own handle has no right to change the DACL.
        Common::CScopedKey key;
        if (RegOpenKeyExW(copy.root, copy.subkey, 0, WRITE_DAC | KEY_WOW64_64KEY, key.Receive()) == ERROR_SUCCESS)
            RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, copy.securityAttributes->lpSecurityDescriptor);
    }
    system->SetFinalReleaseListener(listener);
    *out = system.Detach();
    return Common::kErrorNone;
}

// ---- store delegate ----

IRegistryProperties* CStoreDelegate::RegistryProperties()
{
    IStorageProperties* properties = PropertiesOf(m_owner);
    return properties ? static_cast<IRegistryProperties*>(properties->QueryInterface(IRegistryProperties::kIid))
                      : nullptr;
}

Common::ErrorCode CStoreDelegate::Open(const KeyOpenParams* params, unsigned int flags)
{
    IStorageProperties* properties = PropertiesOf(m_owner);
    IRegistryProperties* registry = RegistryProperties();
    if (!properties || !registry || !params)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::Open", Common::kErrorInvalidParameter,
                                nullptr);
    if (!m_lock)
        m_lock = properties->GetLock();
    const unsigned int access = AccessFromFlags(flags) | registry->GetAccessMask();
    HKEY key = nullptr;
    Common::ErrorCode result = OpenOrCreateSubKey(params->parent, params->subkey, flags, access, &key);
    if (result == Common::kErrorNone)
    {
        m_key = key;
        m_flags = flags;
        m_access = access;
    }
    return result;
}

Common::ErrorCode CStoreDelegate::OpenOrCreateSubKey(HKEY parent, const wchar_t* subkey, unsigned int flags,
                                                     unsigned int access, HKEY* out)
{
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(parent, subkey, 0, access, &key);
    if (status == ERROR_SUCCESS)
    {
        *out = key;
        return Common::kErrorNone;
    }
    if (!(flags & OpenFlags::Create))
    {
        Common::LogMessage(Common::kLogError, Common::kLogCategory,
                           L"Error while opening subkey '%s' of Registry key 0x%p", Common::OrNull(subkey),
                           static_cast<void*>(parent));
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::OpenOrCreateSubKey", status,
                                      "RegOpenKeyExW");
    }
    IRegistryProperties* registry = RegistryProperties();
    SECURITY_ATTRIBUTES* security = registry ? registry->GetSecurityAttributes() : nullptr;
    const DWORD options = (flags & OpenFlags::Volatile) ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    status = RegCreateKeyExW(parent, subkey, 0, nullptr, options, access, security, &key, nullptr);
    if (status != ERROR_SUCCESS)
    {
        Common::LogMessage(Common::kLogError, Common::kLogCategory,
                           L"Error while creating subkey '%s' of Registry key 0x%p", Common::OrNull(subkey),
                           static_cast<void*>(parent));
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::OpenOrCreateSubKey", status,
                                      "RegCreateKeyExW");
    }
    *out = key;
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::OpenSubKey(HKEY parent, const wchar_t* subkey, HKEY* out)
{
    return OpenOrCreateSubKey(parent, subkey, m_flags, m_access, out);
}

Common::ErrorCode CStoreDelegate::OpenStore(const wchar_t* path, IStore** out, unsigned int flags)
{
    if (!path || !out)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::OpenStore", Common::kErrorInvalidParameter,
                                nullptr);
    CAutoReleaseT<wchar_t> native(GetStoreAllocator(m_owner));
    Common::ErrorCode result = m_pathHelper->AllocReplace(path, native.Receive());
    if (result != Common::kErrorNone)
        return result;
    auto store = Common::CCountedRef<CStore>::Adopt(new (std::nothrow) CStore(m_owner));
    if (!store)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::OpenStore", Common::kErrorOutOfMemory,
                                nullptr);
    const KeyOpenParams params = {m_key, native.Get(), path};
    result = store->Open(&params, flags);
    if (result != Common::kErrorNone)
        return result;
    *out = store.Detach();
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::DeleteStore(const wchar_t* path)
{
    // An empty path would name this store itself and delete all it holds.
    if (!path || !*path)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteStore", Common::kErrorInvalidParameter,
                                nullptr);
    CAutoReleaseT<wchar_t> native(GetStoreAllocator(m_owner));
    Common::ErrorCode result = m_pathHelper->AllocReplace(path, native.Receive());
    if (result != Common::kErrorNone)
        return result;
    const LSTATUS status = RegDeleteTreeW(m_key, native.Get());
    switch (status)
    {
    case ERROR_SUCCESS: return Common::kErrorNone;
    case ERROR_FILE_NOT_FOUND:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteStore", Common::kErrorNotFound,
                                L"Store '%s' was not found", path);
    case ERROR_ACCESS_DENIED:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteStore", Common::kErrorAccessDenied,
                                L"Access to store '%s' was denied", path);
    default:
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::DeleteStore", status, "RegDeleteTreeW");
    }
}

Common::ErrorCode CStoreDelegate::DeleteValue(const wchar_t* path)
{
    CAutoReleaseT<wchar_t> block(GetStoreAllocator(m_owner));
    const wchar_t* subkey = nullptr;
    const wchar_t* name = nullptr;
    Common::ErrorCode result = m_pathHelper->SplitValuePath(path, block.Receive(), &subkey, &name);
    if (result != Common::kErrorNone)
        return result;
    const LSTATUS status = RegDeleteKeyValueW(m_key, subkey, name);
    switch (status)
    {
    case ERROR_SUCCESS: return Common::kErrorNone;
    case ERROR_FILE_NOT_FOUND:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteValue", Common::kErrorNotFound,
                                L"Value '%s' was not found", path);
    case ERROR_ACCESS_DENIED:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteValue", Common::kErrorAccessDenied,
                                L"Access to value '%s' was denied", path);
    default:
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::DeleteValue", status,
                                      "RegDeleteKeyValueW");
    }
}

Common::ErrorCode CStoreDelegate::EnumStores(IEnumTarget* target)
{
    if (!target)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::EnumStores", Common::kErrorInvalidParameter,
                                nullptr);
    wchar_t name[kSubkeyNameCount];
    for (DWORD index = 0;; ++index)
    {
        DWORD count = kSubkeyNameCount;
        const LSTATUS status = RegEnumKeyExW(m_key, index, name, &count, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return Common::kErrorNone;
        if (status != ERROR_SUCCESS)
        {
            Common::LogMessage(Common::kLogError, Common::kLogCategory,
                               L"Error while enumerating subkeys of Registry key %s",
                               Common::OrNull(m_owner->GetName()));
            return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::EnumStores", status,
                                          "RegEnumKeyExW");
        }
        CStoreEnumItem item(name);
        bool stop = false;
        const Common::ErrorCode result = CallTarget(target, &item, &stop);
        if (result != Common::kErrorNone)
            return result;
        if (stop)
            return Common::kErrorNone;
    }
}

Common::ErrorCode CStoreDelegate::EnumValues(IEnumTarget* target)
{
    if (!target)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::EnumValues", Common::kErrorInvalidParameter,
                                nullptr);
    wchar_t firstBuffer[kFirstValueNameCount];
    CAutoReleaseT<wchar_t> heap(GetDefaultAllocator());
    wchar_t* name = firstBuffer;
    DWORD capacity = kFirstValueNameCount;
    for (DWORD index = 0;;)
    {
        DWORD count = capacity;
        DWORD regType = 0;
        const LSTATUS status = RegEnumValueW(m_key, index, name, &count, nullptr, &regType, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return Common::kErrorNone;
        if (status == ERROR_MORE_DATA && !heap.Get())
        {
            if (!heap.Alloc(kValueNameCount))
                return Common::LogError("CAutoReleaseT<unsigned short>::Alloc", Common::kErrorOutOfMemory, nullptr);
            name = heap.Get();
            capacity = kValueNameCount;
            continue;
        }
        if (status != ERROR_SUCCESS)
            return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::EnumValues", status,
                                          "RegEnumValueW");
        const NativeTypeRow* row = nullptr;
        Common::ErrorCode result = GetNativeTypeInfo(regType, &row);
        if (result != Common::kErrorNone)
            return result;
        CValueEnumItem item(name, row->type, regType);
        bool stop = false;
        result = CallTarget(target, &item, &stop);
        if (result != Common::kErrorNone)
            return result;
        if (stop)
            return Common::kErrorNone;
        ++index;
    }
}

bool CStoreDelegate::IsEmpty()
{
    CFirstItemTarget values;
    EnumValues(&values);
    if (values.m_found)
        return false;
    CFirstItemTarget stores;
    EnumStores(&stores);
    return !stores.m_found;
}

// ---- store ----

CStore::CStore(IStore* parent) : AStoreBase<IStore>(parent)
{
    RegisterRegistryStore();
}

CStore::~CStore()
{
    m_delegate.ShutdownNotifications();
    Close();
}

Common::ErrorCode CStore::Open(const KeyOpenParams* params, unsigned int flags)
{
    return OpenLevel(params, flags, [&] { return m_pathHelper.InitializeNameAndPath(params->storagePath); });
}

void CStore::Close()
{
    m_opened = false;
    m_pathHelper.Reset();
    m_delegate.Close();
}

// ---- properties ----

namespace
{
struct PredefinedKey
{
    HKEY key;
    const wchar_t* name;
};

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

class CTypeEnumItem final : public Common::CExtensible<ITypeEnumItem>
{
public:
    CTypeEnumItem(const Common::ITypeInfo* type, bool native) : m_type(type), m_native(native)
    {
        RegisterInterfaceBase(ITypeEnumItem::kIid, static_cast<ITypeEnumItem*>(this));
    }
    const Common::ITypeInfo* GetType() override { return m_type; }
    bool IsNative() override { return m_native; }

private:
    const Common::ITypeInfo* m_type;
    bool m_native;
};
} // namespace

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

Common::ErrorCode CProperties::EnumTypes(IEnumTarget* target)
{
    if (!target)
        return Common::LogError("StorageSystem::Registry::CProperties::EnumTypes", Common::kErrorInvalidParameter,
                                nullptr);
    for (const NativeTypeRow* row = GetNativeTypeTable(); row->type; ++row)
    {
        CTypeEnumItem item(row->type, true);
        bool stop = false;
        const Common::ErrorCode result = CallTarget(target, &item, &stop);
        if (result != Common::kErrorNone || stop)
            return result;
    }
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
    const size_t count = wcslen(rootName) + wcslen(subkey) + 3;
    if (!m_displayPath.Alloc(count))
        return Common::LogError("StorageSystem::Registry::CProperties::SetPath", Common::kErrorOutOfMemory, nullptr);
    Common::FormatW(m_displayPath.Get(), count, L"%s\\%s\\", rootName, subkey);
    return Common::kErrorNone;
}

// ---- storage system ----

CStorageSystem::CStorageSystem(const OpenParams& params) : AStoreBase<IStorageSystem>(nullptr), m_properties(params)
{
    RegisterInterfaceBase(IStorageSystem::kIid, static_cast<IStorageSystem*>(this));
    RegisterRegistryStore();
}

CStorageSystem::~CStorageSystem()
{
    m_delegate.ShutdownNotifications();
    if (m_opened)
        Close();
    if (m_listener)
        m_listener->OnFinalRelease(this);
}

Common::ErrorCode CStorageSystem::Open(const KeyOpenParams* params, unsigned int flags)
{
    return OpenLevel(params, flags, [&] { return m_properties.SetPath(params); });
}

void CStorageSystem::Close()
{
    m_opened = false;
    m_delegate.Close();
}
} // namespace Registry
} // namespace StorageSystem
