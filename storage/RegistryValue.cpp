#include "storage/RegistryValue.h"

#include "common/Log.h"
#include "common/StringUtils.h"
#include "storage/AccessMask.h"
#include "storage/BuiltInCasters.h"
#include "storage/Serializers.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace StorageSystem
{
namespace Registry
{
namespace
{
// The most a registry test reads whole, for the read that follows the open:
// a text of a full path and more.
constexpr DWORD kTestRoom = 1024;

// The row the stored value is read with, or null when it is missing or is to
// be written afresh in the requested form. With `data`, the test reads the
// value whole when it fits kTestRoom bytes: *read receives the byte count,
// and stays ~0 when it does not fit.
[[nodiscard]] Common::ErrorCode RegTestValue(const ValueOpenParams* params, unsigned int flags,
                                             const NativeTypeRow** stored, DWORD* found, BYTE* data, DWORD* read)
{
    const wchar_t* subkey = OrEmpty(params->subkey);
    const wchar_t* name = Common::OrNull(params->name);
    DWORD type = 0;
    DWORD size = 0;
    const LSTATUS status = CallAtValue(
        params->storeKey, nullptr, params->subkey,
        [&](HKEY at, const wchar_t* path)
        {
            type = 0;
            size = data ? kTestRoom : 0;
            return RegGetValueW(at, path, params->name, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size);
        },
        MissingSubkey::NotFound);
    *found = type;
    if (data && status == ERROR_SUCCESS)
        *read = size;
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_NOT_FOUND)
    {
        if (!(flags & (OpenFlags::Create | OpenFlags::AllowMissing)))
            return Common::LogError("StorageSystem::Registry::RegTestValue", Common::kErrorNotFound,
                                    L"Value '%s%s' does not exist", subkey, name);
        *stored = nullptr;
        return Common::kErrorNone;
    }
    // An expandable text is a text: its handler reads it as it is stored.
    const NativeTypeRow* row = FindStoredTypeRow(type);
    // A value of a type the platform refuses to read is there all the same,
    // as one of a type the storage has no row for: another process wrote it.
    const bool refused = status == ERROR_UNSUPPORTED_TYPE && !row;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA && !refused)
    {
        Common::LogMessage(Common::kLogError, Common::kLogCategory, L"Error reading Registry value '%s%s'", subkey,
                           name);
        return Common::LogSystemError("StorageSystem::Registry::RegTestValue", status, "RegGetValueW");
    }
    if (row && (!params->nativeType || row->type->Match(params->nativeType, Common::kStorageTypeMatchFlags)))
    {
        *stored = row;
        return Common::kErrorNone;
    }
    // A type the storage cannot read is another type than any it is asked
    // for: without a reset it cannot be opened (15).
    constexpr unsigned int kReset = OpenFlags::Write | OpenFlags::Create | OpenFlags::ResetType;
    const bool reset = params->nativeType && (flags & kReset) == kReset;
    if (!row && !reset)
        return GetNativeTypeInfo(type, &row);
    const wchar_t* storedType = row ? row->type->GetName() : nullptr;
    const int storedId = static_cast<int>(row ? row->regType : type);
    if (!reset)
        return Common::LogError("StorageSystem::Registry::RegTestValue", Common::kErrorCannotOpen,
                                L"Registry value '%s%s' cannot store type %s: registry type already set to %d (%s).",
                                subkey, name, params->nativeType->GetName(), storedId, storedType);
    Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                       L"WARNING: Registry value '%s%s' has unexpected type ID %d (%s). Trying to reset the value "
                       L"in order to store type %s.",
                       subkey, name, storedId, Common::OrNull(storedType), params->nativeType->GetName());
    *stored = nullptr;
    return Common::kErrorNone;
}

constexpr unsigned int kOpenOnly = OpenFlags::KnownMissing | OpenFlags::ReadAtOnce;

} // namespace

CNativeValue::CNativeValue(IStore* parent) : m_parent(parent), m_allocator(GetStoreAllocator(parent))
{
    RegisterInterfaceBase(IStorageItem::kIid, static_cast<IStorageItem*>(this));
    RegisterInterfaceBase(IRegistryValue::kIid, static_cast<IRegistryValue*>(this));
}

