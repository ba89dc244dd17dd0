#pragma once

// A data model written as its table: a root row and one row per node below the
// root, in construction order. models/ModelClasses.h derives everything else
// from the rows at compile time (the tree's shape, one descriptor per
// definition, the node and store content classes, the vector factories and
// the root class), so the table is the only place that holds a model.
//
// To add a node, add its row after its parent's row and its elder siblings':
//     {path, kind, GUID, default, range},
// - path: the names from the root down, joined by "."; a fixed array's name is
//   written Name[k], an item vector's Name[n], in its own row and in the paths
//   of the rows below it. A row's parent is the row whose path is its own
//   without the last name.
// - kind: a value's type (kBool, kFloat, ...), FixedArrayOf(type, count),
//   StoreWithFlags(flags), FixedArrayOfStores(count, flags) or
//   ItemVectorOfStores(flags), with the node flags by name.
// - GUID: its text with braces, in upper case.
// - default and range: a value's (Range(low, high) for a number or a bool,
//   kNone for the other types); kNone for a store.
// Rows with one GUID and one name are one definition (one descriptor, one node
// class) when every other cell agrees, their children's too; nothing is keyed
// by the GUID alone: two definitions may share one.
//
// A row that breaks a rule of the table stops the build, and the compiler's
// message names the row by its path and the rule it breaks, as in
//     'struct Models::TableRowBreaksARule<Models::FaultText{"Skins.Skin[n].ID"},
//                                         Models::FaultText{"a GUID defaults to the all-zero GUID"}>'
// Code outside the models takes a row's GUID, name and path from
// RowOf<Model, "path">: a path that no row has stops that code's build.

#include "common/Guid.h"
#include "datasystem/Descriptors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

