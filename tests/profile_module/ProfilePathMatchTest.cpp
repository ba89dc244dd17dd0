#include "profile_module/ProfilePathMatch.h"

#include "tests/profile_module/ProfilePathMatchCases.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

namespace ProfileTests
{
namespace
{
using TestSupport::PrintTo;

class ProfilePathMatch : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(ProfilePathMatch, FollowsTheExactOrTheLooseRule)
{
    EXPECT_EQ(ProfileModule::MatchesStoredPath(GetParam().searched, GetParam().stored), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfilePathMatch, ::testing::ValuesIn(kMatchCases), TestSupport::kCaseName);
} // namespace
} // namespace ProfileTests