CNativeValue::~CNativeValue()
{
    // Also a value whose initialisation stopped half-way holds keys and texts.
    CNativeValue::Close();
}

void CNativeValue::Release()
{
    if (m_refs.fetch_sub(1) == 1)
        DeletingDestructor(1);
}

const Common::ITypeInfo* CNativeValue::GetType()
{
    return m_row ? m_row->type : nullptr;
}

const Common::ITypeInfo* CNativeValue::GetNativeType()
{
    return m_row ? m_row->type : nullptr;
}

bool CNativeValue::IsTypeCompatible(const Common::ITypeInfo* type)
{
    // GetType is virtual, so a derived value that overrides it is matched by the type it reports.
    // A closed value matches nothing.
    const Common::ITypeInfo* mine = IsOpen() ? GetType() : nullptr;
    if (!mine)
        return false;
    IStorageProperties* properties = GetStoreProperties(this);
    const unsigned int flags = properties ? properties->GetTypeMatchFlags() : Common::kStorageTypeMatchFlags;
    return mine->Match(type, flags);
}

Common::ErrorCode CNativeValue::Read(void* buffer, unsigned int size)
{
    if (!(m_flags & OpenFlags::Read) || !m_row)
        return Common::LogError("StorageSystem::Registry::CNativeValue::Read", Common::kErrorCannotRead,
                                L"Read access denied for Registry value '%s'", Common::OrNull(GetName()));
    if (!buffer)
        return Common::LogError("StorageSystem::Registry::CNativeValue::Read", Common::kErrorInvalidParameter, nullptr);
    const ValueKey key = Key();
    const Common::ErrorCode result = m_row->handler->Read(&key, buffer, size);
    ForgetAnswer();
    return result;
}

Common::ErrorCode CNativeValue::ReadRealloc(void** buffer, size_t* capacity, size_t* length)
{
    if (!(m_flags & OpenFlags::Read) || !m_row)
        return Common::LogError("StorageSystem::Registry::CNativeValue::ReadRealloc", Common::kErrorCannotRead,
                                L"Read access denied for Registry value '%s'", Common::OrNull(GetName()));
    if (!buffer || !capacity)
        return Common::LogError("StorageSystem::Registry::CNativeValue::ReadRealloc", Common::kErrorInvalidParameter,
                                nullptr);
    const ValueKey key = Key();
    const Common::ErrorCode result = m_row->handler->ReadRealloc(&key, buffer, capacity, length);
    ForgetAnswer();
    return result;
}

Common::ErrorCode CNativeValue::Write(const void* data, unsigned int size)
{
    ForgetAnswer();
    if (!(m_flags & OpenFlags::Write) || !m_row)
        return Common::LogError("StorageSystem::Registry::CNativeValue::Write", Common::kErrorCannotWrite,
                                L"Write access denied for Registry value '%s'", Common::OrNull(GetName()));
    // No data is only the empty value.
    if (!data && size > 0)
        return Common::LogError("StorageSystem::Registry::CNativeValue::Write", Common::kErrorInvalidParameter,
                                nullptr);
    const ValueKey key = Key();
    const Common::ErrorCode result = m_row->handler->Write(&key, data, size);
    // A string array reaches the handler as pointers, not as what it stores.
    if (result == Common::kErrorNone && m_keepWritten && m_row->regType != REG_MULTI_SZ)
        KeepAnswer(m_row->regType, data, size);
    return result;
}

void CNativeValue::KeepAnswer(DWORD type, const void* data, DWORD bytes)
{
    ForgetAnswer();
    auto* kept = static_cast<KeptAnswer*>(m_allocator->Alloc(sizeof(KeptAnswer) + bytes));
    // Without room the read asks the registry.
    if (!kept)
        return;
    kept->type = type;
    kept->bytes = bytes;
    if (bytes)
        memcpy(kept + 1, data, bytes);
    m_kept = kept;
}

void CNativeValue::ForgetAnswer()
{
    if (const KeptAnswer* kept = std::exchange(m_kept, nullptr))
        m_allocator->Free(const_cast<KeptAnswer*>(kept));
}

