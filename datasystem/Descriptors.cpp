/*
 * Turns GUID text into a GUID, starting from all zeros.
 */
#include "datasystem/Descriptors.h"

namespace DataSystem
{
Common::GUID ParseModelGuid(const wchar_t* text)
{
    Common::GUID guid{};
    Common::GUID::StringToGuid(text, &guid);
    return guid;
}
} // namespace DataSystem
