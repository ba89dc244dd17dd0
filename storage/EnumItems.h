#pragma once

#include "storage/StorageInterfaces.h"

namespace StorageSystem
{
// The item objects of the walks: each lives only during one call of its
// walk's target.
class CStoreEnumItem final : public Common::CExtensible<Registry::IRegistryStoreEnumItem>
{
public:
    CStoreEnumItem(const wchar_t* name, uint64_t lastWriteTime) : m_name(name), m_lastWriteTime(lastWriteTime)
    {
        RegisterInterfaceBase(IStoreEnumItem::kIid, static_cast<IStoreEnumItem*>(this));
        RegisterInterfaceBase(Registry::IRegistryStoreEnumItem::kIid,
                              static_cast<Registry::IRegistryStoreEnumItem*>(this));
    }
    const wchar_t* GetName() override { return m_name; }
    uint64_t GetLastWriteTime() override { return m_lastWriteTime; }

private:
    const wchar_t* m_name;
    uint64_t m_lastWriteTime;
};

class CValueEnumItem final : public Common::CExtensible<Registry::IRegistryValueEnumItem>
{
public:
    CValueEnumItem(const wchar_t* name, const Common::ITypeInfo* type, unsigned int regType)
        : m_name(name), m_type(type), m_regType(regType)
    {
        // Registered under both identifiers, so that the object can be found as a general value
        // item and as a registry one, which adds the registry type.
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

// Calls the target for one item, with *stop false on entry.
inline Common::ErrorCode CallTarget(IEnumTarget* target, Common::IExtensible* item, bool* stop)
{
    *stop = false;
    // The target's result goes back unchanged and *stop is reported apart from it, so a caller has
    // two answers to look at.
    return target->OnEnumeratedItem(item, stop);
}
} // namespace StorageSystem