namespace
{
// What the open's test found: the stored registry type (0: missing or to be
// written afresh), its data when read whole, and the row it is read with.
struct StoredTest
{
    unsigned int regType = 0;
    DWORD type = REG_NONE;
    BYTE data[kTestRoom];
    DWORD read = ~DWORD{0};
    const NativeTypeRow* row = nullptr;
};

// Tests the stored value (unless it is known to be missing) and picks its row:
// the stored type's, else the requested type's.
[[nodiscard]] Common::ErrorCode TestStored(const ValueOpenParams* params, unsigned int flags, bool knownMissing,
                                           bool readAtOnce, StoredTest* stored)
{
    if (!knownMissing)
    {
        const Common::ErrorCode result = RegTestValue(params, flags, &stored->row, &stored->type,
                                                      readAtOnce ? stored->data : nullptr, &stored->read);
        if (result != Common::kErrorNone)
            return result;
    }
    if (stored->row)
    {
        stored->regType = stored->row->regType;
        return Common::kErrorNone;
    }
    if (!params->nativeType)
        return Common::LogError("StorageSystem::Registry::CNativeValue::Initialize", Common::kErrorCannotOpen,
                                L"Cannot deduce data type from Registry for value '%s%s'", OrEmpty(params->subkey),
                                Common::OrNull(params->name));
    return GetNativeTypeInfo(params->nativeType, &stored->row);
}

// The value's path as the caller gave it: there, and not ending with a separator.
[[nodiscard]] Common::ErrorCode CheckOpenPath(const wchar_t* path)
{
    if (!path)
        return Common::LogError("StorageSystem::CPathHelper::InitializeNameAndPath", Common::kErrorInvalidParameter,
                                nullptr);
    const size_t pathLength = wcslen(path);
    if (pathLength > 0 && path[pathLength - 1] == GetPathSeparator())
        return Common::LogError("StorageSystem::CPathHelper::InitializeNameAndPath", Common::kErrorInvalidParameter,
                                L"Unexpected trailing separator");
    return Common::kErrorNone;
}
} // namespace

Common::ErrorCode CNativeValue::Initialize(const ValueOpenParams* params, unsigned int flags)
{
    if (!params || !m_allocator || IsOpen())
        return Common::LogError("StorageSystem::Registry::CNativeValue::Initialize", Common::kErrorInvalidParameter,
                                nullptr);
    Common::ErrorCode result = PrepareAccessMask(this, &flags);
    if (result != Common::kErrorNone)
        return result;
    const bool readAtOnce = (flags & OpenFlags::ReadAtOnce) != 0;
    // A value the caller knows to be missing is written without asking first.
    const bool knownMissing = (flags & OpenFlags::KnownMissing) && (flags & OpenFlags::Create) &&
                              !(flags & OpenFlags::AllowMissing) && params->nativeType;
    flags &= ~kOpenOnly;
    StoredTest stored;
    result = TestStored(params, flags, knownMissing, readAtOnce, &stored);
    if (result != Common::kErrorNone)
        return result;
    const bool create = stored.regType == 0 && (flags & OpenFlags::Create) && !(flags & OpenFlags::AllowMissing);
    result = CheckOpenPath(params->path);
    if (result != Common::kErrorNone)
        return result;
    result = Attach(params, flags, stored.row);
    if (result != Common::kErrorNone)
        return result;
    if (create)
        return WriteAtOpen(params, readAtOnce);
    if (stored.regType != 0 && stored.read != ~DWORD{0})
        KeepAnswer(stored.type, stored.data, stored.read);
    return Common::kErrorNone;
}

Common::ErrorCode CNativeValue::Attach(const ValueOpenParams* params, unsigned int flags, const NativeTypeRow* row)
{
    if (flags & OpenFlags::OwnKey)
    {
        auto* store = static_cast<IRegistryStore*>(m_parent->QueryInterface(IRegistryStore::kIid));
        if (store && store->OpenSubKey(params->storeKey, params->subkey, m_ownKey.Receive()) != Common::kErrorNone)
            m_ownKey.Reset();
    }
    m_storeKey = params->storeKey;
    m_name = params->name ? CSharedText::Take(params->name, wcslen(params->name)) : nullptr;
    if (params->subkey)
        m_subkey = CSharedText::Take(params->subkey, wcslen(params->subkey));
    if ((params->name && !m_name) || (params->subkey && !m_subkey))
    {
        Close();
        return Common::LogError("StorageSystem::Registry::CNativeValue::Initialize", Common::kErrorOutOfMemory,
                                nullptr);
    }
    m_flags = flags;
    m_row = row;
    return Common::kErrorNone;
}

