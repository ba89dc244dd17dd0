/*
 * Builds security attributes from five rights words and compares the access list inside with an
 * expected one, entry by entry and in order. AcesOf reads the list through the Windows API into
 * plain records, so whole vectors can be compared and a mismatch can be printed. The words stand,
 * in order, for interactive users, administrators, local service, local system and all application
 * packages.
 */
#include "common/SecurityAttributes.h"

#include "common/Version.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
struct Ace
{
    std::wstring sid;
    ACCESS_MASK mask;
    BYTE flags;
    bool operator==(const Ace&) const = default;
};

// Narrows the SID character by character, which loses nothing because SID texts are ASCII.
std::ostream& operator<<(std::ostream& out, const Ace& ace)
{
    std::string sid(ace.sid.begin(), ace.sid.end());
    return out << "{" << sid << ", 0x" << std::hex << ace.mask << ", 0x" << int(ace.flags) << "}";
}

std::vector<Ace> AcesOf(const Common::CSecurityAttributes& attributes)
{
    std::vector<Ace> aces;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(attributes.Get()->lpSecurityDescriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    // A null list and a list without entries both come back as an empty vector.
    if (!dacl)
        return aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        EXPECT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* sid = nullptr;
        // The SID lies inside the entry itself, beginning at SidStart. The text is allocated by
        // this call, so the record takes its copy before LocalFree.
        ConvertSidToStringSidW(&ace->SidStart, &sid);
        aces.push_back({sid, ace->Mask, ace->Header.AceFlags});
        LocalFree(sid);
    }
    return aces;
}

constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const std::wstring kInteractive = L"S-1-5-4";
const std::wstring kAdministrators = L"S-1-5-32-544";
const std::wstring kLocalService = L"S-1-5-19";
const std::wstring kLocalSystem = L"S-1-5-18";
const std::wstring kAllPackages = L"S-1-15-2-1";
} // namespace

TEST(CSecurityAttributes, ProductStorageRightsGiveAllAccessEntries)
{
    Common::CSecurityAttributes attributes(8, 8, 8, 0, 8);
    ASSERT_NE(attributes.Get(), nullptr);
    // On 64-bit Windows the structure is 4 + 4 padding + 8 + 4 + 4 padding = 24 bytes.
    EXPECT_EQ(attributes.Get()->nLength, 24u);
    EXPECT_FALSE(attributes.Get()->bInheritHandle);

    std::vector<Ace> expected = {{kInteractive, GENERIC_ALL, kInherit},
                                 {kAdministrators, GENERIC_ALL, kInherit},
                                 {kLocalService, GENERIC_ALL, kInherit}};
    // All application packages have no entry on Windows 7.
    if (!Common::IsWindows7())
        expected.push_back({kAllPackages, GENERIC_ALL, kInherit});
    EXPECT_EQ(AcesOf(attributes), expected);
}

TEST(CSecurityAttributes, MapsEachRightsWord)
{
    // 1 gives read, 2 write and 3 both, while 9 gives full access because it contains 8. A word of
    // 0 adds no entry.
    Common::CSecurityAttributes attributes(1, 2, 3, 0x9, 0);
    EXPECT_EQ(AcesOf(attributes), (std::vector<Ace>{{kInteractive, GENERIC_READ, kInherit},
                                                    {kAdministrators, GENERIC_WRITE, kInherit},
                                                    {kLocalService, GENERIC_READ | GENERIC_WRITE, kInherit},
                                                    {kLocalSystem, GENERIC_ALL, kInherit}}));

    // Words without a known right give an entry with no rights at all.
    Common::CSecurityAttributes empty(4, 0, 0, 7, 0);
    // 7 contains 1 and 2 and still gives no rights, so the low part of a word is matched as a
    // whole and not bit by bit.
    EXPECT_EQ(AcesOf(empty), (std::vector<Ace>{{kInteractive, 0, kInherit}, {kLocalSystem, 0, kInherit}}));
}

TEST(CSecurityAttributes, AllWordsZeroGiveAnEmptyAccessList)
{
    Common::CSecurityAttributes attributes(0, 0, 0, 0, 0);
    ASSERT_NE(attributes.Get(), nullptr);
    EXPECT_TRUE(AcesOf(attributes).empty());
}
