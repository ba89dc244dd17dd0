#include "storage/BuiltInCasters.h"

#include "common/Log.h"
#include "common/StringUtils.h"
#include "storage/StoreAllocator.h"

#include <cmath>
#include <cstring>
#include <cwctype>
#include <new>
#include <type_traits>

namespace StorageSystem
{
namespace
{
// How one requested type lives in its native form.
enum class Conversion
{
    Integer,   // the low bytes of the stored word; zero-extended when written
    FloatBits, // the IEEE 754 bits of the stored word
    FloatText, // REG_SZ text
};

// Text formats and the names the text casters report under.
template <class T> struct FloatText;
// Only the types listed below get a definition, so using another type as text fails to compile.
// The parse format ends in %n, which reports how many characters were consumed and lets
// ParseFloatText check what follows the number.
#define STORAGE_FLOAT_TEXT(type, format, parseFormat)                                                                  \
    template <> struct FloatText<type>                                                                                 \
    {                                                                                                                  \
        static constexpr const wchar_t* kFormat = format;                                                              \
        static constexpr const wchar_t* kParseFormat = parseFormat;                                                    \
        static constexpr const char* kRead =                                                                           \
            "StorageSystem::BuiltInCasterCategory<unsigned short *>::"                                                 \
            "CBuiltInCasterValue<" #type ",class StorageSystem::Registry::CNativeValue>::Read";                        \
        static constexpr const char* kWrite =                                                                          \
            "StorageSystem::BuiltInCasterCategory<unsigned short *>::"                                                 \
            "CBuiltInCasterValue<" #type ",class StorageSystem::Registry::CNativeValue>::Write";                       \
    }
STORAGE_FLOAT_TEXT(float, L"%f", L"%f%n");
STORAGE_FLOAT_TEXT(double, L"%lf", L"%lf%n");
// The system's long double is a double: written from one (the formatter's
// long double is 8 bytes) and parsed into one.
STORAGE_FLOAT_TEXT(long double, L"%Lf", L"%lf%n");
#undef STORAGE_FLOAT_TEXT

// Room for any double in "%f" form: a sign, 309 digits, the point and 6 decimals.
constexpr size_t kFloatTextSize = 384;
} // namespace

template <class Native> struct BuiltInCasterCategory
{
    template <class T, class Base> class CBuiltInCasterValue final : public ACasterValueBase<Native, Base>
    {
        // The system's long double is a double.
        using Held = std::conditional_t<std::is_same_v<T, long double>, double, T>;

    public:
        // The native type is tested first, because a float kept as text is a floating-point type
        // too and would otherwise be treated as bits.
        static constexpr Conversion kConversion = std::is_same_v<Native, unsigned short*> ? Conversion::FloatText
                                                  : std::is_floating_point_v<T>           ? Conversion::FloatBits
                                                                                          : Conversion::Integer;

        // A value read for a bool is made false or true, whatever byte is stored.
        CBuiltInCasterValue(IStore* owner, bool truthValue)
            : ACasterValueBase<Native, Base>(owner, Common::GetTypeInfo<T>()),
              m_truthValue(truthValue || std::is_same_v<T, bool>)
        {
        }

        Common::ErrorCode Read(void* buffer, unsigned int) override
        {
            if (!buffer)
                return Common::LogError("StorageSystem::BuiltInCasterCategory::CBuiltInCasterValue::Read",
                                        Common::kErrorInvalidParameter, nullptr);
            if constexpr (kConversion == Conversion::FloatText)
            {
                CAutoReleaseT<void> text(this->Allocator());
                size_t capacity = 0;
                size_t length = 0;
                Common::ErrorCode result = Base::ReadRealloc(text.Receive(), &capacity, &length);
                if (result != Common::kErrorNone)
                    return result;
                if (!ParseFloatText(text.Get(), length, buffer))
                    return Common::LogError(FloatText<T>::kRead, Common::kErrorCannotRead, nullptr);
                return Common::kErrorNone;
            }
            else
            {
                Native stored = 0;
                const Common::ErrorCode result = Base::Read(&stored, sizeof(Native));
                if (result != Common::kErrorNone)
                    return result;
                if constexpr (kConversion == Conversion::FloatBits)
                {
                    static_assert(sizeof(Held) == sizeof(Native));
                    memcpy(buffer, &stored, sizeof(Held));
                }
                else if (m_truthValue)
                {
                    const unsigned char value = (stored & 0xFF) != 0;
                    memcpy(buffer, &value, 1);
                }
                else
                {
                    memcpy(buffer, &stored, sizeof(T));
                }
                return Common::kErrorNone;
            }
        }

        Common::ErrorCode ReadRealloc(void** buffer, size_t* capacity, size_t* length) override
        {
            if (!buffer || !capacity)
                return Common::LogError("StorageSystem::BuiltInCasterCategory::CBuiltInCasterValue::ReadRealloc",
                                        Common::kErrorInvalidParameter, nullptr);
            alignas(Held) unsigned char local[sizeof(Held)] = {};
            // The value is converted into a local first, so a failed read leaves the caller's
            // buffer and capacity as they were. This call does reach the override above and
            // returns a converted value.
            Common::ErrorCode result = Read(local, sizeof(Held));
            if (result != Common::kErrorNone)
                return result;
            result = this->BufferRealloc(buffer, capacity, sizeof(Held));
            if (result != Common::kErrorNone)
                return result;
            // The buffer pointer is fetched again here because the reallocation may have moved it.
            memcpy(*buffer, local, sizeof(Held));
            if (length)
                *length = sizeof(Held);
            return Common::kErrorNone;
        }

        Common::ErrorCode Write(const void* data, unsigned int) override
        {
            if (!data)
                return Common::LogError("StorageSystem::BuiltInCasterCategory::CBuiltInCasterValue::Write",
                                        Common::kErrorInvalidParameter, nullptr);
            if constexpr (kConversion == Conversion::FloatText)
            {
                Held value;
                // Copied rather than dereferenced, so the caller's data need not be aligned for
                // the type.
                memcpy(&value, data, sizeof(Held));
                // The runtime writes NaN and the infinities as texts that read
                // back as 1 and -1: only a finite number keeps its kind as text.
                if (!std::isfinite(value))
                    return Common::LogError(FloatText<T>::kWrite, Common::kErrorInvalidParameter,
                                            L"A value that is not a finite number cannot be stored as text");
                // Never cut: a cut number would be stored as another number.
                wchar_t text[kFloatTextSize];
                // Every type is passed as a double, which matches what the formats expect.
                const int written =
                    Common::FormatW(text, kFloatTextSize, FloatText<T>::kFormat, static_cast<double>(value));
                // The stored size includes the terminator: 1.5 becomes "1.500000", 8 characters,
                // and is written as 18 bytes.
                const size_t characters = written < 0 ? wcslen(text) : static_cast<size_t>(written);
                return Base::Write(text, static_cast<unsigned int>((characters + 1) * sizeof(wchar_t)));
            }
            else if constexpr (kConversion == Conversion::FloatBits)
            {
                Native stored = 0;
                // No rounding takes place: 1.0f is stored as the word 0x3F800000.
                memcpy(&stored, data, sizeof(Held));
                return Base::Write(&stored, sizeof(Native));
            }
            else
            {
                // Zeroed first because a narrow type fills only the low bytes. A signed char of -1
                // is stored as 0x000000FF, not sign-extended, and reads back as -1 from its low
                // byte.
                Native stored = 0;
                if (m_truthValue)
                    stored = *static_cast<const unsigned char*>(data) != 0;
                else
                    memcpy(&stored, data, sizeof(T));
                return Base::Write(&stored, sizeof(Native));
            }
        }

    private:
        // A whole finite number, blanks around it allowed, in `length` bytes of
        // stored text; written to `target` as one Held.
        static bool ParseFloatText(const void* text, size_t length, void* target)
        {
            // The scan below runs up to a terminator, so text without one inside its length must
            // be turned away first.
            if (!ACasterValueBase<Native, Base>::IsTerminatedText(text, length))
                return false;
            const auto* characters = static_cast<const wchar_t*>(text);
            Held parsed{};
            int consumed = 0;
            // The %n item does not count as a conversion, so 1 means that the number itself was
            // read.
            if (Common::ScanW(characters, FloatText<T>::kParseFormat, &parsed, &consumed) != 1)
                return false;
            // Everything after the number must be blank: "1.5 " passes, while "1,5" stops after
            // the 1 and is refused because of the rest.
            for (const wchar_t* rest = characters + consumed; *rest; ++rest)
                if (!iswspace(*rest))
                    return false;
            if (!std::isfinite(parsed))
                return false;
            // The target is written only after all checks, so a refused text leaves it unchanged.
            memcpy(target, &parsed, sizeof(Held));
            return true;
        }

        // Set when the type is bool, or when an unsigned char value stands in for a requested
        // bool.
        bool m_truthValue;
    };
};

namespace
{
using Registry::CNativeValue;

template <class Native, class T> Registry::IRegistryValue* New(IStore* owner, bool truthValue)
{
    // The non-throwing form gives null when memory runs out, which CreateBuiltInCasterValue
    // reports as an error code.
    return new (std::nothrow)
        typename BuiltInCasterCategory<Native>::template CBuiltInCasterValue<T, CNativeValue>(owner, truthValue);
}

template <class Native, class T> Registry::IRegistryValue* Create(IStore* owner)
{
    // Gives the factory pointer of a table row its one-argument form, with the truth flag off.
    return New<Native, T>(owner, false);
}

template <class Native, class T> BuiltInCasterInfo Row()
{
    return {Common::GetTypeInfo<T>(), Common::GetTypeInfo<Native>(), &Create<Native, T>};
}

struct CasterTables
{
    // Thirteen types and an empty row whose null source type ends the search. The order matters
    // because the first matching row wins.
    BuiltInCasterInfo bits[14];
    BuiltInCasterInfo text[14];