Common::ErrorCode CNativeValue::WriteAtOpen(const ValueOpenParams* params, bool readAtOnce)
{
    // What is written now is what the read after the open finds.
    m_keepWritten = readAtOnce;
    const Common::ErrorCode result = params->defaultData
                                         ? Write(params->defaultData, static_cast<unsigned int>(params->defaultSize))
                                         : WriteDefault();
    m_keepWritten = false;
    if (result != Common::kErrorNone)
        Close();
    return result;
}

Common::ErrorCode CNativeValue::WriteDefault()
{
    const ValueKey key = Key();
    const LSTATUS status = CallAtValue(
        key.storeKey, nullptr, key.subkey,
        [&](HKEY at, const wchar_t* subkey)
        {
            return RegSetKeyValueHelper(at, subkey, key.name, m_row->regType, m_row->defaultData,
                                        static_cast<DWORD>(m_row->defaultSize));
        },
        MissingSubkey::Create);
    if (status != ERROR_SUCCESS)
        return Common::LogSystemError("StorageSystem::Registry::CNativeValue::WriteDefault", status,
                                      "RegSetKeyValueHelper");
    if (m_keepWritten)
        KeepAnswer(m_row->regType, m_row->defaultData, static_cast<DWORD>(m_row->defaultSize));
    return Common::kErrorNone;
}

void CNativeValue::Close()
{
    ForgetAnswer();
    m_row = nullptr;
    m_flags = 0;
    m_storeKey = nullptr;
    CSharedText::Release(std::exchange(m_name, nullptr));
    CSharedText::Release(std::exchange(m_subkey, nullptr));
    m_ownKey.Reset();
}

ValueKey CNativeValue::Key() const
{
    return {m_storeKey,  m_ownKey.Get(), m_subkey ? m_subkey->Text() : nullptr, m_name ? m_name->Text() : nullptr,
            m_allocator, m_kept};
}

const wchar_t* CNativeValue::GetPath()
{
    if (!m_subkey)
        return nullptr;
    IStorageProperties* properties = GetStoreProperties(this);
    const wchar_t native = properties ? properties->GetNativeSeparator() : GetPathSeparator();
    return m_subkey->Replaced(native, GetPathSeparator());
}

Common::ErrorCode CNativeValue::QueryAllocAbsolutePath(wchar_t** out)
{
    return QueryAllocAbsolutePathOf(this, m_allocator, out);
}

// Tries native forms first, then built-in casters, then serializers. A native value is stored as
// asked, so nativeType is the decayed type itself, or null when none was asked for; the other two
// paths report the form they store in.
Common::ErrorCode CreateValue(IStore* owner, const Common::ITypeInfo* type, IRegistryValue** out,
                              const Common::ITypeInfo** nativeType)
{
    if (type)
        type = type->GetDecayedType();
    if (!type || IsNativeType(type))
    {
        auto* value = new (std::nothrow) CNativeValue(owner);
        if (!value)
            return Common::LogError("StorageSystem::Registry::CreateValue", Common::kErrorOutOfMemory, nullptr);
        *out = value;
        *nativeType = type;
        return Common::kErrorNone;
    }
    IStorageProperties* properties = GetStoreProperties(owner);
    auto* registry =
        properties ? static_cast<IRegistryProperties*>(properties->QueryInterface(IRegistryProperties::kIid)) : nullptr;
    const unsigned int storageFlags = registry ? registry->GetStorageFlags() : 0;
    if (FindBuiltInCaster(storageFlags, type))
        return CreateBuiltInCasterValue(storageFlags, type, owner, out, nativeType);
    return CreateCompoundSerializerValue(type, owner, out, nativeType);
}

} // namespace Registry
} // namespace StorageSystem