namespace Models
{
using DataSystem::kNodeInherit;
using DataSystem::kNodeOwnKey;
using DataSystem::kNodeRead;
using DataSystem::kNodeSelfUpdate;
using DataSystem::kNodeVolatile;
using DataSystem::kNodeWrite;

enum class NodeKind : uint8_t
{
    kValue,
    kStore,
    kValueArray,
    kStoreArray,
    kVector,
};

enum class ValueKind : uint8_t
{
    kNone,
    kInt,
    kUnsignedInt,
    kUnsignedLong,
    kUnsigned64,
    kFloat,
    kBool,
    kWideString,
    kGuid,
    kBlob,
};

// An empty cell.
struct None
{
};
inline constexpr None kNone{};

// The kind cell: what the node is, with a value's type or a store's node
// flags, and an array's element count.
struct Kind
{
    NodeKind node;
    ValueKind type;
    uint32_t flags;
    uint32_t count;
};

inline constexpr Kind kInt{NodeKind::kValue, ValueKind::kInt, 0, 0};
inline constexpr Kind kUnsignedInt{NodeKind::kValue, ValueKind::kUnsignedInt, 0, 0};
inline constexpr Kind kUnsignedLong{NodeKind::kValue, ValueKind::kUnsignedLong, 0, 0};
inline constexpr Kind kUnsigned64{NodeKind::kValue, ValueKind::kUnsigned64, 0, 0};
inline constexpr Kind kFloat{NodeKind::kValue, ValueKind::kFloat, 0, 0};
inline constexpr Kind kBool{NodeKind::kValue, ValueKind::kBool, 0, 0};
inline constexpr Kind kWideString{NodeKind::kValue, ValueKind::kWideString, 0, 0};
inline constexpr Kind kGuid{NodeKind::kValue, ValueKind::kGuid, 0, 0};
inline constexpr Kind kBlob{NodeKind::kValue, ValueKind::kBlob, 0, 0};

constexpr Kind FixedArrayOf(Kind type, uint32_t count)
{
    return {NodeKind::kValueArray, type.type, 0, count};
}
constexpr Kind StoreWithFlags(uint32_t flags)
{
    return {NodeKind::kStore, ValueKind::kNone, flags, 0};
}
constexpr Kind FixedArrayOfStores(uint32_t count, uint32_t flags)
{
    return {NodeKind::kStoreArray, ValueKind::kNone, flags, count};
}
constexpr Kind ItemVectorOfStores(uint32_t flags)
{
    return {NodeKind::kVector, ValueKind::kNone, flags, 0};
}

// A number as the table writes it; converted to the row's type when the
// descriptor is built.
struct Number
{
    enum Form : uint8_t
    {
        kSigned,
        kUnsigned,
        kReal,
    };
    // Says which field NumberAs reads: s for kSigned, u for kUnsigned, d for kReal.
    Form form;
    long long s;
    unsigned long long u;
    double d;
    constexpr Number(bool v) : form(kUnsigned), s(v), u(v), d(v) {}
    constexpr Number(int v) : form(kSigned), s(v), u(0), d(v) {}
    constexpr Number(unsigned int v) : form(kUnsigned), s(0), u(v), d(v) {}
    constexpr Number(long long v) : form(kSigned), s(v), u(0), d(static_cast<double>(v)) {}
    constexpr Number(unsigned long long v) : form(kUnsigned), s(0), u(v), d(static_cast<double>(v)) {}
    constexpr Number(double v) : form(kReal), s(0), u(0), d(v) {}
    // Compares the form as well, so 1 and 1u are unequal. Repeated rows of one definition have to
    // write their numbers the same way.
    constexpr bool operator==(const Number&) const = default;
};

using TextProvider = const wchar_t* (*)(uint64_t index);

struct Default
{
    enum Form : uint8_t
    {
        kAbsent,
        kNumber,
        kText,
        kProvider,
        kZeroGuid,
        kEightZeroBytes,
    };
    Form form;
    Number number;
    const wchar_t* text = nullptr;
    TextProvider provider = nullptr;
    constexpr Default(None) : form(kAbsent), number(0) {}
    constexpr Default(Number n) : form(kNumber), number(n) {}
    // The overloads for plain numbers are needed because C++ applies at most one user-defined
    // conversion implicitly; int to Number to Default would be two.
    constexpr Default(bool v) : Default(Number(v)) {}
    constexpr Default(int v) : Default(Number(v)) {}
    constexpr Default(unsigned int v) : Default(Number(v)) {}
    constexpr Default(long long v) : Default(Number(v)) {}
    constexpr Default(unsigned long long v) : Default(Number(v)) {}
    constexpr Default(double v) : Default(Number(v)) {}
    constexpr Default(const wchar_t* t) : form(kText), number(0), text(t) {}
    constexpr Default(Form f, TextProvider p) : form(f), number(0), provider(p) {}
};

constexpr Default ByElementIndex(TextProvider provider)
{
    return {Default::kProvider, provider};
}
inline constexpr Default kAllZeroGuid{Default::kZeroGuid, nullptr};
inline constexpr Default kEightZeroBytes{Default::kEightZeroBytes, nullptr};

struct Range
{
    bool present;
    Number min;
    Number max;
    constexpr Range(None) : present(false), min(0), max(0) {}
    constexpr Range(Number low, Number high) : present(true), min(low), max(high) {}
};

struct Row
{
    const wchar_t* path;
    Kind kind;
    const wchar_t* guid;
    Default def;
    Range range;
};

struct RootRow
{
    const wchar_t* name;
    const wchar_t* guid;
    uint32_t flags;
};

// ---- texts ----

inline constexpr size_t kTextLength = 96;

// A string that can be built at compile time. NormalizedPath fills at most 95 of the 96 places and
// the rest stay zero, so c also works as a terminated C string.
struct Text
{
    wchar_t c[kTextLength] = {};
    size_t n = 0;
    constexpr bool operator==(const Text& other) const
    {
        if (n != other.n)
            return false;
        for (size_t k = 0; k < n; ++k)
            if (c[k] != other.c[k])
                return false;
        return true;
    }
};

constexpr bool SameText(const wchar_t* a, const wchar_t* b)
{
    while (*a && *a == *b)
    {
        ++a;
        ++b;
    }
    // The loop ends at the first difference or at the end of a. "ab" and "abc" stop with a
    // terminator against a letter, so they are unequal.
    return *a == *b;
}

constexpr size_t TextLength(const wchar_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// At most kTextLength - 1 characters of `text` from `from`, up to `to`.
constexpr Text TextOf(const wchar_t* text, size_t from = 0, size_t to = kTextLength)
{
    Text out;
    for (size_t k = from; k < to && text[k] && out.n + 1 < kTextLength; ++k)
        out.c[out.n++] = text[k];
    return out;
}

// ---- paths ----

// Where the path's last name begins: after its last ".", or at 0.
constexpr size_t LastNameAt(const wchar_t* path)
{
    size_t at = 0;
    for (size_t k = 0; path[k]; ++k)
        if (path[k] == L'.')
            at = k + 1;
    return at;
}

// The letter in the brackets that end the path ('k' or 'n'), or 0.
constexpr wchar_t ElementMark(const wchar_t* path)
{
    const size_t n = TextLength(path);
    return n >= 3 && path[n - 1] == L']' && path[n - 3] == L'[' ? path[n - 2] : L'\0';
}

// The definition's name: the path's last name without its brackets.
constexpr Text NameOf(const wchar_t* path)
{
    const size_t end = TextLength(path) - (ElementMark(path) ? 3 : 0);
    return TextOf(path, LastNameAt(path), end);
}

// `parent` is `path` without its last name.
constexpr bool IsParentPath(const wchar_t* parent, const wchar_t* path)
{
    const size_t at = LastNameAt(path);
    if (at == 0)
        return false;
    for (size_t k = 0; k + 1 < at; ++k)
        if (parent[k] != path[k])
            return false;
    return parent[at - 1] == L'\0';
}

// IsParentPath with whatever each element's brackets hold.
constexpr bool IsParentPathButForElements(const wchar_t* parent, const wchar_t* path)
{
    const size_t at = LastNameAt(path);
    if (at == 0)
        return false;
    size_t p = 0;
    size_t k = 0;
    while (k + 1 < at && parent[p] == path[k])
    {
        if (path[k++] == L'[')
        {
            while (parent[p] && parent[p] != L']')
                ++p;
            while (k + 1 < at && path[k] != L']')
                ++k;
            continue;
        }
        ++p;
    }
    return k + 1 == at && parent[p] == L'\0';
}

constexpr bool IsNameCharacter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}

// Names of letters, digits and underscores joined by ".", each followed by
// "[k]" or "[n]" or nothing.
constexpr bool IsPathText(const wchar_t* path)
{
    if (TextLength(path) >= kTextLength)
        return false;
    for (const wchar_t* p = path;;)
    {
        if (!IsNameCharacter(*p))
            return false;
        while (IsNameCharacter(*p))
            ++p;
        if (*p == L'[')
        {
            if ((p[1] != L'k' && p[1] != L'n') || p[2] != L']')
                return false;
            p += 3;
        }
        if (*p == L'\0')
            return true;
        if (*p++ != L'.')
            return false;
    }
}

// ---- GUIDs ----

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
constexpr bool IsGuidText(const wchar_t* text)
{
    // Braces stand at 0 and 37, dashes at 9, 14, 19 and 24, digits elsewhere. A shorter text fails
    // at its terminator, which matches none of these, so nothing beyond it is read. The test after
    // the loop refuses a longer one.
    for (int k = 0; k < 38; ++k)
    {
        const wchar_t c = text[k];
        const bool dash = k == 9 || k == 14 || k == 19 || k == 24;
        if (k == 0    ? c != L'{'
            : k == 37 ? c != L'}'
            : dash    ? c != L'-'
                      : !((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
            return false;
    }
    return text[38] == L'\0';
}

// The GUID of a text that IsGuidText accepts.
constexpr Common::GUID GuidOf(const wchar_t* text)
{
    auto hex = [text](int from, int digits)
    {
        uint32_t value = 0;
        for (int k = from; k < from + digits; ++k)
            value = value * 16 + static_cast<uint32_t>(text[k] <= L'9' ? text[k] - L'0' : text[k] - L'A' + 10);
        return value;
    };
    Common::GUID guid{hex(1, 8), static_cast<uint16_t>(hex(10, 4)), static_cast<uint16_t>(hex(15, 4)), {}};
    constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int k = 0; k < 8; ++k)
        guid.Data4[k] = static_cast<uint8_t>(hex(kByteAt[k], 2));
    return guid;
}

// ---- value types ----

template <ValueKind K> struct TypeOfKind;
// The primary template has no definition, so a value row whose type is kNone does not compile.
template <> struct TypeOfKind<ValueKind::kInt>
{
    using Type = int;
};
template <> struct TypeOfKind<ValueKind::kUnsignedInt>
{
    using Type = unsigned int;
};
// As wide as unsigned int on Windows, yet a separate type in C++, so the two kinds yield separate
// value classes.
template <> struct TypeOfKind<ValueKind::kUnsignedLong>
{
    using Type = unsigned long;
};
template <> struct TypeOfKind<ValueKind::kUnsigned64>
{
    using Type = unsigned long long;
};
template <> struct TypeOfKind<ValueKind::kFloat>
{
    using Type = float;
};
template <> struct TypeOfKind<ValueKind::kBool>
{
    using Type = bool;
};
template <> struct TypeOfKind<ValueKind::kWideString>
{
    using Type = unsigned short*;
};
template <> struct TypeOfKind<ValueKind::kGuid>
{
    using Type = Common::GUID;
};
template <> struct TypeOfKind<ValueKind::kBlob>
{
    using Type = void*;
};

// The number as a T; what the table's rules refuse (a real for an integer,
// a number out of T) converts without meaning.
template <class T> constexpr T NumberAs(const Number& n)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        if (n.form == Number::kReal)
            return static_cast<T>(n.d);
    }
    return n.form == Number::kSigned ? static_cast<T>(n.s) : static_cast<T>(n.u);
}

// ---- the rules ----

// The rule `n` breaks as a number of type T, or null.
template <class T> constexpr const char* NumberRule(const Number& n)
{
    if constexpr (std::is_same_v<T, bool>)
        return n.form != Number::kUnsigned || n.u > 1 ? "a bool is false or true" : nullptr;
    else if constexpr (std::is_floating_point_v<T>)
        return nullptr;
    else if (n.form == Number::kReal)
        return "an integer is written without a fraction";
    else
        return (n.form == Number::kSigned ? std::in_range<T>(n.s) : std::in_range<T>(n.u))
                   ? nullptr
                   : "a number lies inside its type";
}

// The rule a value row of type T breaks in its default or range, or null.
template <class T> constexpr const char* ValueRule(const Row& row)
{
    const Default& d = row.def;
    if constexpr (std::is_same_v<T, unsigned short*>)
    {
        if (d.form != Default::kText && d.form != Default::kProvider)
            return "a wide string defaults to a text or a provider";
    }
    else if constexpr (std::is_same_v<T, Common::GUID>)
    {
        if (d.form != Default::kZeroGuid)
            return "a GUID defaults to the all-zero GUID";
    }
    else if constexpr (std::is_same_v<T, void*>)
    {
        if (d.form != Default::kEightZeroBytes)
            return "a blob defaults to 8 zero bytes";
    }
    else if (d.form != Default::kNumber)
    {
        return "a number defaults to a number";
    }
    if constexpr (DataSystem::ValueTypeTraits<T>::kRanged)
    {
        if (!row.range.present)
            return "a number or a bool has a range";
        if (const char* rule = NumberRule<T>(d.number))
            return rule;
        if (const char* rule = NumberRule<T>(row.range.min))
            return rule;
        if (const char* rule = NumberRule<T>(row.range.max))
            return rule;
        const T value = NumberAs<T>(d.number);
        if (!(NumberAs<T>(row.range.min) <= value && value <= NumberAs<T>(row.range.max)))
            return "the default lies inside the range";
    }
    else if (row.range.present)
    {
        return "only a number or a bool has a range";
    }
    return nullptr;
}

constexpr const char* ValueRule(const Row& row)
{
    switch (row.kind.type)
    {
    case ValueKind::kInt: return ValueRule<int>(row);
    case ValueKind::kUnsignedInt: return ValueRule<unsigned int>(row);
    case ValueKind::kUnsignedLong: return ValueRule<unsigned long>(row);
    case ValueKind::kUnsigned64: return ValueRule<unsigned long long>(row);
    case ValueKind::kFloat: return ValueRule<float>(row);
    case ValueKind::kBool: return ValueRule<bool>(row);
    case ValueKind::kWideString: return ValueRule<unsigned short*>(row);
    case ValueKind::kGuid: return ValueRule<Common::GUID>(row);
    case ValueKind::kBlob: return ValueRule<void*>(row);
    case ValueKind::kNone: break;
    }
    return "a value has a type";
}

constexpr bool IsValue(NodeKind kind)
{
    return kind == NodeKind::kValue || kind == NodeKind::kValueArray;
}
constexpr bool IsArray(NodeKind kind)
{
    return kind == NodeKind::kValueArray || kind == NodeKind::kStoreArray;
}

// The rule the row breaks on its own, or null.
constexpr const char* RowRule(const Row& row)
{
    if (!IsPathText(row.path))
        return "a path is names joined by dots, an element written [k] or [n]";
    const wchar_t mark = ElementMark(row.path);
    if (mark != (IsArray(row.kind.node) ? L'k' : row.kind.node == NodeKind::kVector ? L'n' : L'\0'))
        return "the name of a fixed array ends in [k], of an item vector in [n], of no other node in brackets";
    if (!IsGuidText(row.guid))
        return "a GUID is written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (IsArray(row.kind.node) && row.kind.count == 0)
        return "a fixed array has elements";
    if (IsValue(row.kind.node))
        return ValueRule(row);
    if (row.def.form != Default::kAbsent || row.range.present)
        return "a store has no default and no range";
    return nullptr;
}

// ---- the tree ----

constexpr bool HoldsChildren(NodeKind kind)
{
    return kind == NodeKind::kStore || kind == NodeKind::kStoreArray || kind == NodeKind::kVector;
}

// The shape of model M: each row's parent (kRootIndex for the root's
// children) and its canonical row, the first row of its definition.
template <class M> struct Tree
{
    static constexpr size_t kCount = std::size(M::kRows);
    // One past the last row, so it cannot be mistaken for the index of a row.
    static constexpr size_t kRootIndex = kCount;

    // The nearest earlier row whose path is the parent path; kRootIndex for a
    // path of one name, and when there is none.
    static constexpr size_t ParentOf(size_t row)
    {
        for (size_t i = row; i > 0; --i)
            if (IsParentPath(M::kRows[i - 1].path, M::kRows[row].path))
                return i - 1;
        return kRootIndex;
    }
    static constexpr std::array<size_t, kCount> ComputeParents()
    {
        std::array<size_t, kCount> parents{};
        for (size_t j = 0; j < kCount; ++j)
            parents[j] = ParentOf(j);
        return parents;
    }
    static constexpr std::array<size_t, kCount> kParent = ComputeParents();

    static constexpr size_t ChildCount(size_t parent)
    {
        size_t count = 0;
        for (size_t j = 0; j < kCount; ++j)
            count += kParent[j] == parent;
        return count;
    }
    // The && lowers k at matching rows and skips the others. With children at rows 2, 5 and 7 and
    // k = 1, row 2 lowers k to 0 and row 5 is returned. The kCount after the loop equals
    // kRootIndex, so callers must keep k below ChildCount.
    static constexpr size_t Child(size_t parent, size_t k)
    {
        for (size_t j = 0; j < kCount; ++j)
            if (kParent[j] == parent && k-- == 0)
                return j;
        return kCount;
    }

    static constexpr bool SameCells(const Row& a, const Row& b)
    {
        return a.kind.node == b.kind.node && a.kind.type == b.kind.type && a.kind.flags == b.kind.flags &&
               a.kind.count == b.kind.count && a.def.form == b.def.form && a.def.number == b.def.number &&
               (a.def.text == b.def.text || (a.def.text && b.def.text && SameText(a.def.text, b.def.text))) &&
               a.def.provider == b.def.provider && a.range.present == b.range.present && a.range.min == b.range.min &&
               a.range.max == b.range.max;
    }
    static constexpr bool SameGuidAndName(size_t a, size_t b)
    {
        return SameText(M::kRows[a].guid, M::kRows[b].guid) && NameOf(M::kRows[a].path) == NameOf(M::kRows[b].path);
    }
    // Every cell but the path agrees, and so do the children, one by one.
    static constexpr bool SameDefinition(size_t a, size_t b)
    {
        if (!SameGuidAndName(a, b) || !SameCells(M::kRows[a], M::kRows[b]) || ChildCount(a) != ChildCount(b))
            return false;
        for (size_t k = 0; k < ChildCount(a); ++k)
            if (!SameDefinition(Child(a, k), Child(b, k)))
                return false;
        return true;
    }
    static constexpr std::array<size_t, kCount> ComputeCanonical()
    {
        std::array<size_t, kCount> canonical{};
        for (size_t i = 0; i < kCount; ++i)
        {
            canonical[i] = i;
            for (size_t j = 0; j < i; ++j)
                if (SameDefinition(j, i))
                {
                    canonical[i] = canonical[j];
                    break;
                }
        }
        return canonical;
    }
    static constexpr std::array<size_t, kCount> kCanonical = ComputeCanonical();
};

// The first rule the table breaks, with its row (kRootIndex: the root row);
// a null rule when it breaks none.
struct Fault
{
    size_t row;
    const char* rule;
};

template <class M> constexpr Fault FirstFault()
{
    using T = Tree<M>;
    if (!IsGuidText(M::kRoot.guid))
        return {T::kRootIndex, "a GUID is written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"};
    for (size_t j = 0; j < T::kCount; ++j)
    {
        if (const char* rule = RowRule(M::kRows[j]))
            return {j, rule};
        for (size_t i = 0; i < j; ++i)
            if (SameText(M::kRows[i].path, M::kRows[j].path))
                return {j, "no two rows have one path"};
        if (LastNameAt(M::kRows[j].path) == 0)
            continue;
        const size_t parent = T::kParent[j];
        if (parent != T::kRootIndex && HoldsChildren(M::kRows[parent].kind.node))
            continue;
        for (size_t i = 0; parent == T::kRootIndex && i < j; ++i)
            if (IsParentPathButForElements(M::kRows[i].path, M::kRows[j].path))
                return {j, "a path writes the elements of its parent as the row of the parent does"};
        return {j, "the parent of a row is an earlier row of a store, a fixed array of stores or an item vector"};
    }
    for (size_t j = 0; j < T::kCount; ++j)
        for (size_t i = 0; i < j; ++i)
            if (T::SameGuidAndName(i, j) && !T::SameDefinition(i, j))
                return {j, "rows with one GUID and one name agree in every other cell, their children too"};
    return {0, nullptr};
}

// A text as the compiler prints it in its message.
struct FaultText
{
    char c[128] = {};
};

constexpr FaultText FaultTextOf(const wchar_t* text)
{
    FaultText out;
    for (size_t k = 0; text && text[k] && k + 1 < std::size(out.c); ++k)
        out.c[k] = text[k] >= 0x20 && text[k] < 0x7F ? static_cast<char>(text[k]) : '?';
    return out;
}
constexpr FaultText FaultTextOf(const char* text)
{
    FaultText out;
    for (size_t k = 0; text && text[k] && k + 1 < std::size(out.c); ++k)
        out.c[k] = text[k];
    return out;
}

// Instantiated with the row and the rule the table breaks first: the
// compiler's message names both.
template <FaultText Path, FaultText Rule> struct TableRowBreaksARule
{
    static constexpr bool kNone = Rule.c[0] == '\0';
    static_assert(kNone, "a row of a model table breaks a rule of the table: the row's path and the rule are above");
};

template <class M> inline constexpr Fault kFirstFault = FirstFault<M>();
template <class M> inline constexpr bool kTableKeepsItsRules =
    TableRowBreaksARule<FaultTextOf(kFirstFault<M>.row == Tree<M>::kRootIndex ? M::kRoot.name
                                                                              : M::kRows[kFirstFault<M>.row].path),
                        FaultTextOf(kFirstFault<M>.rule)>::kNone;

// ---- rows for the code outside the models ----

// A path as a template argument: RowOf<Model, "CommonGraphics.bTestMode">.
template <size_t N> struct PathText
{
    char c[N];
    constexpr PathText(const char (&text)[N])
    {
        for (size_t k = 0; k < N; ++k)
            c[k] = text[k];
    }
};

// A row as code outside the models takes it.
struct TableRow
{
    size_t index;
    Common::GUID guid;
    Text name;
    Text path;
    Text guidText;

