#include "storage/AccessMask.h"

#include "common/Log.h"
#include "storage/StoreAllocator.h"

namespace StorageSystem
{
namespace
{
constexpr unsigned int kPreparedAccessBits = OpenFlags::Read | OpenFlags::Write;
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
        properties = GetStoreProperties(parent);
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
    if (*flags & OpenFlags::CreateNew)
        *flags |= OpenFlags::Create;
    if (*flags & OpenFlags::Create)
        *flags |= OpenFlags::Write;
    return Common::kErrorNone;
}

namespace Registry
{
unsigned int AccessFromFlags(unsigned int flags)
{
    // The mask drops all other flags, so the cases can match exactly. With neither bit set, only
    // the choice of the 64-bit view remains.
    switch (flags & kPreparedAccessBits)
    {
    case OpenFlags::Read | OpenFlags::Write: return KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;
    case OpenFlags::Write: return KEY_WRITE | KEY_WOW64_64KEY;
    case OpenFlags::Read: return KEY_READ | KEY_WOW64_64KEY;
    default: return KEY_WOW64_64KEY;
    }
}

} // namespace Registry
} // namespace StorageSystem
