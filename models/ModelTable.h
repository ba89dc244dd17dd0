/*
 * Compiles a model's row array into the classes of its tree. The Row constructors check the cells,
 * Tree<M> works out parents and shared definitions, and StoreDef and ValueDef turn rows into what
 * the descriptors need. CNodeOf, CContent and Members then refer to one another down the tree,
 * with CModelRoot at the top, which BuildModelRoot creates and opens. A broken rule calls
 * ModelTableFault, which is not constexpr and so cannot be evaluated at compile time; at run time
 * that call does nothing, so the rows have to be compile-time constants.
 */
#pragma once

// A data model written as its table: one row per path, in construction order,
// with the columns the model's description gives. Everything else (the tree's
// shape, one descriptor and one node class per definition, the store content
// classes, the vector factories and the root class) is derived from the rows
// at compile time, so the table is the only place that holds a model.
//
// A row's parent is the row whose path is its own without the last component
// (bracketed indices and the text after them ignored). Two rows are one
// definition when every column but the path agrees, their children too; the
// first of them is the definition's canonical row. Nothing is keyed by the
// GUID alone: two definitions may share one.

#include "datasystem/DataSystemRoot.h"
#include "datasystem/Indexers.h"
#include "datasystem/ItemVector.h"
#include "datasystem/ValueItem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Models
{
// Reached only while the compiler evaluates a table: a row that breaks the
// table's rules stops the build there.
inline void ModelTableFault(const char*) {}

// Selects the CNodeOf specialisation of a row. kNone stands for an empty cell, and no node class
// is defined for it.
enum class NodeKind : uint8_t
{
    kNone,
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

// "-" or an empty cell.
struct None
{
};
inline constexpr None kNone{};

// A cell of the kind column (or the type column, whose entries are kinds of
// value).
struct Kind
{
    NodeKind node;
    ValueKind type;
    uint32_t flags;
    // The element count of a fixed array, which becomes a template argument; 0 for the other
    // kinds.
    uint32_t count;
    constexpr Kind(NodeKind n, ValueKind t = ValueKind::kNone, uint32_t f = 0, uint32_t c = 0)
        : node(n), type(t), flags(f), count(c)
    {
    }
    constexpr Kind(None) : Kind(NodeKind::kNone) {}
};

inline constexpr Kind kValue{NodeKind::kValue};
inline constexpr Kind kStore{NodeKind::kStore};
inline constexpr Kind kItemVectorOfStores{NodeKind::kVector};
// Leaves the type open, for rows that name it in a column of their own. FixedArrayOf below carries
// the type along, for the row form without a type column.
constexpr Kind FixedArrayOfValues(uint32_t count)
{
    return {NodeKind::kValueArray, ValueKind::kNone, 0, count};
}
// These flags reach a row through the five-column constructor; the seven-column one takes the
// flags from its last column and ignores these.
constexpr Kind StoreWithFlags(uint32_t flags)
{
    return {NodeKind::kStore, ValueKind::kNone, flags};
}
constexpr Kind FixedArrayOfStores(uint32_t count, uint32_t flags)
{
    return {NodeKind::kStoreArray, ValueKind::kNone, flags, count};
}
constexpr Kind ItemVectorOfStores(uint32_t flags)
{
    return {NodeKind::kVector, ValueKind::kNone, flags};
}
constexpr Kind FixedArrayOf(Kind type, uint32_t count)
{
    return {NodeKind::kValueArray, type.type, 0, count};
}

inline constexpr Kind kInt{NodeKind::kValue, ValueKind::kInt};
inline constexpr Kind kUnsignedInt{NodeKind::kValue, ValueKind::kUnsignedInt};
inline constexpr Kind kUnsignedLong{NodeKind::kValue, ValueKind::kUnsignedLong};
inline constexpr Kind kUnsigned64{NodeKind::kValue, ValueKind::kUnsigned64};
inline constexpr Kind kFloat{NodeKind::kValue, ValueKind::kFloat};
inline constexpr Kind kBool{NodeKind::kValue, ValueKind::kBool};
inline constexpr Kind kWideString{NodeKind::kValue, ValueKind::kWideString};
inline constexpr Kind kGuid{NodeKind::kValue, ValueKind::kGuid};
inline constexpr Kind kBlob{NodeKind::kValue, ValueKind::kBlob};

// A number as the table writes it; converted to the row's type when the
// descriptor is built, and refused when it does not fit.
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

// For texts that depend on the index: text stays null, and ValueDef::Provide hands the index to
// the provider.
constexpr Default ByElementIndex(TextProvider provider)
{
    return {Default::kProvider, provider};
}
inline constexpr Default kAllZeroGuid{Default::kZeroGuid, nullptr};
inline constexpr Default kEightZeroBytes{Default::kEightZeroBytes, nullptr};
// Has static storage, so the BlobData that DefaultAs builds can keep a pointer to it.
inline constexpr unsigned char kZeroBlob[8] = {};

struct Range
{
    bool present;
    Number min;
    Number max;
    constexpr Range(None) : present(false), min(0), max(0) {}
    constexpr Range(Number low, Number high) : present(true), min(low), max(high) {}
};

struct Flags
{
    // Tells a written 0 from an empty cell. The seven-column Row needs this, since a store must
    // give its flags even when they are 0.
    bool present;
    uint32_t value;
    constexpr Flags(None) : present(false), value(0) {}
    constexpr Flags(uint32_t v) : present(true), value(v) {}
    constexpr Flags(int v) : present(true), value(static_cast<uint32_t>(v)) {}
};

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

struct Row
{
    const wchar_t* path;
    NodeKind node;
    ValueKind type;
    uint32_t flags;
    uint32_t count;
    const wchar_t* guid;
    Default def;
    Range range;

    // Columns: path, kind, type, GUID, default, range, store flags.
    constexpr Row(const wchar_t* p, Kind kind, Kind valueType, const wchar_t* g, Default d, Range r, Flags f)
        : path(p), node(kind.node), type(valueType.type), flags(f.value), count(kind.count), guid(g), def(d), range(r)
    {
        if (kind.node == NodeKind::kValue || kind.node == NodeKind::kValueArray)
        {
            if (valueType.type == ValueKind::kNone || f.present)
                ModelTableFault("a value has a type and no store flags");
        }
        else if (valueType.type != ValueKind::kNone || !f.present)
        {
            ModelTableFault("a store has store flags and no type");
        }
    }
    // Columns: path, kind (with the type or the store flags), GUID, default, range.
    constexpr Row(const wchar_t* p, Kind kind, const wchar_t* g, Default d, Range r)
        : path(p), node(kind.node), type(kind.type), flags(kind.flags), count(kind.count), guid(g), def(d), range(r)
    {
        if (!IsGuidText(g))
            ModelTableFault("a GUID in its text form");
        // The equality catches both mistakes: a value without a type compares true with true, a
        // store with a type compares false with false.
        if (kind.node == NodeKind::kNone ||
            ((kind.node == NodeKind::kValue || kind.node == NodeKind::kValueArray) == (kind.type == ValueKind::kNone)))
            ModelTableFault("a value has a type, a store none");
    }
};

struct RootRow
{
    const wchar_t* name;
    const wchar_t* guid;
    uint32_t flags;
};

// ---- reading the table ----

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

// The path without its bracketed indices and the words that follow them.
constexpr Text NormalizedPath(const wchar_t* path)
{
    Text out;
    for (const wchar_t* p = path; *p;)
    {
        // Drops everything from the bracket up to the next dot. The first loop runs to the closing
        // bracket, so dots inside the brackets do not count: "A[0..3] x.B" becomes "A.B".
        if (*p == L'[')
        {
            while (*p && *p != L']')
                ++p;
            while (*p && *p != L'.')
                ++p;
            continue;
        }
        if (out.n + 1 >= kTextLength)
            ModelTableFault("path too long");
        out.c[out.n++] = *p++;
    }
    return out;
}

// Searches from the end and returns the dot's position, or kTextLength when there is none, a value
// that no position can reach.
constexpr size_t LastDot(const Text& text)
{
    for (size_t k = text.n; k > 0; --k)
        if (text.c[k - 1] == L'.')
            return k - 1;
    return kTextLength;
}

// "A.B.C" gives "A.B", and "A" gives an empty text, which ComputeParents takes to mean a child of
// the root.
constexpr Text ParentPath(const Text& path)
{
    Text out;
    const size_t dot = LastDot(path);
    if (dot == kTextLength)
        return out;
    for (size_t k = 0; k < dot; ++k)
        out.c[out.n++] = path.c[k];
    return out;
}

// The definition's name: the path's last component.
constexpr Text NameOf(const wchar_t* path)
{
    const Text normalized = NormalizedPath(path);
    const size_t dot = LastDot(normalized);
    Text out;
    // Starts at 0 without a dot, otherwise just behind it: "A.Items[2]" is normalised to
    // "A.Items", its dot is at 1, and copying from 2 gives "Items".
    for (size_t k = dot == kTextLength ? 0 : dot + 1; k < normalized.n; ++k)
        out.c[out.n++] = normalized.c[k];
    if (out.n == 0)
        ModelTableFault("empty name");
    return out;
}

constexpr bool HoldsChildren(NodeKind kind)
{
    return kind == NodeKind::kStore || kind == NodeKind::kStoreArray || kind == NodeKind::kVector;
}

// The shape of model M: each row's parent (kRootIndex for the root's
// children) and its canonical row.
template <class M> struct Tree
{
    static constexpr size_t kCount = std::size(M::kRows);
    // One past the last row, so it cannot be mistaken for the index of a row.
    static constexpr size_t kRootIndex = kCount;

    static constexpr std::array<size_t, kCount> ComputeParents()
    {
        std::array<size_t, kCount> parents{};
        // Paths are compared without their indices, so "A[0].B" and "A[1].B" count as one path and
        // stop the build.
        for (size_t j = 0; j < kCount; ++j)
            for (size_t i = 0; i < j; ++i)
                if (NormalizedPath(M::kRows[i].path) == NormalizedPath(M::kRows[j].path))
                    ModelTableFault("two rows with one path");
        for (size_t j = 0; j < kCount; ++j)
        {
            const Text parent = ParentPath(NormalizedPath(M::kRows[j].path));
            parents[j] = kRootIndex;
            if (parent.n == 0)
                continue;
            size_t found = kRootIndex;
            // Searches the earlier rows alone, so a parent has to stand above its children in the
            // table. This also rules out cycles, which the recursive templates below depend on.
            for (size_t i = j; i > 0; --i)
                if (NormalizedPath(M::kRows[i - 1].path) == parent)
                {
                    found = i - 1;
                    break;
                }
            if (found == kRootIndex || !HoldsChildren(M::kRows[found].node))
                ModelTableFault("a row's parent is no earlier store row");
            parents[j] = found;
        }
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

    // Leaves out the path and the GUID, which SameDefinition handles. Texts are compared by
    // content because equal literals may have different addresses.
    static constexpr bool SameColumns(const Row& a, const Row& b)
    {
        return a.node == b.node && a.type == b.type && a.flags == b.flags && a.count == b.count &&
               a.def.form == b.def.form && a.def.number == b.def.number &&
               (a.def.text == b.def.text || (a.def.text && b.def.text && SameText(a.def.text, b.def.text))) &&
               a.def.provider == b.def.provider && a.range.present == b.range.present && a.range.min == b.range.min &&
               a.range.max == b.range.max;
    }
    // Returns false when the GUID or the name differs. Once both agree, a difference in the
    // columns or, recursively, in the children stops the build instead of making a second
    // definition. One GUID under two names is therefore allowed.
    static constexpr bool SameDefinition(size_t a, size_t b)
    {
        const Row& x = M::kRows[a];
        const Row& y = M::kRows[b];
        if (!SameText(x.guid, y.guid) || !(NameOf(x.path) == NameOf(y.path)))
            return false;
        bool same = SameColumns(x, y) && ChildCount(a) == ChildCount(b);
        for (size_t k = 0; same && k < ChildCount(a); ++k)
            same = SameDefinition(Child(a, k), Child(b, k));
        if (!same)
            ModelTableFault("two rows with one GUID and one name differ");
        return true;
    }
    static constexpr std::array<size_t, kCount> ComputeCanonical()
    {
        std::array<size_t, kCount> canonical{};
        for (size_t i = 0; i < kCount; ++i)
        {
            canonical[i] = i;
            // Takes the first match among the earlier rows. With rows 1, 4 and 9 alike, rows 4 and
            // 9 both get 1, so they share the node class of row 1.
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

// ---- definitions ----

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

template <class T> constexpr T NumberAs(const Number& n)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        // Accepts false, true, 0u and 1u. A plain 1 is signed and stops the build.
        if (n.form != Number::kUnsigned || n.u > 1)
            ModelTableFault("a bool is false or true");
        return n.u != 0;
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        if (n.form == Number::kReal)
            return static_cast<T>(n.d);
        return n.form == Number::kSigned ? static_cast<T>(n.s) : static_cast<T>(n.u);
    }
    else
    {
        if (n.form == Number::kReal)
            ModelTableFault("an integer written as a real");
        if (n.form == Number::kSigned)
        {
            // Tests the number against the target type, so 0 fits unsigned int while -1 stops the
            // build. bool needs its own branch above because std::in_range does not accept it.
            if (!std::in_range<T>(n.s))
                ModelTableFault("a number out of its type");
            return static_cast<T>(n.s);
        }
        if (!std::in_range<T>(n.u))
            ModelTableFault("a number out of its type");
        return static_cast<T>(n.u);
    }
}

// The default as the descriptor takes it.
template <class T> constexpr auto DefaultAs(const Default& d)
{
    if constexpr (std::is_same_v<T, unsigned short*>)
    {
        if (d.form != Default::kText && d.form != Default::kProvider)
            ModelTableFault("a wide string's default is a text or a provider");
        // Null for a provider default; the text then comes from ValueDef::Provide.
        return d.text;
    }
    else if constexpr (std::is_same_v<T, Common::GUID>)
    {
        if (d.form != Default::kZeroGuid)
            ModelTableFault("a GUID defaults to the all-zero GUID");
        return Common::GUID{};
    }
    else if constexpr (std::is_same_v<T, void*>)
    {
        if (d.form != Default::kEightZeroBytes)
            ModelTableFault("a blob defaults to 8 zero bytes");
        return DataSystem::BlobData{kZeroBlob, sizeof(kZeroBlob)};
    }
    else
    {
        if (d.form != Default::kNumber)
            ModelTableFault("a number's default is a number");
        return NumberAs<T>(d.number);
    }
}

template <class T> constexpr auto BoundAs(const Range& range, bool high)
{
    if constexpr (DataSystem::ValueTypeTraits<T>::kRanged)
    {
        if (!range.present)
            ModelTableFault("a ranged type has a range");
        return NumberAs<T>(high ? range.max : range.min);
    }
    else
    {
        if (range.present)
            ModelTableFault("only ranged types have a range");
        // A placeholder that lets ValueDef declare kMin and kMax for unranged types too.
        return 0;
    }
}

template <class M> struct RootDef
{
    static constexpr const wchar_t* kGuid = M::kRoot.guid;
    static constexpr const wchar_t* kName = M::kRoot.name;
    static constexpr uint32_t kFlags = M::kRoot.flags;
};

template <class M, size_t I> struct StoreDef
{
    static constexpr const Row& kRow = M::kRows[I];
    static constexpr const wchar_t* kGuid = kRow.guid;
    // A static member because kName points into it; a temporary would be gone once the
    // initialisation is over.
    static constexpr Text kNameText = NameOf(kRow.path);
    static constexpr const wchar_t* kName = kNameText.c;
    static constexpr uint32_t kFlags = kRow.flags;
};

template <class M, size_t I> struct ValueDef
{
    static constexpr const Row& kRow = M::kRows[I];
    using Type = typename TypeOfKind<kRow.type>::Type;
    static constexpr const wchar_t* kGuid = kRow.guid;
    static constexpr Text kNameText = NameOf(kRow.path);
    static constexpr const wchar_t* kName = kNameText.c;
    static constexpr auto kDefault = DefaultAs<Type>(kRow.def);
    static constexpr auto kMin = BoundAs<Type>(kRow.range, false);
    static constexpr auto kMax = BoundAs<Type>(kRow.range, true);
    static const wchar_t* Provide(uint64_t index) requires(kRow.def.form == Default::kProvider)
    {
        return kRow.def.provider(index);
    }
    // Also refuses a range whose minimum lies above its maximum, as no default can pass both
    // tests. For the range 1 to 10, a default of 0 stops the build.
    static constexpr bool DefaultInRange()
    {
        if constexpr (DataSystem::ValueTypeTraits<Type>::kRanged)
            return kMin <= kDefault && kDefault <= kMax;
        else
            return true;
    }
    static_assert(DefaultInRange(), "every default lies inside its range");
};

template <class M, size_t I> using ValueOfRow = DataSystem::ValueItem<typename ValueDef<M, I>::Type>;

// ---- node, content and root classes ----

template <class M, size_t I> class CContent;
// The last parameter is filled in from the row and so selects a specialisation below. CContent is
// declared ahead because store nodes name it while its own members are nodes again. The nesting
// ends because a parent row comes before its children.
template <class M, size_t I, NodeKind = M::kRows[I].node> class CNodeOf;

// The node class of row I: the one of its definition.
template <class M, size_t I> using Node = CNodeOf<M, Tree<M>::kCanonical[I]>;

// The children of row P (or of the root) from the K-th on, each built after
// the one before it and destroyed before it.
template <class M, size_t P, size_t K = 0, bool = (K < Tree<M>::ChildCount(P))> struct Members
{
    // Hands the same parent store to each child. The order of head and tail must stay: C++
    // constructs members as they are declared and destroys them in reverse.
    explicit Members(DataSystem::IStore* store) : head(store), tail(store) {}
    Node<M, Tree<M>::Child(P, K)> head;
    Members<M, P, K + 1> tail;
};
// Ends the recursion when K reaches the number of children, and serves stores that have none.
template <class M, size_t P, size_t K> struct Members<M, P, K, false>
{
    explicit Members(DataSystem::IStore*) {}
};

template <class M, size_t I> class CNodeOf<M, I, NodeKind::kValue> final
    : public DataSystem::CSingleItemIndexer<ValueOfRow<M, I>>
{
public:
    explicit CNodeOf(DataSystem::IStore* store) : DataSystem::CSingleItemIndexer<ValueOfRow<M, I>>(Descriptor(), store)
    {
    }
    ~CNodeOf() override = default;
    DataSystem::IItemDescriptor* GetDescriptor() override { return Descriptor(); }
    // Static, because the base class is given the descriptor before this object is built. Rows of
    // one definition share the node class and so ask for the same descriptor.
    static auto* Descriptor() { return DataSystem::ValueDescriptorOf<ValueDef<M, I>>(); }
};

template <class M, size_t I> class CNodeOf<M, I, NodeKind::kValueArray> final
    : public DataSystem::CItemArrayIndexer<ValueOfRow<M, I>, M::kRows[I].count>
{
public:
    explicit CNodeOf(DataSystem::IStore* store)
        : DataSystem::CItemArrayIndexer<ValueOfRow<M, I>, M::kRows[I].count>(Descriptor(), store)
    {
    }
    ~CNodeOf() override = default;
    DataSystem::IItemDescriptor* GetDescriptor() override { return Descriptor(); }
    // The elements share one descriptor; a value passes its own index to GetDefault, which is how
    // their defaults can differ.
    static auto* Descriptor() { return DataSystem::ValueDescriptorOf<ValueDef<M, I>>(); }
};

template <class M, size_t I> class CNodeOf<M, I, NodeKind::kStore>
    : public DataSystem::CSingleItemIndexer<CContent<M, I>>
{
public:
    explicit CNodeOf(DataSystem::IStore* store) : DataSystem::CSingleItemIndexer<CContent<M, I>>(Descriptor(), store) {}
    DataSystem::IItemDescriptor* GetDescriptor() override { return Descriptor(); }
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<StoreDef<M, I>>(); }
};

template <class M, size_t I> class CNodeOf<M, I, NodeKind::kStoreArray>
    : public DataSystem::CItemArrayIndexer<CContent<M, I>, M::kRows[I].count>
{
public:
    explicit CNodeOf(DataSystem::IStore* store)
        : DataSystem::CItemArrayIndexer<CContent<M, I>, M::kRows[I].count>(Descriptor(), store)
    {
    }
    DataSystem::IItemDescriptor* GetDescriptor() override { return Descriptor(); }
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<StoreDef<M, I>>(); }
};

// Takes no count from the row, unlike the fixed arrays: entries are made one at a time by a
// factory, as in CreateVectorEntry.
template <class M, size_t I> class CNodeOf<M, I, NodeKind::kVector>
    : public DataSystem::CItemVectorIndexer<CContent<M, I>>
{
public:
    explicit CNodeOf(DataSystem::IStore* store) : DataSystem::CItemVectorIndexer<CContent<M, I>>(Descriptor(), store) {}
    DataSystem::IItemDescriptor* GetDescriptor() override { return Descriptor(); }
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<StoreDef<M, I>>(); }
};

// The content of a store, of each element of a fixed array of stores and of
// each entry of an item vector.
template <class M, size_t I> class CContent : public DataSystem::CStoreItem
{
public:
    CContent(DataSystem::INodeDescriptor* descriptor, DataSystem::IStore* parent)
        : DataSystem::CStoreItem(descriptor, parent), m_children(this)
    {
    }
    ~CContent() override = default;

private:
    // The base class is complete before this member is built, so children can register with the
    // store, and they are destroyed while that base still exists.
    Members<M, I> m_children;
};

template <class M> class CModelRoot : public DataSystem::CDataSystem
{
public:
    // The children are built after CDataSystem has received the flags, because a value asks its
    // parent for the data system and its flags while it is being constructed.
    CModelRoot(uint32_t flags, StorageSystem::IStore* rootStore, DataSystem::IFinalReleaseListener* listener)
        : DataSystem::CDataSystem(Descriptor(), flags, rootStore, listener), m_children(this)
    {
    }
    ~CModelRoot() override = default;
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<RootDef<M>>(); }

private:
    Members<M, Tree<M>::kRootIndex> m_children;
};