    CasterTables()
        : bits{Row<unsigned long, char>(),
               Row<unsigned long, signed char>(),
               Row<unsigned long, unsigned char>(),
               Row<unsigned long, bool>(),
               Row<unsigned long, short>(),
               Row<unsigned long, unsigned short>(),
               Row<unsigned long, int>(),
               Row<unsigned long, long>(),
               Row<unsigned long long, long long>(),
               Row<unsigned long, float>(),
               Row<unsigned long long, double>(),
               Row<unsigned long long, long double>(),
               Row<unsigned long, Common::NativeWideChar>(),
               {nullptr, nullptr, nullptr}}
    {
        // The text table starts as a full copy, end row included. Rows 9 to 11 are then replaced
        // and must stay the positions of float, double and long double in the list above.
        for (size_t i = 0; i < 14; ++i)
            text[i] = bits[i];
        text[9] = Row<unsigned short*, float>();
        text[10] = Row<unsigned short*, double>();
        text[11] = Row<unsigned short*, long double>();
    }
};
} // namespace

const BuiltInCasterInfo* GetBuiltInCasterTable(unsigned int storageFlags)
{
    // Built on the first call and kept until the program ends, so row pointers handed out stay
    // valid.
    static const CasterTables tables;
    return (storageFlags & Registry::kStorageFloatsAsText) ? tables.text : tables.bits;
}

const BuiltInCasterInfo* FindBuiltInCaster(unsigned int storageFlags, const Common::ITypeInfo* type)
{
    if (!type)
        return nullptr;
    // A row may accept a type other than its own, so callers must compare the row's source type
    // when the difference matters.
    for (const BuiltInCasterInfo* row = GetBuiltInCasterTable(storageFlags); row->sourceType; ++row)
        if (row->sourceType->Match(type, Common::kStorageTypeMatchFlags))
            return row;
    return nullptr;
}

namespace Registry
{
Common::ErrorCode CreateBuiltInCasterValue(unsigned int storageFlags, const Common::ITypeInfo* type, IStore* owner,
                                           IRegistryValue** out, const Common::ITypeInfo** nativeType)
{
    const BuiltInCasterInfo* row = FindBuiltInCaster(storageFlags, type);
    if (!row)
        return Common::LogError("StorageSystem::Registry::CreateBuiltInCasterValue", Common::kErrorNotFound,
                                L"Could not find build-in type caster information");
    // A bool takes the unsigned char row, which must not hand out any other byte than 0 or 1.
    const bool truth = type == Common::GetTypeInfo<bool>() && row->sourceType == Common::GetTypeInfo<unsigned char>();
    // The factory takes no truth flag, so this case bypasses it and creates the value directly.
    // The native type is unsigned long either way, so the one from the row still holds.
    IRegistryValue* value = truth ? New<unsigned long, unsigned char>(owner, true) : row->factory(owner);
    if (!value)
        return Common::LogError("StorageSystem::Registry::CreateBuiltInCasterValue", Common::kErrorOutOfMemory,
                                nullptr);
    *out = value;
    *nativeType = row->nativeType;
    return Common::kErrorNone;
}
} // namespace Registry
} // namespace StorageSystem
