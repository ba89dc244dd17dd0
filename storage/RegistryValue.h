#pragma once

#include "common/ScopedHandles.h"
#include "storage/PathHelper.h"
#include "storage/SharedText.h"
#include "storage/StorageInterfaces.h"
#include "storage/StoreAllocator.h"
#include "storage/TypeIOHandlers.h"

#include <windows.h>

#include <atomic>

namespace StorageSystem
{
namespace Registry
{
// A value stored in its own registry form; casters and compound values build
// on it.
class CNativeValue : public Common::CExtensible<IRegistryValue>
{
public:
    explicit CNativeValue(IStore* parent);
    ~CNativeValue() override;

    void AddRef() override { m_refs.fetch_add(1); }
    void Release() override;
    IStorageSystem* GetStorageSystem() override { return m_parent->GetStorageSystem(); }
    IStore* GetParent() override { return m_parent.Get(); }
    unsigned int GetFlags() override { return m_flags; }
    const wchar_t* GetName() override { return m_name ? m_name->Text() : nullptr; }
    const wchar_t* GetPath() override;
    Common::ErrorCode QueryAllocAbsolutePath(wchar_t** out) override;

    const Common::ITypeInfo* GetType() override;
    bool IsTypeCompatible(const Common::ITypeInfo* type) override;
    const Common::ITypeInfo* GetNativeType() override;
    Common::ErrorCode Read(void* buffer, unsigned int size) override;
    Common::ErrorCode ReadRealloc(void** buffer, size_t* capacity, size_t* length) override;
    Common::ErrorCode Write(const void* data, unsigned int size) override;
    Common::ErrorCode Initialize(const ValueOpenParams* params, unsigned int flags) override;
    void Close() override;

protected:
    IStorageAllocator* Allocator() const { return m_allocator; }
    bool IsOpen() const { return m_row != nullptr; }

private:
    Common::ErrorCode WriteDefault();
    // The answer the read after the open takes; ForgetAnswer ends it.
    void KeepAnswer(DWORD type, const void* data, DWORD bytes);
    void ForgetAnswer();

    // What the handlers work on, made of the fields below.
    ValueKey Key() const;

    std::atomic<unsigned int> m_refs{1};
    unsigned int m_flags = 0;
    Common::CCountedRef<IStore> m_parent;
    IStorageAllocator* m_allocator;
    HKEY m_storeKey = nullptr;
    Common::CScopedKey m_ownKey;
    // The native subkey in front of the name (the open path's part in front
    // of the name, in native form) and the name; shared with the values
    // opened with the same.
    const CSharedText* m_subkey = nullptr;
    const CSharedText* m_name = nullptr;
    const KeptAnswer* m_kept = nullptr;
    const NativeTypeRow* m_row = nullptr;
    // The default being written at the open is kept for the read after it.
    bool m_keepWritten = false;
};

// The value object for a requested type: native, cast or serialized. *nativeType
// receives the type of the registry form to test for (null when no type was
// requested).
Common::ErrorCode CreateValue(IStore* owner, const Common::ITypeInfo* type, IRegistryValue** out,
                              const Common::ITypeInfo** nativeType);
} // namespace Registry
} // namespace StorageSystem