// The row index of the first row with this path, for the names the model
// gives its entry classes.
template <class M> constexpr size_t RowOf(const wchar_t* path)
{
    // Matches the path exactly as the table writes it, brackets included, unlike the lookups in
    // Tree.
    for (size_t i = 0; i < Tree<M>::kCount; ++i)
        if (SameText(M::kRows[i].path, path))
            return i;
    ModelTableFault("no such row");
    return Tree<M>::kCount;
}

// The CreateItem of the item vector at row I, as its own factory runs it: a
// new entry with the store that holds the vector as parent, not yet in the
// vector and not initialised.
template <class M, size_t I> Common::ErrorCode CreateVectorEntry(DataSystem::IStore* parent, DataSystem::IItem** out)
{
    // The entry's class and descriptor come from the canonical row, the same one that the vector's
    // node class is built on, so the entry has the type the vector holds.
    static_assert(M::kRows[I].node == NodeKind::kVector);
    DataSystem::CItemFactory<CContent<M, Tree<M>::kCanonical[I]>, DataSystem::INodeDescriptor> factory(
        Node<M, I>::Descriptor(), parent);
    return factory.CreateItem(out);
}

// Allocates the root zero-filled, builds it (the data-system level, then
// every node in table order) and initialises it. On success *out holds the
// root with one reference; on failure nothing of it is left, *out is
// untouched and, when the root key `rootKey` was empty before, the keys and
// values the initialisation made below it are removed with it. The caller
// keeps its own reference to the root store.
template <class Root> Common::ErrorCode BuildModelRoot(const char* function, DataSystem::IDataSystem** out,
                                                       uint32_t flags, StorageSystem::IStore* rootStore,
                                                       const wchar_t* rootKey,
                                                       DataSystem::IFinalReleaseListener* listener)
{
    // Frees raw memory without running a destructor. This matters when Root's constructor throws:
    // the object was never complete, so just its memory has to go.
    struct FreeMemory
    {
        void operator()(void* memory) const { ::operator delete(memory); }
    };
    return Common::GuardBoundary(function,
                                 [&]() -> Common::ErrorCode
                                 {
                                     // Has to be asked before Open, which can add keys below the
                                     // root.
                                     const bool wasEmpty = rootStore->IsEmpty();
                                     std::unique_ptr<void, FreeMemory> memory(
                                         ::operator new(sizeof(Root), std::nothrow));
                                     if (!memory)
                                         return Common::LogError(function, Common::kErrorOutOfMemory, nullptr);
                                     memset(memory.get(), 0, sizeof(Root));
                                     Root* root = new (memory.get()) Root(flags, rootStore, listener);
                                     // The object is complete now and manages its own lifetime, so
                                     // the guard must no longer free its memory.
                                     memory.release();
                                     // root must not be used after this call, since a failed Open
                                     // leaves nothing of it. rootStore stays valid through the
                                     // caller's reference.
                                     const Common::ErrorCode result = root->Open(out);
                                     StorageSystem::IStore* parent = rootStore->GetParent();
                                     // A root key that had content before is left in place, as
                                     // earlier data may be in it. Without a parent there is no
                                     // store to delete the key from. The caller gets Open's error,
                                     // whatever the deletion returns.
                                     if (result != Common::kErrorNone && wasEmpty && parent)
                                         parent->DeleteStore(rootKey);
                                     return result;
                                 });
}
} // namespace Models
