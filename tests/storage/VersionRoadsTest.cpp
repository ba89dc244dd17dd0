#include "common/Version.h"
#include "storage/ProductStorage.h"
#include "storage/StoreDelegate.h"

#include <sddl.h>

#include <gtest/gtest.h>

// Built into two executables: one sees the system's default version, the
// other is told it runs on Windows 10.
TEST(ProductStorageVersionRoads, FollowTheSystemVersion)
{
#ifdef HP_EXPECT_WINDOWS_8
    ASSERT_TRUE(Common::IsVersionAtLeast(6, 2, 0));
#else
    ASSERT_FALSE(Common::IsVersionAtLeast(6, 2, 0));
#endif
    const bool windows8 = Common::IsVersionAtLeast(6, 2, 0);
    EXPECT_EQ(StorageSystem::Registry::CStoreDelegate::GetChangeFilter(), windows8 ? 0x10000005u : 5u);
    EXPECT_EQ(StorageSystem::Registry::CStoreDelegate::GetWorkItemFlags(), windows8 ? 0u : 0x80u);

    SECURITY_ATTRIBUTES* security = ProductStorageSystem::GetDefaultSecurityAttributes().Get();
    ASSERT_NE(security, nullptr);
    EXPECT_EQ(security, ProductStorageSystem::GetDefaultSecurityAttributes().Get());
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    std::wstring expected = L"D:(A;OICI;GA;;;IU)(A;OICI;GA;;;BA)(A;OICI;GA;;;LS)";
    if (!Common::IsWindows7())
        expected += L"(A;OICI;GA;;;AC)";
    EXPECT_EQ(std::wstring(text), expected);
    LocalFree(text);
}
