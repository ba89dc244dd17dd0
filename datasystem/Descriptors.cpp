#include "datasystem/Descriptors.h"

namespace DataSystem
{
Common::GUID ParseModelGuid(const wchar_t* text)
{
    Common::GUID guid{};
    // A malformed text leaves the null GUID, which is the answer then.
    static_cast<void>(Common::GUID::StringToGuid(text, &guid));
    return guid;
}
} // namespace DataSystem
