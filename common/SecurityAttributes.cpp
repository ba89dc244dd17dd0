/*
 * Builds a security descriptor from five access-rights words by way of SDDL text. Each word
 * becomes one allow entry, or an empty text for no access, and the entries are joined behind "D:"
 * for the system to convert. The attributes are handed out only after that conversion succeeds,
 * and the destructor frees the descriptor.
 */
#include "common/SecurityAttributes.h"

#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/Version.h"

#include <sddl.h>

namespace Common
{
namespace
{
const wchar_t* RightsText(int rights)
{
    // Bit 8 is tested first and outranks the others: 9 gives GA, not GR.
    if (rights & kAccessAll)
        return L"GA";
    switch (rights)
    {
    case kAccessRead: return L"GR";
    case kAccessWrite: return L"GW";
    case kAccessReadWrite: return L"GRGW";
    default: return L"";
    }
}

void FormatEntry(wchar_t (&entry)[32], int rights, const wchar_t* principal)
{
    entry[0] = L'\0';
    if (rights != kAccessNone)
        FormatW(entry, 32, L"(A;OICI;%s;;;%s)", RightsText(rights), principal);
}
} // namespace

CSecurityAttributes::CSecurityAttributes(int iu, int ba, int ls, int sy, int ac)
{
    m_attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    m_attributes.lpSecurityDescriptor = nullptr;
    m_attributes.bInheritHandle = FALSE;
    m_pointer = nullptr;

    // This SID, S-1-15-2-1, is only a probe; the entry itself names the principal as AC.
    SID_IDENTIFIER_AUTHORITY packageAuthority = {{0, 0, 0, 0, 0, 15}};
    PSID packages = nullptr;
    BOOL packagesCreated = AllocateAndInitializeSid(&packageAuthority, 2, 2, 1, 0, 0, 0, 0, 0, 0, &packages);

    wchar_t entries[5][32];
    FormatEntry(entries[0], iu, L"IU");
    FormatEntry(entries[1], ba, L"BA");
    FormatEntry(entries[2], ls, L"LS");
    FormatEntry(entries[3], sy, L"SY");
    FormatEntry(entries[4], ac, L"AC");
    // One principal the converter does not know would fail the whole list, so the entry is
    // emptied.
    if (!packagesCreated || !IsValidSid(packages) || IsWindows7())
        entries[4][0] = L'\0';

    wchar_t accessList[256];
    // Five zero words leave just "D:", an empty list that grants nobody access, unlike a null
    // Get().
    FormatW(accessList, 256, L"D:%s%s%s%s%s", entries[0], entries[1], entries[2], entries[3], entries[4]);
    if (packagesCreated)
        FreeSid(packages);

    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(accessList, SDDL_REVISION_1,
                                                             &m_attributes.lpSecurityDescriptor, nullptr))
        m_pointer = &m_attributes;
    else
        LogError("Common::CSecurityAttributes::CSecurityAttributes", kErrorSystem, nullptr);
}

CSecurityAttributes::~CSecurityAttributes()
{
    if (m_attributes.lpSecurityDescriptor)
        LocalFree(m_attributes.lpSecurityDescriptor);
}
} // namespace Common
