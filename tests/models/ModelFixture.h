#pragma once

// A product of its own for each model test: the stand-in product-information
// library names it, the registry keys below it are walked back with raw
// calls and removed from both scopes when the test ends.

#include "datasystem/DataSystemInterfaces.h"
#include "storage/ProductStorage.h"
#include "tests/support/HandleProbe.h"
#include "tests/support/Query.h"
#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ModelsTest
{
using namespace DataSystem;
using TestSupport::As;
using TestSupport::ItemAt;
using TestSupport::OpenHandles;
using TestSupport::TextBytes;

// The path of `parts` joined by backslashes.
inline std::wstring In(std::initializer_list<std::wstring> parts)
{
    std::wstring path;
    for (const std::wstring& part : parts)
        path += (path.empty() ? L"" : L"\\") + part;
    return path;
}

// A REG_DWORD value's bytes as they are stored.
inline TestSupport::Bytes DwordBytes(DWORD number)
{
    TestSupport::Bytes bytes(sizeof(number));
    memcpy(bytes.data(), &number, sizeof(number));
    return bytes;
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

// A value a model stores below its root key, as it must read back.
struct StoredRow
{
    const wchar_t* row; // for the failure message
    std::wstring key;   // below the root key, "" for the root key itself
    std::wstring name;
    DWORD type;
    std::vector<unsigned char> data;
};

// A value another process may write where the storage expects one it can
// read: a registry type without a native row, or one the platform refuses.
struct OddValue
{
    const char* label;
    DWORD type;
    std::vector<unsigned char> data;
};

inline std::vector<OddValue> OddValues()
{
    return {
        {"REG_NONE empty", REG_NONE, {}},
        {"REG_NONE of 4 bytes", REG_NONE, {1, 2, 3, 4}},
        {"REG_LINK", REG_LINK, {L'a', 0, L'b', 0}},
        {"REG_RESOURCE_LIST", REG_RESOURCE_LIST, {1, 0, 0, 0}},
        {"unknown type 0x1234", 0x1234, {1, 2, 3, 4}},
        {"REG_DWORD_BIG_ENDIAN of 4 bytes", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 9}},
        {"REG_DWORD_BIG_ENDIAN of 2 bytes", REG_DWORD_BIG_ENDIAN, {0, 9}},
        {"REG_DWORD_BIG_ENDIAN of 8 bytes", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0, 0, 0, 0, 9}},
    };
}

// How many values each key below the root key holds ("" for the root key itself).
using ValueCounts = std::vector<std::pair<std::wstring, size_t>>;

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

    std::wstring Key(const std::wstring& relative) const
    {
        return relative.empty() ? m_productKey : m_productKey + L"\\" + relative;
    }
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
    void WriteRaw(const std::wstring& relative, const std::wstring& name, DWORD type, const void* data, DWORD size,
                  DWORD options = REG_OPTION_NON_VOLATILE) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key(relative).c_str(), 0, nullptr, options,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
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
        WriteRaw(relative, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void WriteOdd(const std::wstring& relative, const std::wstring& name, const OddValue& odd) const
    {
        WriteRaw(relative, name, odd.type, odd.data.data(), static_cast<DWORD>(odd.data.size()));
    }
    // The value is stored exactly as another process wrote it.
    void ExpectOdd(const std::wstring& relative, const std::wstring& name, const OddValue& odd) const
    {
        const std::optional<RawValue> value = Value(relative, name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, odd.type);
        EXPECT_EQ(value->data, odd.data);
    }
    void CreateVolatileKey(const std::wstring& relative) const
    {
        WriteRaw(relative, L"", REG_NONE, nullptr, 0, REG_OPTION_VOLATILE);
    }

    // Each row's value is stored with its type and bytes (only with its type
    // for the row `typeOnly`, whose bytes vary), and each key holds exactly
    // its count of values.
    void ExpectStored(const std::wstring& root, const std::vector<StoredRow>& rows, const ValueCounts& counts,
                      const wchar_t* typeOnly) const
    {
        for (const StoredRow& row : rows)
        {
            SCOPED_TRACE(row.row);
            const std::optional<RawValue> value = Value(row.key.empty() ? root : In({root, row.key}), row.name);
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(value->type, row.type);
            if (std::wstring(row.row) != typeOnly)
            {
                EXPECT_EQ(value->data, row.data);
            }
        }
        for (const auto& [key, count] : counts)
            EXPECT_EQ(ValueCount(key.empty() ? root : In({root, key})), count) << testing::PrintToString(key);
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
// A model test that holds one model's root, released when the test ends.
class ModelRootTest : public ModelTest
{
protected:
    void TearDown() override
    {
        if (m_root)
            m_root->Release();
        m_root = nullptr;
    }
    IItem* Item(const wchar_t* path) { return ItemAt(m_root, path); }
    IStore* Store(const wchar_t* path) { return As<IStore>(Item(path)); }
    template <class T> ITypedValue<T>* Typed(const wchar_t* path) { return As<ITypedValue<T>>(Item(path)); }

    // Creations that fail on a volatile key (the product key, then `rootKey`)
    // leave the reference untouched, no key handle open, and no key or value.
    template <class Create> void ExpectFailedCreationsLeaveNothing(const std::wstring& rootKey, Create create)
    {
        const struct
        {
            const wchar_t* name;
            std::wstring volatileKey; // made before the creation
        } cases[] = {
            {L"the product key is volatile", L""},
            {L"the root key is volatile", rootKey},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            CreateVolatileKey(c.volatileKey);
            const int keyHandlesBefore = OpenHandles(L"Key");
            IDataSystem* root = reinterpret_cast<IDataSystem*>(0x1);
            EXPECT_NE(create(&root), 0);
            EXPECT_EQ(root, reinterpret_cast<IDataSystem*>(0x1));
            EXPECT_EQ(OpenHandles(L"Key"), keyHandlesBefore);
            EXPECT_EQ(KeyTree(c.volatileKey), std::set<std::wstring>{});
            EXPECT_EQ(ValueCount(c.volatileKey), 0u);
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(L"").c_str());
        }
    }

    // For each odd value: `plant` writes it where another process would, the
    // model is created and `check` reads it. Then a root key that holds
    // nothing but that value keeps it when a creation fails (the key is
    // volatile, so no model key can be made below it).
    template <class Create, class Plant, class Check>
    void ExpectOddValuesStopNoCreation(const std::wstring& rootKey, Create create, Plant plant, Check check)
    {
        for (const OddValue& odd : OddValues())
        {
            SCOPED_TRACE(odd.label);
            plant(odd);
            ASSERT_EQ(create(&m_root), 0);
            check(odd);
            TearDown();
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(L"").c_str());
        }
        for (const OddValue& odd : OddValues())
        {
            SCOPED_TRACE(odd.label);
            CreateVolatileKey(rootKey);
            WriteOdd(rootKey, L"another writer's", odd);
            IDataSystem* root = nullptr;
            EXPECT_NE(create(&root), 0);
            EXPECT_EQ(root, nullptr);
            ExpectOdd(rootKey, L"another writer's", odd);
            EXPECT_EQ(KeyTree(rootKey), std::set<std::wstring>{});
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(L"").c_str());
        }
    }

    IDataSystem* m_root = nullptr;
};
} // namespace ModelsTest
