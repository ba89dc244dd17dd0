/*
 * Supplies the compile-time constants that describe the test model. Node types carry a GUID
 * string, a name and flags; value types carry a GUID string, a name, a data type and a default or
 * a default provider. The tests show both strings at work: kName is a path segment, as in
 * Settings.uValue, while kGuid names the registry subkey or value. The types hold no parent and no
 * element count, so the tree's shape does not follow from them alone. Tests repeat many of these
 * numbers as literals, so a changed default, range or GUID needs changed expectations too.
 */
#pragma once

// The node definitions of the test model (see TestModel.h), one type per node.

#include "datasystem/DataSystemInterfaces.h"

namespace DataSystemTest
{
using namespace DataSystem;

// kNodeInherit takes the parent's flags; the root has no parent, so its store flags come out as 0.
struct RootDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C01}";
    static constexpr const wchar_t* kName = L"TestRoot";
    static constexpr uint32_t kFlags = kNodeInherit;
};
// The three flags together read back as store flags 7, and InnerDef below inherits the same 7.
struct SettingsDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C02}";
    static constexpr const wchar_t* kName = L"Settings";
    static constexpr uint32_t kFlags = kNodeRead | kNodeWrite | kNodeSelfUpdate;
};
struct IntDef
{
    using Type = int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C10}";
    static constexpr const wchar_t* kName = L"iValue";
    static constexpr int kDefault = 3, kMin = -10, kMax = 10;
};
// A minimum of 1 makes 0 invalid, so the lower bound can be tested on an unsigned type.
struct UIntDef
{
    using Type = unsigned int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C11}";
    static constexpr const wchar_t* kName = L"uValue";
    static constexpr unsigned int kDefault = 50, kMin = 1, kMax = 100;
};
struct ULongDef
{
    using Type = unsigned long;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C12}";
    static constexpr const wchar_t* kName = L"ulValue";
    static constexpr unsigned long kDefault = 7, kMin = 0, kMax = 1000;
};
// The maximum of 10^12 needs more than 32 bits, so a value cut down to a DWORD on the way cannot
// pass.
struct U64Def
{
    using Type = unsigned long long;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C13}";
    static constexpr const wchar_t* kName = L"u64Value";
    static constexpr unsigned long long kDefault = 5, kMin = 0, kMax = 1000000000000ull;
};
struct FloatDef
{
    using Type = float;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C14}";
    static constexpr const wchar_t* kName = L"fValue";
    static constexpr float kDefault = 0.5f, kMin = -1.0f, kMax = 1.0f;
};
struct BoolDef
{
    using Type = bool;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C15}";
    static constexpr const wchar_t* kName = L"bValue";
    static constexpr bool kDefault = true, kMin = false, kMax = true;
};
// Type picks the ITypedValue specialization, while the text itself is passed as wchar_t. Text,
// GUID and blob definitions have no kMin or kMax.
struct TextDef
{
    using Type = unsigned short*;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C16}";
    static constexpr const wchar_t* kName = L"szValue";
    static constexpr const wchar_t* kDefault = L"hello";
};
struct NamedDef
{
    using Type = unsigned short*;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C17}";
    static constexpr const wchar_t* kName = L"szNamed";
    // Takes the place of kDefault with a value that depends on position: kNoIndex, the index of a
    // single item, gives "single" and any real index gives "element".
    static const wchar_t* Provide(uint64_t index) { return index == kNoIndex ? L"single" : L"element"; }
};
inline constexpr Common::GUID kGuidDefault = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
struct GuidDef
{
    using Type = Common::GUID;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C18}";
    static constexpr const wchar_t* kName = L"guidValue";
    static constexpr Common::GUID kDefault = kGuidDefault;
};
inline constexpr unsigned char kBlobDefault[4] = {0xDE, 0xAD, 0xBE, 0xEF};
struct BlobDef
{
    using Type = void*;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C19}";
    static constexpr const wchar_t* kName = L"blobValue";
    // Pairs the array with its length, 4 bytes here; sizeof works because kBlobDefault is still an
    // array at this point and not a pointer.
    static constexpr BlobData kDefault = {kBlobDefault, sizeof(kBlobDefault)};
};
// One definition serves the whole array. An element's registry name is the GUID followed by a
// comma, a space and the index, so the GUID is repeated in literals of the layout test.
struct ArrayDef
{
    using Type = int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1A}";
    static constexpr const wchar_t* kName = L"nArray";
    static constexpr int kDefault = 10, kMin = 0, kMax = 100;
};
struct InnerDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C03}";
    static constexpr const wchar_t* kName = L"Inner";
    static constexpr uint32_t kFlags = kNodeInherit;
};
struct InnerValueDef
{
    using Type = unsigned int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1B}";
    static constexpr const wchar_t* kName = L"nInner";
    static constexpr unsigned int kDefault = 1, kMin = 0, kMax = 9;
};
// Flags of 0 without kNodeInherit leave the store flags at 0, although the parent Settings has 7.
struct SlotDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C04}";
    static constexpr const wchar_t* kName = L"Slot";
    static constexpr uint32_t kFlags = 0;
};
struct SlotValueDef
{
    using Type = unsigned int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1C}";
    static constexpr const wchar_t* kName = L"nSlot";
    static constexpr unsigned int kDefault = 2, kMin = 0, kMax = 9;
};
struct ScratchDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C05}";
    static constexpr const wchar_t* kName = L"Scratch";
    static constexpr uint32_t kFlags = kNodeRead | kNodeWrite | kNodeVolatile;
};
// The default 4 differs from nInner's 1 and nSlot's 2, so a value read from the wrong subkey shows
// up.
struct ScratchValueDef
{
    using Type = unsigned int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1D}";
    static constexpr const wchar_t* kName = L"nScratch";
    static constexpr unsigned int kDefault = 4, kMin = 0, kMax = 9;
};
struct EntryDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06}";
    static constexpr const wchar_t* kName = L"Entry";
    static constexpr uint32_t kFlags = 0;
};
struct EntryNameDef
{
    using Type = unsigned short*;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1E}";
    static constexpr const wchar_t* kName = L"szName";
    static constexpr const wchar_t* kDefault = L"entry";
};
struct EntryCountDef
{
    using Type = unsigned int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1F}";
    static constexpr const wchar_t* kName = L"nCount";
    static constexpr unsigned int kDefault = 0, kMin = 0, kMax = 1000;
};
} // namespace DataSystemTest