    // The text of a look-up from the root: the path itself. A path through
    // an element (Name[k] or Name[n]) is none, and stops the build.
    consteval const wchar_t* Path() const;
    // The text of a look-up in the row's parent store, and the child name an
    // insertion into an item vector's store takes.
    constexpr const wchar_t* Name() const { return name.c; }
    // The GUID's text, as the registry names the node's key or value.
    constexpr const wchar_t* GuidText() const { return guidText.c; }
};

void ThePathRunsThroughAnElementAndIsNoLookUpText();

consteval const wchar_t* TableRow::Path() const
{
    for (size_t k = 0; k < path.n; ++k)
        if (path.c[k] == L'[')
            ThePathRunsThroughAnElementAndIsNoLookUpText();
    return path.c;
}

void TheModelHasNoRowWithThisPath();

template <class M> constexpr TableRow FindRow(const char* path)
{
    for (size_t i = 0; i < std::size(M::kRows); ++i)
    {
        const wchar_t* rowPath = M::kRows[i].path;
        size_t k = 0;
        while (path[k] && rowPath[k] == static_cast<unsigned char>(path[k]))
            ++k;
        if (path[k] || rowPath[k])
            continue;
        const wchar_t* guid = M::kRows[i].guid;
        return {i, IsGuidText(guid) ? GuidOf(guid) : Common::GUID{}, NameOf(rowPath), TextOf(rowPath), TextOf(guid)};
    }
    TheModelHasNoRowWithThisPath();
    return {};
}

template <class M, PathText P> inline constexpr TableRow RowOf = FindRow<M>(P.c);
} // namespace Models
