/*
 * Gives the model tests a registry area of their own and the means to look at it without the
 * model. The fixture's constructor picks a unique product name, publishes it through an
 * environment variable and works out the product key; paths handed to its helpers are relative to
 * that key. The helpers read and write with plain Windows calls, so a test can compare what a
 * model says with what is stored, or act as a second writer. The destructor removes the keys and
 * clears the variable, so models should be released before it runs.
 */
#pragma once

// A product of its own for each model test: the stand-in product-information
// library names it, the registry keys below it are walked back with raw
// calls and removed from both scopes when the test ends.

#include "datasystem/DataSystemInterfaces.h"
#include "storage/ProductStorage.h"
#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ModelsTest
{
using namespace DataSystem;

// Passes null through, so the result of a failed lookup can be handed in directly. The cast is
// right because the interface asked for is the one named by T::kIid.
template <class T> T* As(IItem* item)
{
    return item ? static_cast<T*>(item->QueryInterface(T::kIid)) : nullptr;
}

// Copies the bytes, since reading a float through an integer pointer is undefined. 1.0f gives
// 0x3F800000.
inline uint32_t FloatBits(float value)
{
    uint32_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Polls until the condition holds or two seconds pass.
template <class Condition> bool WaitFor(Condition condition)
{
    // 200 rounds of 10 ms make the two seconds; a sleep may last longer, so this is a lower bound.
    for (int k = 0; k < 200; ++k)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look, for a condition that came true during the last sleep.
    return condition();
}

// The short names of a store's direct children in the order it lists them.
class CNameCollector final : public IItemEnumTarget
{
public:
    Common::ErrorCode OnEnumeratedItem(IItem* item, bool*) override
    {
        // Stores a copy of the name, so the list does not depend on the item living on.
        names.push_back(item->GetName());
        return 0;
    }
    std::vector<std::wstring> names;
};

inline std::vector<std::wstring> ChildNames(IStore* store)
{
    CNameCollector collector;
    // An empty filter. A list or array gives one name per element, so the same name can appear
    // several times.
    const EnumItemsFilter filter{0, nullptr, nullptr};
    EXPECT_EQ(store->EnumItems(&collector, &filter), 0);
    return collector.names;
}

// The storage store of a root's key.
inline StorageSystem::IStore* RootStorageStore(IDataSystem* root)
{
    // Null when the root does not offer the interface. RootOpenMode does not check for that and
    // needs a root that has a storage store.
    auto* storage = static_cast<IStorageSystemStore*>(root->QueryInterface(IStorageSystemStore::kIid));
    return storage ? storage->GetStorageStore() : nullptr;
}

// The open-mode bits a model's creator chooses: read, write, create, 0x200 and floats as text.
inline unsigned int RootOpenMode(IDataSystem* root)
{
    // The mask is 0x10 + 0x20 + 0x40 + 0x200 + 0x400; other flag bits are dropped so that a
    // comparison does not depend on them.
    return RootStorageStore(root)->GetFlags() & 0x670;
}

class CReleaseCounter final : public IFinalReleaseListener
{
public:
    void OnFinalRelease(IDataSystem*) override { ++calls; }
    int calls = 0;
};

// The bytes as the registry holds them: text includes its terminating null, and a DWORD has four
// bytes.
struct RawValue
{
    DWORD type;
    std::vector<unsigned char> data;
};

class ModelTest : public ::testing::Test
{
protected:
    ModelTest()
    {
        // The counter separates fixtures within a process, the process id separates test processes
        // running at the same time.
        static std::atomic<unsigned> counter{0};
        m_product = L"Models-" + TestSupport::CurrentTestName() + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(++counter);
        // Set before the product key is worked out below, as resolving the product depends on it.
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", m_product.c_str());
        m_desc.company = L"HalvornTests";
        m_desc.product = m_product;
        m_productKey = ProductStorageSystem::BuildProductKeyPath(ResolveProductDesc(m_desc));
    }
    ~ModelTest() override
    {
        // Cuts the product key at its last backslash, which leaves the company key.
        const std::wstring company = m_productKey.substr(0, m_productKey.rfind(L'\\'));
        for (HKEY scope : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        {
            // The result is ignored, because a test may have written to one scope, to both or to
            // neither.
            RegDeleteTreeW(scope, m_productKey.c_str());
            // A company key left empty holds nothing and goes with the product key.
            HKEY key = nullptr;
            if (RegOpenKeyExW(scope, company.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
                continue;
            // Both counts start at 1, so if the query fails the company key is taken as in use and
            // stays.
            DWORD subkeys = 1;
            DWORD values = 1;
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
            RegCloseKey(key);
            // Other test processes may have product keys under the same company, so the key goes
            // only when nothing is left in it.
            if (subkeys == 0 && values == 0)
                RegDeleteKeyExW(scope, company.c_str(), KEY_WOW64_64KEY, 0);
        }
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", nullptr);
    }

    // An empty path means the product key itself, without a trailing backslash.
    std::wstring Key(const std::wstring& relative) const
    {
        return relative.empty() ? m_productKey : m_productKey + L"\\" + relative;
    }
    // Looks in the 64-bit view of the registry. A key that exists but cannot be opened for reading
    // also gives false.
    bool HasKey(const std::wstring& relative, HKEY scope = HKEY_LOCAL_MACHINE) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(scope, Key(relative).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // Every key below `relative`, as paths relative to it.
    std::set<std::wstring> KeyTree(const std::wstring& relative, HKEY scope = HKEY_LOCAL_MACHINE) const
    {
        // A missing key gives an empty set, the same as a key without subkeys. Being a set, it
        // compares without regard to order.
        std::set<std::wstring> tree;
        Walk(scope, Key(relative), L"", tree);
        return tree;
    }
    std::optional<RawValue> Value(const std::wstring& relative, const std::wstring& name,
                                  HKEY scope = HKEY_LOCAL_MACHINE) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(scope, Key(relative).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return std::nullopt;
        RawValue value{};
        DWORD size = 0;
        // The first call passes no buffer and learns the type and size, the second fetches the
        // bytes.
        LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
        if (status == ERROR_SUCCESS)
        {
            value.data.resize(size);
            status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }
    // Returns 0 for a missing key too, so a test that must tell the two apart asks HasKey as well.
    size_t ValueCount(const std::wstring& relative, HKEY scope = HKEY_LOCAL_MACHINE) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(scope, Key(relative).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return 0;
        DWORD count = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                         nullptr);
        RegCloseKey(key);
        return count;
    }
    // A non-volatile key cannot be made below a volatile one.
    bool IsVolatile(const std::wstring& relative) const
    {
        // Tries to create a lasting probe key and reads the answer from the error. RegCreateKeyExW
        // also makes missing parents, and the clean-up below removes just the probe, so the key
        // asked about should exist already.
        HKEY key = nullptr;
        const LSTATUS status =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key(relative + L"\\probe").c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS)
        {
            RegCloseKey(key);
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Key(relative + L"\\probe").c_str(), KEY_WOW64_64KEY, 0);
        }
        return status == ERROR_CHILD_MUST_BE_VOLATILE;
    }
    // Creates the key if needed; the options take effect only for a key that this call creates,
    // not for one that exists.
    void WriteRaw(const std::wstring& relative, const std::wstring& name, DWORD type, const void* data, DWORD size,
                  DWORD options = REG_OPTION_NON_VOLATILE) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key(relative).c_str(), 0, nullptr, options,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // An empty name with null data writes no value and just leaves the key, which is how
        // CreateVolatileKey uses it. An empty name with data sets the key's default value.
        if (!name.empty() || data)
        {
            EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }
    void WriteDword(const std::wstring& relative, const std::wstring& name, DWORD value) const
    {
        WriteRaw(relative, name, REG_DWORD, &value, sizeof(value));
    }
    void WriteText(const std::wstring& relative, const std::wstring& name, const std::wstring& text) const
    {
        // The size is in bytes and includes the terminator: "Day" takes (3 + 1) * 2 = 8.
        WriteRaw(relative, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void CreateVolatileKey(const std::wstring& relative) const
    {
        WriteRaw(relative, L"", REG_NONE, nullptr, 0, REG_OPTION_VOLATILE);
    }

    // Gives 0 when the value is missing or is not four bytes long, so an expected 0 does not by
    // itself prove that the value is there.
    static DWORD Dword(const std::optional<RawValue>& value)
    {
        DWORD number = 0;
        if (value && value->data.size() == sizeof(number))
            memcpy(&number, value->data.data(), sizeof(number));
        return number;
    }
    // Divides the bytes by the character size and leaves out the terminator: 8 bytes give 8 / 2 -
    // 1 = 3 characters. Data too short for one character gives the marker text.
    static std::wstring Text(const std::optional<RawValue>& value)
    {
        if (!value || value->data.size() < sizeof(wchar_t))
            return L"<none>";
        return std::wstring(reinterpret_cast<const wchar_t*>(value->data.data()),
                            value->data.size() / sizeof(wchar_t) - 1);
    }

    // Reports a failed lookup with its path and returns null, so a caller that goes on must check
    // before it dereferences. The item is borrowed from the tree.
    static IItem* ItemAt(IStore* store, const wchar_t* path)
    {
        IItem* item = nullptr;
        EXPECT_EQ(store->GetItemByPath(path, &item), 0) << "path " << testing::PrintToString(std::wstring(path));
        return item;
    }

    ProductDesc m_desc;
    std::wstring m_product;
    std::wstring m_productKey;

private:
    // Adds a key and then goes down into it, keeping the full path for opening and the shorter
    // relative one for the result.
    static void Walk(HKEY scope, const std::wstring& path, const std::wstring& prefix, std::set<std::wstring>& tree)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(scope, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return;
        // A registry key name has at most 255 characters, which leaves room for the terminator.
        wchar_t name[256];
        for (DWORD index = 0;; ++index)
        {
            // Has to be set again for each call, since RegEnumKeyExW replaces it with the length
            // of the name it returned.
            DWORD length = 256;
            if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            const std::wstring child = prefix.empty() ? name : prefix + L"\\" + name;
            tree.insert(child);
            Walk(scope, path + L"\\" + name, child, tree);
        }
        RegCloseKey(key);
    }
};
} // namespace ModelsTest
